#include "support/ModalAnswer.h"
#include "support/TempFolder.h"
#include "ui/MainDlg.h"
#include "ui/tray/HotKey.h"
#include "ui/tray/SystemTray.h"

#include <QAction>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

bool IsX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// Where hiding took the window: into the tray when the hot key (X11) can
// bring it back, else minimised.
bool IsPutAway(const CMainDlg& window)
{
    return IsX11() ? !window.isVisible() : window.isVisible() && window.isMinimized();
}

bool IsShown(const CMainDlg& window)
{
    return window.isVisible() && !window.isMinimized();
}

// Runs the event loop until the program is ended or `ms` have passed; the
// exit code, or -1 when nothing ended it.
int ExitCodeWithin(int ms)
{
    QTimer::singleShot(ms, [] { QCoreApplication::exit(-1); });
    return QCoreApplication::exec();
}

} // namespace

// The window's commands: hiding, coming back, exiting, the placeholder and
// About boxes. Runs on an X server, where the hot key makes hiding possible,
// and offscreen, where there is neither tray nor hot key and hiding minimises.
class WindowCommandsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // As the program has it: a box closed while the window is away is
        // no reason to end.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void init()
    {
        m_data = std::make_unique<TempFolder>();
        m_env = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_data->Path().c_str());
        m_config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (*m_data / "config").c_str());
        m_window = std::make_unique<CMainDlg>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QCOMPARE(m_window->HotKey()->IsRegistered(), IsX11());
    }
    void cleanup()
    {
        m_window.reset();
        m_config.reset();
        m_env.reset();
        m_data.reset();
    }

    void EscapeAndClosingPutTheWindowAwayKeepingItsText()
    {
        CMainDlg& window = *m_window;
        QTest::keyClicks(window.SearchBox(), "report");

        QTest::keyClick(window.SearchBox(), Qt::Key_Escape);
        QTRY_VERIFY(IsPutAway(window));
        QCOMPARE(window.SearchBox()->text(), QStringLiteral("report"));

        window.ShowFromTray();
        QTRY_VERIFY(IsShown(window));
        QVERIFY(!window.close()); // refused: it only goes away
        QTRY_VERIFY(IsPutAway(window));
        QCOMPARE(window.SearchBox()->text(), QStringLiteral("report"));
    }

    void ShowFromTrayFocusesTheBoxWithItsWholeText()
    {
        CMainDlg& window = *m_window;
        QTest::keyClicks(window.SearchBox(), "holiday report");
        window.SearchBox()->setCursorPosition(3);
        window.SearchButton()->setFocus();

        // Shown: only focus and selection change.
        window.ShowFromTray();
        QTRY_COMPARE(window.focusWidget(), window.SearchBox());
        QCOMPARE(window.SearchBox()->selectedText(), QStringLiteral("holiday report"));

        // Put away, then back by the tray's Open and its double click.
        for (auto bringBack : {std::function<void()>([&] { window.Tray()->OpenAction()->trigger(); }),
                               std::function<void()>([&] {
                                   emit window.Tray()->findChild<QSystemTrayIcon*>()->activated(
                                       QSystemTrayIcon::DoubleClick);
                               })}) {
            window.SearchBox()->deselect();
            window.OnCancel();
            QTRY_VERIFY(IsPutAway(window));
            bringBack();
            QTRY_VERIFY(IsShown(window));
            QCOMPARE(window.focusWidget(), window.SearchBox());
            QCOMPARE(window.SearchBox()->selectedText(), QStringLiteral("holiday report"));
        }
    }

    void HotKeyBringsTheWindowBack()
    {
        if (!IsX11())
            QSKIP("the hot key needs an X11 session");
        CMainDlg& window = *m_window;
        window.OnCancel();
        QTRY_VERIFY(!window.isVisible());
        QCOMPARE(QProcess::execute("xdotool", {"key", "super+j"}), 0);
        QTRY_VERIFY(window.isVisible());
    }

    void ExitAnsweredNoChangesNothing()
    {
        CMainDlg& window = *m_window;
        QTest::keyClicks(window.SearchBox(), "budget");
        window.OnCancel();
        QTRY_VERIFY(IsPutAway(window));

        ModalAnswer answer(QMessageBox::No);
        QTimer::singleShot(0, window.Tray()->ExitAction(), &QAction::trigger);
        QCOMPARE(ExitCodeWithin(1000), -1);
        QVERIFY(answer.seen);
        QCOMPARE(answer.title, QStringLiteral("Lumidex"));
        QCOMPARE(answer.text, QStringLiteral("Are you sure you want to exit?"));
        QCOMPARE(answer.icon, QMessageBox::Question);
        QCOMPARE(answer.buttons, QMessageBox::Yes | QMessageBox::No);
        QVERIFY(IsPutAway(window));
        QCOMPARE(window.SearchBox()->text(), QStringLiteral("budget"));
    }

    void ExitAnsweredYesEndsTheProgram_data()
    {
        QTest::addColumn<bool>("fromTray");
        QTest::newRow("tray Exit") << true;
        QTest::newRow("menu Close") << false;
    }
    void ExitAnsweredYesEndsTheProgram()
    {
        QFETCH(bool, fromTray);
        QAction* exit = fromTray ? m_window->Tray()->ExitAction() : m_window->ActionClose();
        ModalAnswer answer(QMessageBox::Yes);
        QTimer::singleShot(0, exit, &QAction::trigger);
        QCOMPARE(ExitCodeWithin(5000), 0);
        QCOMPARE(answer.text, QStringLiteral("Are you sure you want to exit?"));
    }

    void AboutOpensAlsoWhileTheWindowIsAway()
    {
        CMainDlg& window = *m_window;
        {
            ModalAnswer answer;
            window.ActionAbout()->trigger();
            QCOMPARE(answer.className, QStringLiteral("CAboutDlg"));
            QVERIFY(answer.parentVisible);
        }
        window.OnCancel();
        QTRY_VERIFY(IsPutAway(window));
        ModalAnswer answer;
        window.Tray()->AboutAction()->trigger();
        QCOMPARE(answer.className, QStringLiteral("CAboutDlg"));
        QVERIFY(IsPutAway(window));
    }

private:
    std::unique_ptr<TempFolder> m_data;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<ScopedEnv> m_config;
    std::unique_ptr<CMainDlg> m_window;
};

QTEST_MAIN(WindowCommandsTest)
#include "WindowCommandsTest.moc"
