#include "FixtureIndex.h"
#include "support/SearchWait.h"
#include "support/TempFolder.h"
#include "ui/CustomListCtrl.h"
#include "ui/files/FileActions.h"
#include "ui/files/PropertiesDlg.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sys/stat.h>

// Stands in for the desktop's file manager on the test's own session bus and
// keeps what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;
    QStringList shownInFolder;

public slots:
    void ShowItemProperties(const QStringList& uris, const QString& startupId)
    {
        (void)startupId;
        shown << uris;
    }
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        (void)startupId;
        shownInFolder << uris;
    }
};

namespace {

// Names that a shell would take apart, one that is not UTF-8, and files in
// the root folder, beside the usual fixture.
std::vector<FixtureRow> ActionRows()
{
    std::vector<FixtureRow> rows = FixtureRows();
    rows.push_back({"/home/ann", "/home/ann/odd names", FILETYPE_FOLDER, 0});
    rows.push_back({"/home/ann/odd names", "-rf $(touch x) 'q'.txt", FILETYPE_DOCUMENT, 10});
    rows.push_back({"/home/ann/odd names", "--help \"quoted\" `id`;x&y|z%20.txt", FILETYPE_DOCUMENT, 10});
    rows.push_back({"/home/ann/odd names", "bad\xff\xfe name.txt", FILETYPE_DOCUMENT, 10});
    return rows;
}

// The bytes of a local path carried by a file:// URL the opener received.
std::string PathOfUrl(const QString& url)
{
    const QByteArray prefix = "file://";
    const QByteArray encoded = url.toLatin1();
    if (!encoded.startsWith(prefix))
        return "not a file URL: " + encoded.toStdString();
    return QByteArray::fromPercentEncoding(encoded.mid(prefix.size())).toStdString();
}

} // namespace

// Open, Open Folder and Properties for real: the opener is a script first on
// PATH that logs its arguments, the file manager a service on a private bus.
class FileActionsTest : public QObject {
    Q_OBJECT

public:
    // Set up before the application exists, so the desktop services see the
    // fake opener and no desktop of their own.
    static std::string& OpenerLog()
    {
        static std::string log;
        return log;
    }
    // While this file exists the opener finds no application, as on a
    // desktop with none for the file's type.
    static std::string OpenerFails() { return Scratch() / "opener-fails"; }
    static TempFolder& Scratch()
    {
        static TempFolder scratch;
        return scratch;
    }
    static void PrepareEnvironment()
    {
        TempFolder& scratch = Scratch();
        OpenerLog() = scratch / "opened.log";
        const std::string opener = scratch.WriteFile(
            "bin/xdg-open", "#!/bin/sh\n{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                                OpenerLog() + "'\n" + "[ -e '" + OpenerFails() + "' ] && exit 3\nexit 0\n");
        chmod(opener.c_str(), 0755);
        const std::string path = (scratch.Path() / "bin").string() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "XDG_SESSION_DESKTOP"})
            unsetenv(name);
        setenv("XDG_DATA_HOME", scratch.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (scratch / "config").c_str(), 1);
        mkdir((scratch / "Lumidex").c_str(), 0700);
        // Anything a name could make a shell run would land here.
        std::filesystem::current_path(scratch.Path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(WriteFixtureIndex(Scratch() / "Lumidex/Lumidex.db", ActionRows()));

        m_fileManagerBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("file-manager")));
        QVERIFY2(m_fileManagerBus->isConnected(), "the test needs a session bus of its own (dbus-run-session)");
        QVERIFY(m_fileManagerBus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                                 QDBusConnection::ExportAllSlots));
        QVERIFY(m_fileManagerBus->registerService(QStringLiteral("org.freedesktop.FileManager1")));

        m_window = std::make_unique<CMainDlg>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_window->activateWindow(); // the X server has no window manager to do it
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    }

    void cleanupTestCase()
    {
        m_window.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager"));
    }

    void init()
    {
        std::filesystem::remove(OpenerLog());
        m_fileManager.shown.clear();
        m_fileManager.shownInFolder.clear();
    }

    void openHandsOverOneFileUrlAndRunsNothing_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("path");
        const std::vector<FixtureRow> rows = ActionRows();
        for (const char* name : {"-rf $(touch x) 'q'.txt", "--help \"quoted\" `id`;x&y|z%20.txt", "bad\xff\xfe name.txt"})
            QTest::newRow(name) << QString::fromUtf8(name) << QByteArray("/home/ann/odd names/") + name;
        QTest::newRow("a file in the root") << QStringLiteral("README") << QByteArray("/README");
        QTest::newRow("a folder is its own path")
            << QStringLiteral("/home/ann/Documents/reports") << QByteArray("/home/ann/Documents/reports");
    }

    void openHandsOverOneFileUrlAndRunsNothing()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, path);
        MarkRow(name);
        m_window->List()->OnOpen();
        QCOMPARE(OpenedArguments(), (QStringList{"argc=1", QString::fromLatin1(LocalFileUrl(path.toStdString()).toEncoded())}));
        QCOMPARE(PathOfUrl(OpenedArguments().at(1)), path.toStdString());
        QVERIFY(!std::filesystem::exists(Scratch() / "x"));
    }

    void openFolderShowsTheRowInItsFolder()
    {
        MarkRow("bad\xff\xfe name.txt");
        m_window->List()->OnOpenFolder();
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/odd%20names/bad%FF%FE%20name.txt"});

        init();
        MarkRow("/home/ann/Documents/reports"); // a folder row: in its parent
        m_window->List()->OnOpenFolder();
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/Documents/reports"});
        ExpectOnlyTheNextOpen();
    }

    void withoutAFileManagerOpenFolderOpensTheFolderHoldingTheRow()
    {
        WithoutFileManager();
        MarkRow("-rf $(touch x) 'q'.txt");
        m_window->List()->OnOpenFolder();
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/odd names"));

        init();
        MarkRow("/home/ann/Documents/reports"); // a folder row: its parent
        m_window->List()->OnOpenFolder();
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/Documents"));
        QVERIFY(m_fileManager.shownInFolder.isEmpty());
        WithFileManager();
    }

    void propertiesAsksTheFileManagerWithTheFileUri()
    {
        MarkRow("bad\xff\xfe name.txt");
        m_window->List()->OnProperties();
        QTRY_COMPARE(m_fileManager.shown.size(), 1);
        QCOMPARE(m_fileManager.shown.front(), QStringLiteral("file:///home/ann/odd%20names/bad%FF%FE%20name.txt"));
        QCOMPARE(PathOfUrl(m_fileManager.shown.front()), std::string("/home/ann/odd names/bad\xff\xfe name.txt"));
        // The file manager's answer comes before that of a later call on the
        // same bus: once the later one is heard, no dialog of our own followed.
        m_window->List()->OnOpenFolder();
        QTRY_COMPARE(m_fileManager.shownInFolder.size(), 1);
        QCoreApplication::processEvents();
        QVERIFY(m_window->findChildren<CPropertiesDlg*>().isEmpty());
    }

    void withoutAFileManagerPropertiesShowsADialogOfItsOwn()
    {
        WithoutFileManager();
        MarkRow("logo.png");
        m_window->List()->OnProperties(); // no wait, no message box
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QTRY_COMPARE(m_window->findChildren<CPropertiesDlg*>().size(), 1);
        CPropertiesDlg* dialog = m_window->findChild<CPropertiesDlg*>();
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->FactText(CPropertiesDlg::kName), QStringLiteral("logo.png"));
        QCOMPARE(dialog->FactText(CPropertiesDlg::kFolder), QStringLiteral("/home/ann/Pictures"));
        // The fixture's files are not on disk.
        QVERIFY(dialog->FactText(CPropertiesDlg::kKind).startsWith("It cannot be read"));
        dialog->close();
        QTRY_VERIFY(m_window->findChildren<CPropertiesDlg*>().isEmpty()); // gone once closed
        WithFileManager();
    }

    void downInTheSearchBoxMovesToTheList()
    {
        Search("report");
        m_window->SearchBox()->setFocus();
        QTRY_VERIFY(m_window->SearchBox()->hasFocus());
        QTest::keyClick(m_window->SearchBox(), Qt::Key_Down);
        QTRY_VERIFY(m_window->List()->hasFocus());
        QCOMPARE(m_window->List()->currentIndex().row(), 0);
        QVERIFY(m_window->List()->selectionModel()->isRowSelected(0));
    }

    void withNoMarkedRowNothingHappens()
    {
        Search("report");
        QVERIFY(!m_window->List()->currentIndex().isValid());
        m_window->List()->OnOpen();
        m_window->List()->OnOpenFolder();
        m_window->List()->OnProperties();
        ExpectOnlyTheNextOpen();
        QVERIFY(m_fileManager.shown.isEmpty());
        QVERIFY(m_fileManager.shownInFolder.isEmpty());
        QVERIFY(m_window->findChildren<CPropertiesDlg*>().isEmpty());
    }

    void enterInTheListOpensAndModifiersChooseTheAction()
    {
        CCustomListCtrl* list = m_window->List();
        MarkRow("logo.png");
        // Several rows selected: the marked one counts.
        list->selectionModel()->select(list->model()->index(0, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());

        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/Pictures/logo.png"));

        init();
        QTest::keyClick(list, Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/Pictures/logo.png"});

        init();
        QTest::keyClick(list, Qt::Key_Enter, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier);
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/Pictures/logo.png"});

        init();
        QTest::keyClick(list, Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(m_fileManager.shown, QStringList{"file:///home/ann/Pictures/logo.png"});
        QVERIFY(!std::filesystem::exists(OpenerLog()));
        QVERIFY(m_window->isVisible());
    }

    void doubleClickOpensTheMarkedRow()
    {
        CCustomListCtrl* list = m_window->List();
        Search("report");
        const QRect second = list->visualRect(list->model()->index(1, 0));
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second.center());
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/Documents/report draft.txt"));

        // Below the last row: still the marked row.
        init();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, list->viewport()->height() - 5));
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/Documents/report draft.txt"));
    }

    void thePopupOffersTheThreeActions()
    {
        CCustomListCtrl* list = m_window->List();
        QStringList items;
        for (const QAction* action : list->PopupMenu()->actions())
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(items, (QStringList{"Open", "Open Folder", "Copy Path", "-", "Properties"}));
        QCOMPARE(list->ActionCopyPath()->shortcut(), QKeySequence(QKeySequence::Copy));

        MarkRow("photos.zip");
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());

        // From the keyboard: just inside the list's top-left corner.
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(0, 0), list->mapToGlobal(QPoint(0, 0)));
        QApplication::sendEvent(list, &key);
        QTRY_VERIFY(list->PopupMenu()->isVisible());
        QCOMPARE(list->PopupMenu()->pos(), list->mapToGlobal(QPoint(5, 5)));
        list->PopupMenu()->close();

        // Shift+F10, as desktops offer it besides the menu key.
        QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(list->PopupMenu()->isVisible());
        QCOMPARE(list->PopupMenu()->pos(), list->mapToGlobal(QPoint(5, 5)));
        list->PopupMenu()->close();

        // From the mouse: at the pointer.
        const QPoint at = list->viewport()->mapToGlobal(QPoint(40, 30));
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(40, 30), at);
        QApplication::sendEvent(list->viewport(), &mouse);
        QTRY_VERIFY(list->PopupMenu()->isVisible());
        QCOMPARE(list->PopupMenu()->pos(), at);
        list->PopupMenu()->close();

        MarkRow("photos.zip");
        list->ActionOpen()->trigger();
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/archive/photos.zip"));
        init();
        list->ActionOpenFolder()->trigger();
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/archive/photos.zip"});
        init();
        list->ActionProperties()->trigger();
        QTRY_COMPARE(m_fileManager.shown, QStringList{"file:///home/ann/archive/photos.zip"});
    }

    // The desktop with no application for the type, and no file manager
    // either: the status line says so, where the window's user looks.
    void withNoHandlerOpenAndOpenFolderSaySoInTheStatusLine()
    {
        Scratch().WriteFile("opener-fails");
        MarkRow("logo.png");
        m_window->SetStatusText("before");
        m_window->List()->OnOpen();
        QTRY_COMPARE(m_window->StatusText(), QStringLiteral("No application could open '/home/ann/Pictures/logo.png'."));

        WithoutFileManager();
        m_window->SetStatusText("before");
        m_window->List()->OnOpenFolder();
        QTRY_COMPARE(m_window->StatusText(),
                     QStringLiteral("Neither a file manager nor an application could show '/home/ann/Pictures'."));
        WithFileManager();
        std::filesystem::remove(OpenerFails());
        init();
        ExpectOnlyTheNextOpen();
    }

private:
    void WithoutFileManager()
    {
        QVERIFY(m_fileManagerBus->unregisterService(QStringLiteral("org.freedesktop.FileManager1")));
    }
    void WithFileManager()
    {
        QVERIFY(m_fileManagerBus->registerService(QStringLiteral("org.freedesktop.FileManager1")));
    }

    void Search(const QString& text)
    {
        m_window->SearchBox()->setText(text);
        QVERIFY(Searched(*m_window));
    }

    // Finds `name` (a folder by its full path) and makes its row the marked
    // one, as a click would.
    void MarkRow(const QString& name)
    {
        const bool folder = name.startsWith('/');
        // Typed as shown: a byte that is not UTF-8 shows as U+FFFD, which
        // only finds itself, so the search stops before it.
        Search(folder ? name.mid(name.lastIndexOf('/') + 1) : name.left(8).section(QChar(0xFFFD), 0, 0));
        CCustomListCtrl* list = m_window->List();
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            const QString shown = folder ? QString::fromStdString(list->Model()->FullPath(row))
                                         : list->model()->index(row, 0).data().toString();
            if (shown == name) {
                QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(row, 0)).center());
                QCOMPARE(list->currentIndex().row(), row);
                return;
            }
        }
        QFAIL(qPrintable("no row " + name));
    }

    // Nothing was handed to the opener before: the next Open of a row is the
    // only call it logs.
    void ExpectOnlyTheNextOpen()
    {
        MarkRow("logo.png");
        m_window->List()->OnOpen();
        const QStringList lines = OpenedArguments();
        QCOMPARE(lines.size(), 2);
        QCOMPARE(PathOfUrl(lines.value(1)), std::string("/home/ann/Pictures/logo.png"));
    }

    // The arguments the opener logged, waiting for it to have run.
    QStringList OpenedArguments()
    {
        QStringList lines;
        const bool ran = QTest::qWaitFor([&] {
            QFile log(QString::fromStdString(OpenerLog()));
            if (!log.open(QIODevice::ReadOnly))
                return false;
            lines = QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
            return !lines.isEmpty() && lines.size() > lines.front().mid(5).toInt();
        });
        if (!ran)
            qWarning("the opener did not run");
        return lines;
    }

    FakeFileManager m_fileManager;
    std::unique_ptr<QDBusConnection> m_fileManagerBus;
    std::unique_ptr<CMainDlg> m_window;
};

int main(int argc, char* argv[])
{
    FileActionsTest::PrepareEnvironment();
    QApplication app(argc, argv);
    FileActionsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FileActionsTest.moc"
