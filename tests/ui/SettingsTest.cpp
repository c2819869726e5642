/*
 * Checks the settings file from three sides: the window's Settings, the core's
 * IndexSettings::Load, and QSettings in its INI format as the reference for reading and writing.
 * Options go out through Save and window values through SetWindowValues, and a newly made Settings
 * reads them back, so what passes between two objects is the file itself. Later tests feed in
 * damaged files, which must keep their bytes until options are saved, and then follow the same
 * rules through a CMainDlg. Each test gets its own XDG folders, which decide where the file lies.
 */
#include "FixtureIndex.h"
#include "index/IndexSettings.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"
#include "ui/MainDlg.h"
#include "ui/Settings.h"

#include <QDateTime>
#include <QLineEdit>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Every option away from its default, with folders and names that test the
// file's quoting and escapes.
Options Unusual()
{
    Options options;
    // Each name holds something the format gives a meaning to or must escape: a comma separates
    // list items, quotes and backslashes are syntax, a semicolon or equals sign needs quoting,
    // outer blanks would be trimmed, and tab, newline and \x01 cannot stand as they are. The bytes
    // in the middle are UTF-8.
    options.scope.folders = {"/home/ann/My Documents", "/srv/a,b", "/srv/\"quoted\"", "/srv/back\\slash",
                             "/srv/semi;colon", "/srv/eq=ual", "/srv/ spaced ", "/srv/@at", "/srv/tab\there",
                             "/srv/\xE6\x97\xA5\xE6\x9C\xAC", "/srv/#hash", "/srv/line\nbreak", "/srv/x\x01y"};
    options.scope.extraFolders = {"/media/ann/USB STICK"};
    options.scope.excludedFolders = {"/home/ann/build", "/home/ann/.cache"};
    // A leading @ introduces typed values in this format, so "@x" has to be written as "@@x". Left
    // unescaped, "@Invalid()" would read back as no value at all.
    options.scope.excludedNames = {"node_modules", ".git", "*.o", "[Tt]emp*", "a,b", " spaced ", "@x", "@Invalid()"};
    options.rebuildDays = 14;
    options.live = false;
    options.asYouType = true;
    options.matchCase = true;
    options.matchPath = true;
    options.hotKey = QStringLiteral("Ctrl+Alt+K");
    options.notifications = false;
    return options;
}

// A settings file as QSettings wrote it, before the window wrote its own: a
// value for each of the format's escapes, and none in QDataStream's form.
const char kWrittenByQSettings[] = R"([General]
HotKey=Ctrl+Alt+K
Notifications=false

[Index]
ExcludedFolders=@Invalid()
ExcludedNames=node_modules, *.o, "a,b", " spaced ", @@x, @@Invalid(), "x=y"
ExtraFolders=/media/ann/USB STICK
Folders=/home/ann/My Documents, "/srv/a,b", /srv/\"quoted\", /srv/back\\slash, "/srv/semi;colon", "/srv/ spaced ", /srv/café 日本 📁, /srv/tab\there, /srv/line\nbreak
Live=false
RebuildDays=14

[Search]
AsYouType=true
MatchCase=false
MatchPath=true

[Window]
At=@@Size(1 2)
Backslashes=C:\\dir\\x41
Bytes=@ByteArray(a\0\x62\xff\x7f\x63)
ColumnWidths=200, 300, 80
Columns=name, size
Control=\x1\x31 bell\a end\r
EmptyText=
Nul=@String(a\0\x31\x62)
Number=42
OneItem=only
Placed=@Rect(1 2 3 4)
Position=@Point(-20 30)
Quotes="say \"hi\"; then=go"
Size=@Size(700 500)
SortColumn=folder
SortOrder=descending
Spaces=" lead and trail "
)";

// toStringList makes a one-item list of a plain string and an empty list of an invalid value. That
// matters because a list of one, such as ExtraFolders in the fixture text, looks in the file just
// like a single value.
std::vector<std::string> Items(const QVariant& value)
{
    std::vector<std::string> items;
    for (const QString& item : value.toStringList())
        items.push_back(item.toStdString());
    return items;
}

// The options as the window wrote them with QSettings.
void SaveWithQSettings(const std::string& path, const Options& options)
{
    const auto list = [](const std::vector<std::string>& items) {
        QStringList list;
        for (const std::string& item : items)
            list << QString::fromStdString(item);
        return list;
    };
    // Writes the file at the latest when it is destroyed at the end of this function, so callers
    // can compare the file as soon as it returns.
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    settings.setValue("Index/Folders", list(options.scope.folders));
    settings.setValue("Index/ExtraFolders", list(options.scope.extraFolders));
    settings.setValue("Index/ExcludedFolders", list(options.scope.excludedFolders));
    settings.setValue("Index/ExcludedNames", list(options.scope.excludedNames));
    settings.setValue("Index/RebuildDays", options.rebuildDays);
    settings.setValue("Index/Live", options.live);
    settings.setValue("Search/AsYouType", options.asYouType);
    settings.setValue("Search/MatchCase", options.matchCase);
    settings.setValue("Search/MatchPath", options.matchPath);
    // Keys without a group, this one and Notifications, land in the [General] section.
    settings.setValue("HotKey", options.hotKey);
    settings.setValue("Notifications", options.notifications);
}

// Whatever a part of the window may keep, of every kind QSettings writes.
QVariantMap WindowValues()
{
    // The byte literal is split because a hex escape takes in every hex digit after it: "\x01"
    // followed directly by 1 would be one escape. Its length of 6 is given because the first byte
    // is zero. The digits 1 and f after escaped bytes also make the writer escape them, or the
    // reader would join them to the escape before.
    return {{"Size", QSize(640, 480)},
            {"Position", QPoint(5, -7)},
            {"ColumnWidths", QStringList{"10", "20"}},
            {"Columns", QStringList{"name"}},
            {"SortColumn", 2},
            {"SortOrder", "ascending"},
            {"Shown", true},
            {"Ratio", 1.5},
            {"Nothing", QVariant()},
            {"NoColumns", QStringList{}},
            {"Texts", QVariantList{1, "y", true}},
            {"OneOfThem", QVariantList{"x"}},
            {"Area", QRect(-1, 2, 30, 40)},
            {"Bytes", QByteArray("\0\x01" "1\xff\x7f" "f", 6)},
            {"When", QDateTime(QDate(2024, 2, 29), QTime(12, 30), Qt::UTC)},
            {"Texty", QString::fromUtf8("@odd \"text\" caf\xC3\xA9, ok")}};
}

} // namespace

// The settings file: written in the form QSettings gives it, read back by
// the window and by the core's reader alike; a damaged one gives defaults
// and a message, and is left as it was.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // The folder comes first, as both variables point into it. The config folder is not
        // created, so saving has to make it.
        m_dir = std::make_unique<TempFolder>();
        m_config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (*m_dir / "config").c_str());
        m_data = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (*m_dir / "data").c_str());
        std::filesystem::create_directories(*m_dir / "data/Lumidex");
    }
    void cleanup()
    {
        // The variables are put back before the folder they point to is deleted.
        m_data.reset();
        m_config.reset();
        m_dir.reset();
    }

    void theFileIsWhereTheDesktopKeepsSettings()
    {
        QCOMPARE(Settings().Path(), *m_dir / "config/ZelSoftware/Lumidex.conf");
    }

    void aMissingFileGivesTheDefaults()
    {
        Settings settings;
        // A missing file is an ordinary first start: defaults, no problem to tell, and no hold on
        // writing later.
        QVERIFY(settings.Load() == Options());
        QVERIFY(settings.Problems().isEmpty());
        QVERIFY(!settings.KeepsFileAsItIs());
        QVERIFY(!settings.WindowSize() && !settings.WindowPosition() && settings.ColumnWidths().isEmpty());
        QVERIFY2(!std::filesystem::exists(settings.Path()), "reading makes no file");
    }

    // Each key written is read back the same, by the window and, for
    // [Index], by the core reader lumidex-cli uses.
    void everyKeyIsReadBackAsWritten_data()
    {
        QTest::addColumn<bool>("defaults");
        QTest::newRow("unusual values") << false;
        QTest::newRow("the defaults") << true;
    }
    void everyKeyIsReadBackAsWritten()
    {
        QFETCH(bool, defaults);
        const Options written = defaults ? Options() : Unusual();
        Settings settings;
        const Status saved = settings.Save(written);
        QVERIFY2(saved, saved.Reason().c_str());

        // A second object, so that the values come from the disk and not from what the first one
        // still has in memory.
        Settings again;
        QVERIFY(again.Load() == written);
        QVERIFY2(again.Problems().isEmpty(), qPrintable(again.Problems().join('\n')));

        // The core's reader covers [Index] alone, so only the scope, the days and the live switch
        // are compared.
        const IndexSettings core = IndexSettings::Load(settings.Path());
        QVERIFY(core.problems.empty());
        QVERIFY(core.scope == written.scope);
        QCOMPARE(core.rebuildDays, written.rebuildDays);
        QCOMPARE(core.live, written.live);

        // The keys as documented, for people and scripts.
        const std::string text = FileBytes(settings.Path());
        // Looks at the raw text because a writer and a reader that agreed on a wrong key name
        // would still pass the round trip above.
        for (const char* line : {"[General]", "[Index]", "[Search]", "Folders=", "ExtraFolders=", "ExcludedFolders=",
                                 "ExcludedNames=", "RebuildDays=", "Live=", "AsYouType=", "MatchCase=", "MatchPath=",
                                 "HotKey=", "Notifications="})
            QVERIFY2(text.find(line) != std::string::npos, line);
        if (defaults) {
            // Defaults are written out and not left away, so the file shows a reader which keys
            // there are.
            QVERIFY(text.find("RebuildDays=3\n") != std::string::npos);
            QVERIFY(text.find("HotKey=Meta+J\n") != std::string::npos);
        } else {
            // A blank inside a name needs no quotes, and list items are separated by a comma and a
            // blank.
            QVERIFY(text.find("ExtraFolders=/media/ann/USB STICK\n") != std::string::npos);
            QVERIFY(text.find("ExcludedFolders=/home/ann/build, /home/ann/.cache\n") != std::string::npos);
        }
    }

    // Lists as a person writes them by hand: comma-separated, a folder
    // from the home folder.
    void aFileWrittenByHandIsRead()
    {
        // init leaves HOME alone, so this test sets it for itself; the setting ends with the
        // function.
        const ScopedEnv home("HOME", (*m_dir / "home").c_str());
        // Looser than what the program writes: blanks around "=" and commas, a closing slash, a
        // key in lower case and TRUE in capitals. All of it is brought into the usual form.
        m_dir->WriteFile("config/ZelSoftware/Lumidex.conf", "[General]\nHotKey=ctrl+shift+f\n"
                                                            "[Index]\nExcludedFolders = ~/build , /tmp\n"
                                                            "ExcludedNames=node_modules,*.o\nFolders=\n"
                                                            "[Search]\nAsYouType=TRUE\n");
        Settings settings;
        const Options options = settings.Load();
        QVERIFY(settings.Problems().isEmpty());
        QCOMPARE(options.hotKey, QStringLiteral("Ctrl+Shift+F"));
        QVERIFY(options.scope.excludedFolders == (std::vector<std::string>{*m_dir / "home/build", "/tmp"}));
        QVERIFY(options.scope.excludedNames == (std::vector<std::string>{"node_modules", "*.o"}));
        // "Folders=" with nothing after it is an empty list, not a list holding one empty name.
        QVERIFY(options.scope.folders.empty());
        QVERIFY(options.asYouType);
    }

    void theWindowsValuesAreKept()
    {
        Settings settings;
        // Writes at once, with no separate save, as the second object below depends on it. The
        // widths go in as text and come back as numbers.
        settings.SetWindowValues({{"Size", QSize(700, 500)},
                                  {"Position", QPoint(-20, 30)},
                                  {"ColumnWidths", QStringList{"200", "300", "80"}},
                                  {"SortColumn", 2}});
        Settings again;
        again.Load();
        QVERIFY(again.Problems().isEmpty());
        QCOMPARE(*again.WindowSize(), QSize(700, 500));
        QCOMPARE(*again.WindowPosition(), QPoint(-20, 30));
        QCOMPARE(again.ColumnWidths(), (QList<int>{200, 300, 80}));
        QCOMPARE(again.WindowValue("SortColumn").toInt(), 2);
        // A key that is absent gives an invalid QVariant, which callers can tell apart from a
        // stored 0 or empty text.
        QVERIFY(!again.WindowValue("Missing").isValid());
    }

    // A file QSettings wrote is read as QSettings reads it, by the window and
    // by the core.
    void aFileQSettingsWroteIsReadAsQSettingsReadsIt()
    {
        const std::string path = m_dir->WriteFile("config/ZelSoftware/Lumidex.conf", kWrittenByQSettings);
        // Reads the very same file and is const, so it serves only as the reference and changes
        // nothing.
        const QSettings qt(QString::fromStdString(path), QSettings::IniFormat);
        Settings settings;
        const Options options = settings.Load();
        QVERIFY2(settings.Problems().isEmpty(), qPrintable(settings.Problems().join('\n')));
        QVERIFY(options.scope.folders == Items(qt.value("Index/Folders")));
        QVERIFY(options.scope.extraFolders == Items(qt.value("Index/ExtraFolders")));
        // The fixture has "@Invalid()" for this key, the form of a value that is not set, which
        // must become an empty list.
        QVERIFY(options.scope.excludedFolders.empty());
        QVERIFY(options.scope.excludedNames == Items(qt.value("Index/ExcludedNames")));
        // Comparing the two readers alone would also succeed if both had stopped early or found
        // nothing, so the sizes are pinned to the items in the fixture.
        QCOMPARE(options.scope.folders.size(), std::size_t(9));
        QCOMPARE(options.scope.excludedNames.size(), std::size_t(7));
        QCOMPARE(options.rebuildDays, qt.value("Index/RebuildDays").toInt());
        QCOMPARE(options.live, qt.value("Index/Live").toBool());
        QCOMPARE(options.asYouType, qt.value("Search/AsYouType").toBool());
        QCOMPARE(options.matchPath, qt.value("Search/MatchPath").toBool());
        QCOMPARE(options.hotKey, qt.value("HotKey").toString());
        QCOMPARE(options.notifications, qt.value("Notifications").toBool());

        const QStringList keys = qt.allKeys().filter(QRegularExpression("^Window/"));
        // The number of keys in the fixture's [Window] section; without it, an empty list would
        // let the loop below pass unnoticed.
        QCOMPARE(keys.size(), 17);
        // mid(7) cuts off "Window/", so "Window/Nul" is asked of Settings as "Nul".
        for (const QString& key : keys)
            QVERIFY2(settings.WindowValue(key.mid(7)) == qt.value(key), qPrintable(key));
        QCOMPARE(*settings.WindowSize(), QSize(700, 500));
        QCOMPARE(settings.ColumnWidths(), (QList<int>{200, 300, 80}));
    }

    // What the window writes is what QSettings would have written for the
    // same change, byte for byte: over a file QSettings wrote, and from none.
    void whatTheWindowWritesIsWhatQSettingsWouldHaveWritten_data()
    {
        QTest::addColumn<bool>("overFixture");
        QTest::addColumn<bool>("windowValues");
        QTest::newRow("options over a file QSettings wrote") << true << false;
        QTest::newRow("options into no file") << false << false;
        QTest::newRow("the window's values over a file QSettings wrote") << true << true;
        QTest::newRow("the window's values into no file") << false << true;
    }
    void whatTheWindowWritesIsWhatQSettingsWouldHaveWritten()
    {
        QFETCH(bool, overFixture);
        QFETCH(bool, windowValues);
        const std::string ours = *m_dir / "config/ZelSoftware/Lumidex.conf";
        const std::string theirs = *m_dir / "qt/Lumidex.conf";
        // Both sides begin with identical bytes, so any difference at the end comes from the
        // writing.
        if (overFixture) {
            m_dir->WriteFile("config/ZelSoftware/Lumidex.conf", kWrittenByQSettings);
            m_dir->WriteFile("qt/Lumidex.conf", kWrittenByQSettings);
        }
        // Nothing is loaded first. QSettings keeps the keys it is not given, so writing must
        // itself take over what the file already holds, the other sections included.
        Settings settings;
        if (windowValues) {
            settings.SetWindowValues(WindowValues());
            // Lives only in this block: its destructor writes the file, which has to happen before
            // the comparison below.
            QSettings qt(QString::fromStdString(theirs), QSettings::IniFormat);
            qt.beginGroup("Window");
            for (const auto& [key, value] : WindowValues().asKeyValueRange())
                qt.setValue(key, value);
        } else {
            QVERIFY(settings.Save(Unusual()));
            SaveWithQSettings(theirs, Unusual());
        }
        QCOMPARE(QByteArray::fromStdString(FileBytes(ours)), QByteArray::fromStdString(FileBytes(theirs)));

        // And what it wrote reads back as QSettings reads it (a copy: QSettings
        // would answer from what this process gave it).
        const QSettings qt(QString::fromStdString(m_dir->WriteFile("qt/copy.conf", FileBytes(theirs))),
                           QSettings::IniFormat);
        // No Load here either: the values must be available right after the write. When options
        // were saved over the fixture, these are the fixture's own window values; when there was
        // no file, no such key exists and the loop does nothing.
        for (const QString& key : qt.allKeys().filter(QRegularExpression("^Window/")))
            QVERIFY2(settings.WindowValue(key.mid(7)) == qt.value(key), qPrintable(key));
        if (!windowValues)
            QVERIFY(Settings().Load() == Unusual());
    }

    // What cannot be used gets its default and a problem to tell; the file is
    // left as it was, the window's own values included, until options are
    // saved.
    void aDamagedFileGivesDefaultsAndIsLeftAsItWas_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        // Looks random but is the same on every run: byte 1 is 7919 % 251 = 138 and byte 2 is
        // 15838 % 251 = 25. The values range from 0 to 250, so control characters and invalid
        // UTF-8 are among them.
        QByteArray garbage(2048, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = static_cast<char>((i * 7919) % 251);
        QTest::newRow("garbage") << garbage << "not a setting";
        // Several values are wrong at once, and the test looks for one of the messages among all
        // that are told.
        QTest::newRow("a wrong type") << QByteArray("[General]\nHotKey=@Size(3 4)\nNotifications=sometimes\n"
                                                    "[Index]\nRebuildDays=soon\n[Window]\nSize=big\n")
                                      << "[General] HotKey is not a key; Meta+J is used.";
        // The content is valid here; only the permissions set in the test make it fail, so the 9
        // must not come through.
        QTest::newRow("unreadable") << QByteArray("[Index]\nRebuildDays=9\n") << "Permission denied";
    }
    void aDamagedFileGivesDefaultsAndIsLeftAsItWas()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        const std::string path = m_dir->WriteFile("config/ZelSoftware/Lumidex.conf", content.toStdString());
        const bool unreadable = QTest::currentDataTag() == QLatin1String("unreadable");
        // Runs in a child because giving up the user's rights could not be undone for the tests
        // that follow. The outcome comes back as the exit status: 2 if the setup failed, 1 if a
        // check failed, 0 if all held. Mode 0200 forbids reading, 0755 lets nobody into the
        // folder, and the change of user is needed because root may read regardless.
        const int status = RunInChild([&] {
            // As nobody, where an unreadable file is one.
            if (unreadable && (chmod(path.c_str(), 0200) != 0 || chmod(m_dir->Path().c_str(), 0755) != 0 ||
                               !DropToNobody()))
                return 2;
            Settings settings;
            const Options options = settings.Load();
            const bool defaults = options == Options();
            const bool told = settings.Problems().join('\n').contains(problem);
            // Must not reach the disk: after a Load with problems the file is kept as it is, which
            // the comparison of bytes after the child confirms.
            settings.SetWindowValues({{"Size", QSize(700, 500)}});
            return defaults && told && settings.KeepsFileAsItIs() ? 0 : 1;
        });
        QCOMPARE(status, 0);
        // Makes the file readable again for the comparison in this process.
        chmod(path.c_str(), 0600);
        QCOMPARE(QByteArray::fromStdString(FileBytes(path)), content);
    }

    // The window tells the problem once, in its status line, and puts itself
    // away without writing the file; once the user saves options, the file
    // is the program's again.
    void theWindowTellsAProblemAndLeavesTheFileUntilOptionsAreSaved()
    {
        QVERIFY(WriteFixtureIndex(*m_dir / "data/Lumidex/Lumidex.db"));
        // One value is unusable and one is good: the days fall back to 3 while Live=false is still
        // respected, so a problem costs only the key it concerns.
        const std::string content = "[Index]\nRebuildDays=soon\nLive=false\n";
        const std::string path = m_dir->WriteFile("config/ZelSoftware/Lumidex.conf", content);
        CMainDlg window;
        QCOMPARE(window.StatusText(), QStringLiteral("Settings: [Index] RebuildDays is not a whole number of days "
                                                     "from 1 to 365; 3 is used."));
        QCOMPARE(window.Schedule().StaleMinutes(), IndexSchedule::kStaleMinutes);
        QVERIFY(!window.CurrentOptions().live);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Putting the window away is a moment at which its size and place would be stored, so the
        // unchanged bytes show that the hold works here too.
        window.OnCancel();
        QCOMPARE(FileBytes(path), content);

        Options options = window.CurrentOptions();
        options.rebuildDays = 5;
        // Only the days change, not what is indexed, so no rebuild question comes up and no parent
        // window is needed for one.
        const OptionsDlg::Applied applied = window.ApplyOptions(options, false, nullptr);
        QVERIFY(applied.problem.isEmpty());
        QCOMPARE(window.Schedule().StaleMinutes(), 5 * IndexSchedule::kMinutesPerDay);
        // Saving the options has lifted the hold, so the window's values are now written beside
        // them; before that, this call would have left the file alone.
        window.SaveWindow();
        Settings again;
        QVERIFY(again.Load() == options);
        QVERIFY(again.WindowSize().has_value());
    }

    // The options in the file are in force from the start.
    void theWindowStartsWithTheOptionsOfTheFile()
    {
        Options options;
        options.rebuildDays = 7;
        options.asYouType = true;
        // Written before the window is made, since the test is about what its constructor picks
        // up.
        QVERIFY(Settings().Save(options));
        CMainDlg window;
        // The usual greeting stands where a settings problem would be told, so the file was read
        // without one.
        QCOMPARE(window.StatusText(), QStringLiteral("Lumidex ready!"));
        QVERIFY(window.CurrentOptions() == options);
        QCOMPARE(window.Schedule().StaleMinutes(), 7 * IndexSchedule::kMinutesPerDay);
        window.SearchBox()->setText("x");
        QVERIFY(window.TypingTimer().isActive());
    }

private:
    // The folder is declared first and so destroyed last, after the variables that point into it.
    std::unique_ptr<TempFolder> m_dir;
    std::unique_ptr<ScopedEnv> m_config;
    std::unique_ptr<ScopedEnv> m_data;
};

QTEST_MAIN(SettingsTest)
#include "SettingsTest.moc"
