/*
 * Drives an OptionsDlg against a CMainDlg and checks both what the dialog shows and what the
 * window, the settings file and the autostart entry hold afterwards. Before each test, init points
 * HOME and the XDG folders into a temporary tree and builds a window over a fixture index; cleanup
 * takes these down in reverse order. Dialog() seeds a dialog from the window's current options and
 * gives it a callback into CMainDlg::ApplyOptions, so Apply and OK carry the widgets' values to
 * the window and bring its answer back. One test instead opens the dialog through the window's own
 * actions, where it runs modally.
 */
#include "FixtureIndex.h"
#include "support/FileBytes.h"
#include "support/ModalAnswer.h"
#include "support/TempFolder.h"
#include "ui/Autostart.h"
#include "ui/FolderListEdit.h"
#include "ui/MainDlg.h"
#include "ui/OptionsDlg.h"
#include "ui/Settings.h"
#include "ui/tray/SystemTray.h"

#include <QAction>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include <filesystem>

namespace {

// Gives null when the box has no such button, which is what lets a test check that a button exists
// at all.
QPushButton* Button(const OptionsDlg& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.Buttons()->button(which);
}

// Types `text` into a list's line and presses Enter, as a user adds to it.
void TypeInto(FolderListEdit* list, const QString& text)
{
    // The line is not cleared first: text still standing there from a refused entry would end up
    // in front of what is typed next.
    list->Entry()->setFocus();
    QTest::keyClicks(list->Entry(), text);
    QTest::keyClick(list->Entry(), Qt::Key_Return);
}

} // namespace

// The Options dialog over the window: its tabs and their defaults, OK,
// Cancel and Apply, and what applying puts into force. The hot key as
// another program holds it is tested on an X server, in HotKeyTest.
class OptionsDlgTest : public QObject {
    Q_OBJECT

private slots:
    // Tests show and close windows one after another; by default Qt would ask the application to
    // quit once the last visible one closes, which would upset the event loops later tests wait
    // in.
    void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

    // Runs before each test function and again for each data row, so no row sees options, files or
    // autostart entries left by another. The order matters: the variables have to be set before
    // the window is built, because its index and settings are looked up through them.
    void init()
    {
        m_dir = std::make_unique<TempFolder>();
        m_env.clear();
        // XDG_CONFIG_DIRS is redirected too, so that an autostart entry installed on the machine
        // for everyone cannot make "start at login" look enabled. HOME decides what "~" becomes in
        // the folder lists.
        for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                           std::pair{"XDG_CONFIG_DIRS", "xdg"}, std::pair{"HOME", "home"}})
            m_env.push_back(std::make_unique<ScopedEnv>(name, (*m_dir / folder).c_str()));
        std::filesystem::create_directories(*m_dir / "data/Lumidex");
        std::filesystem::create_directories(*m_dir / "home");
        QVERIFY(WriteFixtureIndex(*m_dir / "data/Lumidex/Lumidex.db"));
        m_dir->WriteFile("tree/a.txt");
        // Its runs walk a small tree, never the machine's disks, and only when asked.
        m_window = std::make_unique<CMainDlg>([tree = *m_dir / "tree"] { return FixedRootList({tree}); },
                                              IndexSchedule(&IndexSchedule::Now, {std::chrono::hours(1),
                                                                                  std::chrono::hours(1)}));
    }
    void cleanup()
    {
        // The window goes first, while the variables still lead into the temporary tree, so that
        // anything it touches on its way out stays in there. The tree is deleted last.
        m_window.reset();
        m_env.clear();
        m_dir.reset();
    }

    void itShowsThreeTabsAndTheDefaults()
    {
        OptionsDlg dialog = Dialog();
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Options"));
        QCOMPARE(dialog.Tabs()->count(), 3);
        QCOMPARE(dialog.Tabs()->tabText(0), QStringLiteral("&Indexing"));
        QCOMPARE(dialog.Tabs()->tabText(1), QStringLiteral("&Search"));
        QCOMPARE(dialog.Tabs()->tabText(2), QStringLiteral("&General"));
        QCOMPARE(dialog.Tabs()->currentIndex(), 0);
        for (auto which : {QDialogButtonBox::Ok, QDialogButtonBox::Cancel, QDialogButtonBox::Apply})
            QVERIFY(Button(dialog, which));
        // Nothing differs from the options the dialog was opened with, so there is nothing to
        // apply yet.
        QVERIFY(!Button(dialog, QDialogButtonBox::Apply)->isEnabled());

        QVERIFY(dialog.AllDisks()->isChecked());
        QVERIFY(!dialog.Folders()->isEnabled());
        for (FolderListEdit* list :
             {dialog.Folders(), dialog.ExtraFolders(), dialog.ExcludedFolders(), dialog.ExcludedNames()})
            QCOMPARE(list->List()->count(), 0);
        QCOMPARE(dialog.RebuildDays()->value(), 3);
        QVERIFY(dialog.Live()->isChecked());
        QVERIFY(!dialog.AsYouType()->isChecked());
        QVERIFY(!dialog.MatchCase()->isChecked());
        QVERIFY(!dialog.MatchPath()->isChecked());
        QCOMPARE(dialog.HotKey()->keySequence(), QKeySequence(QStringLiteral("Meta+J")));
        QVERIFY(!dialog.StartAtLoginBox()->isChecked());
        QVERIFY(dialog.Notifications()->isChecked());
        // Reading untouched widgets back must give exactly the default options; a widget that
        // rounded or lost a value would change settings for a user who merely presses OK.
        QVERIFY(dialog.Chosen() == Options());
    }

    // The menu's Options and the tray's Options… open it (once, however
    // often asked); it replaces the message there was before.
    void theMenuAndTheTrayOpenIt()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        for (QAction* action : {m_window->ActionOptions(), m_window->Tray()->OptionsAction()}) {
            // Armed before the trigger, because the dialog is modal and trigger() returns only
            // after it was answered. A new one for each pass keeps the tray's round from
            // succeeding on what the menu's round saw.
            ModalAnswer answer;
            answer.beforeAnswer = [&] {
                // A failing QVERIFY leaves only this lambda, not the test function, but the
                // failure is still recorded.
                QVERIFY(m_window->OpenOptions());
                m_window->OnOptions(); // asked again: the same one comes forward
            };
            action->trigger();
            QVERIFY(answer.seen);
            QCOMPARE(answer.className, QStringLiteral("OptionsDlg"));
            QVERIFY(answer.parentVisible);
            // The window must forget the dialog once it is closed, otherwise a later request would
            // bring forward one that is gone.
            QVERIFY(!m_window->OpenOptions());
        }
    }

    // Cancel changes nothing; Apply puts what is shown into force, writes it,
    // and is offered again only once something differs.
    void cancelKeepsAndApplyPutsIntoForce()
    {
        {
            OptionsDlg dialog = Dialog();
            dialog.RebuildDays()->setValue(9);
            dialog.AsYouType()->setChecked(true);
            QVERIFY(Button(dialog, QDialogButtonBox::Apply)->isEnabled());
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Cancel), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QVERIFY(m_window->CurrentOptions() == Options());
        // Not even a file with the defaults may appear: cancelling leaves the disk as untouched as
        // the options.
        QVERIFY(!std::filesystem::exists(Settings().Path()));

        OptionsDlg dialog = Dialog();
        dialog.RebuildDays()->setValue(9);
        dialog.AsYouType()->setChecked(true);
        dialog.MatchPath()->setChecked(true);
        dialog.Notifications()->setChecked(false);
        dialog.Live()->setChecked(false);
        QTest::mouseClick(Button(dialog, QDialogButtonBox::Apply), Qt::LeftButton);
        QVERIFY(!Button(dialog, QDialogButtonBox::Apply)->isEnabled());
        const Options& now = m_window->CurrentOptions();
        QCOMPARE(now.rebuildDays, 9);
        QVERIFY(now.asYouType && now.matchPath && !now.notifications && !now.live);
        // Nine days expressed in minutes: the new interval has reached the running schedule and
        // not just the stored options.
        QCOMPARE(m_window->Schedule().StaleMinutes(), 9 * IndexSchedule::kMinutesPerDay);
        Settings settings;
        QVERIFY(settings.Load() == now);

        // Typing now searches on its own.
        m_window->SearchBox()->setText("logo");
        QVERIFY(m_window->TypingTimer().isActive());
        // The button compares with the options last applied instead of staying on after a first
        // edit. Apply moved that baseline from 3 to 9, so 8 enables the button and going back to 9
        // disables it.
        dialog.RebuildDays()->setValue(8);
        QVERIFY(Button(dialog, QDialogButtonBox::Apply)->isEnabled());
        dialog.RebuildDays()->setValue(9);
        QVERIFY(!Button(dialog, QDialogButtonBox::Apply)->isEnabled());
    }

    // The lists are built by typing (Enter adds, and never closes the
    // dialog) or by the folder picker; a folder must be absolute, "~" is the
    // home folder.
    void theListsAreBuiltByTyping()
    {
        OptionsDlg dialog = Dialog();
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        FolderListEdit* excluded = dialog.ExcludedFolders();
        // The "~" becomes the redirected home folder and the closing slash is dropped, giving
        // home/build.
        TypeInto(excluded, "~/build/");
        TypeInto(excluded, "relative/folder");
        QVERIFY(!excluded->AddButton()->isEnabled());
        // The refused text stays in the line, so it is cleared by hand; otherwise the next entry
        // would read "relative/folder/srv/cache".
        excluded->Entry()->clear();
        TypeInto(excluded, "/srv/cache");
        TypeInto(excluded, "/srv/cache");
        // Four entries were typed and two remain: the relative one was refused and the second
        // "/srv/cache" was a duplicate.
        QCOMPARE(excluded->Items(), (QStringList{QString::fromStdString(*m_dir / "home/build"), "/srv/cache"}));
        // In a QDialog an Enter that a line edit lets through presses the default button, so a
        // visible dialog shows that the list kept the key to itself.
        QVERIFY(dialog.isVisible());
        QVERIFY(excluded->ChooseButton());
        // Names are patterns, not places, so that list has no folder picker and the accessor gives
        // null.
        QVERIFY(!dialog.ExcludedNames()->ChooseButton());
        TypeInto(dialog.ExcludedNames(), "node_modules");
        TypeInto(dialog.ExcludedNames(), "*.o");
        excluded->List()->item(0)->setSelected(true);
        QTest::mouseClick(excluded->RemoveButton(), Qt::LeftButton);
        QCOMPARE(excluded->Items(), QStringList{"/srv/cache"});

        // Folders of one's own are listed once they are chosen over the disks.
        QVERIFY(!dialog.Folders()->isEnabled());
        dialog.ChosenFolders()->setChecked(true);
        QVERIFY(dialog.Folders()->isEnabled());
        TypeInto(dialog.Folders(), "/home/ann");
        const Options chosen = dialog.Chosen();
        QVERIFY(chosen.scope.folders == std::vector<std::string>{"/home/ann"});
        QVERIFY(chosen.scope.excludedFolders == std::vector<std::string>{"/srv/cache"});
        QVERIFY((chosen.scope.excludedNames == std::vector<std::string>{"node_modules", "*.o"}));
        // An empty folder list is how the options express "all disks". The list typed above must
        // therefore not be reported once that choice is made again.
        dialog.AllDisks()->setChecked(true);
        QVERIFY(dialog.Chosen().scope.folders.empty());
    }

    // Changing what is indexed asks whether to rebuild now; other options
    // do not.
    void changingWhatIsIndexedAsksToRebuild_data()
    {
        QTest::addColumn<bool>("rebuild");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void changingWhatIsIndexedAsksToRebuild()
    {
        QFETCH(bool, rebuild);
        m_window->show();
        OptionsDlg dialog = Dialog();
        dialog.MatchCase()->setChecked(true);
        // No ModalAnswer is waiting at this point: matching case does not alter what is indexed,
        // and a question asked here would find nobody to answer it.
        QVERIFY(dialog.Apply());
        QVERIFY(!m_window->IsIndexing());

        TypeInto(dialog.ExcludedNames(), "*.tmp");
        // Has to exist before Apply(), which does not return until the question is answered.
        ModalAnswer answer(rebuild ? QMessageBox::Yes : QMessageBox::No);
        // True for both rows: answering No declines the rebuild, not the options.
        QVERIFY(dialog.Apply());
        QVERIFY(answer.seen);
        QCOMPARE(answer.text, QStringLiteral("What Lumidex indexes has changed. Rebuild the index now?"));
        QCOMPARE(m_window->IsIndexing(), rebuild);
        QVERIFY(m_window->CurrentOptions().scope.excludedNames == std::vector<std::string>{"*.tmp"});
        // The runner takes over the new scope even without a rebuild, so whatever run comes next
        // already leaves out "*.tmp".
        QVERIFY(m_window->Lifecycle()->Runner().Scope() == m_window->CurrentOptions().scope);
        m_window->OnRefreshStop();
    }

    // Start at login adds and removes the user's autostart entry; an entry
    // installed for everyone is hidden for this user rather than removed.
    void startAtLoginTogglesTheAutostartEntry_data()
    {
        QTest::addColumn<bool>("forEveryone");
        QTest::newRow("installed for the user") << false;
        QTest::newRow("installed for everyone") << true;
    }
    // The user row goes from unchecked to checked, which writes the entry, and back, which deletes
    // it. The everyone row starts checked; unchecking writes a hidden entry for the user, checking
    // replaces it with a working one, and unchecking again leaves the file in place but hidden.
    void startAtLoginTogglesTheAutostartEntry()
    {
        QFETCH(bool, forEveryone);
        const std::string entry = *m_dir / "config/autostart/com.zelsoftware.Lumidex.desktop";
        // Checked before anything is toggled, so the test goes no further if the entry would land
        // outside the temporary tree.
        QCOMPARE(Autostart::UserEntryPath().toStdString(), entry);
        if (forEveryone)
            m_dir->WriteFile("xdg/autostart/com.zelsoftware.Lumidex.desktop",
                             "[Desktop Entry]\nType=Application\nExec=/usr/bin/lumidex --hidden\n");

        OptionsDlg dialog = Dialog();
        QCOMPARE(dialog.StartAtLoginBox()->isChecked(), forEveryone);
        dialog.StartAtLoginBox()->setChecked(!forEveryone);
        QVERIFY(dialog.Apply());
        if (forEveryone) {
            // By the autostart rules, a file in the user's folder overrides the one of the same
            // name installed for everyone, and Hidden=true makes the desktop treat the entry as
            // absent.
            QVERIFY(FileBytes(entry).find("Hidden=true\n") != std::string::npos);
            QVERIFY(!Autostart().IsEnabled());
            dialog.StartAtLoginBox()->setChecked(true);
            QVERIFY(dialog.Apply());
        }
        const std::string written = FileBytes(entry);
        // The entry names the program now running, here the test itself, and not the
        // /usr/bin/lumidex of the entry for everyone.
        const std::string exec =
            "Exec=" + QCoreApplication::applicationFilePath().toStdString() + " --hidden\n";
        QVERIFY2(written.find(exec) != std::string::npos, written.c_str());
        QVERIFY(written.find("Hidden=true") == std::string::npos);
        QVERIFY(Autostart().IsEnabled());

        dialog.StartAtLoginBox()->setChecked(false);
        QVERIFY(dialog.Apply());
        QVERIFY(!Autostart().IsEnabled());
        QCOMPARE(std::filesystem::exists(entry), forEveryone);
    }

    // OK applies and closes; what cannot be written is told in the dialog,
    // which stays open.
    void okAppliesAndClosesUnlessSomethingCouldNotBeTaken()
    {
        {
            OptionsDlg dialog = Dialog();
            dialog.show();
            dialog.MatchCase()->setChecked(true);
            QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(m_window->CurrentOptions().matchCase);
        }
        // The settings folder is a file: nothing can be written there.
        std::filesystem::remove_all(*m_dir / "config/ZelSoftware");
        // The first half saved settings into a folder of this name, so it had to be removed before
        // a file could take its place. Creating something beneath a plain file fails for root as
        // well, which a mere change of permissions would not ensure.
        m_dir->WriteFile("config/ZelSoftware", "in the way");
        OptionsDlg dialog = Dialog();
        dialog.show();
        dialog.MatchPath()->setChecked(true);
        QTest::mouseClick(Button(dialog, QDialogButtonBox::Ok), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.Problem()->isVisible());
        QVERIFY2(dialog.Problem()->text().startsWith("Cannot write the settings file "),
                 qPrintable(dialog.Problem()->text()));
        // Failing to write does not undo the change: the window already uses it, and only its
        // survival past this session is lost.
        QVERIFY2(m_window->CurrentOptions().matchPath, "in force for this session");
    }

private:
    // The result is built directly in the caller's variable, which a QObject needs as it cannot be
    // copied. The callback holds `this` and reaches through m_window, so a dialog must be gone
    // before cleanup; as locals of the tests, they are.
    OptionsDlg Dialog()
    {
        return OptionsDlg(m_window->CurrentOptions(), Autostart().IsEnabled(),
                          [this](const Options& wanted, bool startAtLogin, QWidget* asking) {
                              return m_window->ApplyOptions(wanted, startAtLogin, asking);
                          });
    }

    // Declared so that destruction in reverse order matches cleanup: window, variables, folder.
    std::unique_ptr<TempFolder> m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    std::unique_ptr<CMainDlg> m_window;
};

QTEST_MAIN(OptionsDlgTest)
#include "OptionsDlgTest.moc"
