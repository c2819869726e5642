#pragma once

#include "ui/index/IndexLifecycle.h"
#include "ui/index/IndexRunner.h"
#include "ui/index/IndexSchedule.h"
#include "ui/index/SearchWorker.h"
#include "ui/Options.h"
#include "ui/OptionsDlg.h"
#include "ui/Settings.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class CCustomListCtrl;
class CCustomTabCtrl;
class CHotKey;
class CSystemTray;
class IndexingNotice;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolButton;

// The search window: a search box with its "Lumidex" button and the menu
// button, the category tabs, the results list and a one-pane status line.
// It searches the index when the user presses Enter in the box, clicks the
// button or changes the tab, and, when the options ask for it, as the user
// types; every search runs on the search worker's thread, so the window
// answers the user whatever a search waits for. It lives in the notification
// area: closing it hides it there, and the tray icon and the hot key (Super+J
// unless the options say otherwise) bring it back. Its IndexLifecycle keeps
// the index in use, rebuilding it when it is missing or as many days old as
// the options say, or when the user asks; the window shows what the
// lifecycle tells (status texts, notifications, the run menu, the notice
// over the list) and keeps none of its state. It reads the settings file
// when it starts, takes the options the Options dialog applies, and
// remembers its size, place and column widths there.
class CMainDlg : public QWidget {
    Q_OBJECT

public:
    // After this long without a change of the text, a search as the user
    // types starts.
    static constexpr int kAsYouTypeDelayMs = 30;

    explicit CMainDlg(QWidget* parent = nullptr);
    // The same window indexing the drives `drives` gives, on the schedule
    // `schedule` (tests point them at fixtures and a clock of their own).
    CMainDlg(IndexRunner::DriveListFactory drives, IndexSchedule schedule, QWidget* parent = nullptr);
    ~CMainDlg() override;

    // One search: the box's text in the selected tab's category, handed to
    // the search worker. The status line tells what is searched, then, once
    // the worker answers, how many files were found and how long the search
    // and the hand-over to the list took. A newer search overtakes an older
    // one still under way: only the newest one's answer shows.
    void RunSearch();

    // Enter, routed by the keyboard focus: in the search box it searches; in
    // the results list it opens the marked row, with Ctrl its folder, with
    // Shift its properties; anywhere else nothing. It never closes the window.
    void OnOK(Qt::KeyboardModifiers modifiers);
    // Escape and closing the window: it hides in the notification area,
    // keeping its text. With neither a tray nor the hot key to bring it back,
    // it is minimised instead.
    void OnCancel();
    // Back from the tray (its "Open", a double click, the hot key): shown,
    // in front, the search box focused with its whole text selected.
    void ShowFromTray();
    // From the desktop's own search ("more results" in the shell's
    // overview): shown as from the tray, `text` in the box, searched in all
    // files, as the desktop searched it.
    void SearchFor(const QString& text);
    // "Exit" and "&Close": ends the program once the user confirms.
    void OnExit();
    // Ends the program as "Exit" does, without asking (logout, a signal).
    void ExitWithoutAsking();
    // The Options dialog, over the window (or on its own while the window is
    // in the tray); brought forward when it is open already.
    void OnOptions();
    // Puts `wanted` into force (and the start at login) and writes it to the
    // settings file; a hot key another program holds is not taken, and the
    // old one kept. When what is indexed changed, asks over `asking` whether
    // to rebuild the index now.
    OptionsDlg::Applied ApplyOptions(const Options& wanted, bool startAtLogin, QWidget* asking);
    const Options& CurrentOptions() const { return m_options; }
    Settings& SettingsFile() { return m_settings; }
    // Keeps the window's size, place and column widths in the settings file.
    void SaveWindow();

    // The index refresh, kept by the lifecycle: the schedule's check, the
    // menu's "Start Now!" and "Stop", and what a run reports.
    void OnTimer() { m_lifecycle->Check(); }
    void OnRefreshStart() { m_lifecycle->StartRun(); }
    void OnRefreshStop() { m_lifecycle->StopRun(); }
    // "Pause" holds the run under way and becomes "Resume", which lets it go on.
    void OnRefreshPause() { m_lifecycle->TogglePause(); }
    void OnIndexProgress(const QString& text, int fileCount) { m_lifecycle->OnRunProgress(text, fileCount); }
    void OnIndexDone(const std::string& databasePath, int fileCount)
    {
        m_lifecycle->OnRunDone(databasePath, fileCount);
    }
    void OnIndexFailed(const QString& reason) { m_lifecycle->OnRunFailed(reason); }
    bool IsIndexing() const { return m_lifecycle->IsIndexing(); }

    QString StatusText() const;
    void SetStatusText(const QString& text);

    const QString& SearchText() const { return m_searchText; }
    // Keeps the index in use up to date from now on: its folders are
    // watched (home first) and what changes in them is applied to it, on a
    // thread of its own started after the window shows. Followed to every
    // index that replaces it; stopped when the window goes.
    // Unless the options turn it off.
    void StartLiveIndex() { m_lifecycle->StartLiveIndex(); }
    // The live index of the index in use, or null.
    const LiveIndex* Live() const { return m_lifecycle->Live(); }
    SearchWorker* Worker() const { return m_worker.get(); }
    IndexLifecycle* Lifecycle() const { return m_lifecycle.get(); }
    QLineEdit* SearchBox() const { return m_searchBox; }
    QPushButton* SearchButton() const { return m_searchButton; }
    QToolButton* MenuButton() const { return m_menuButton; }
    CCustomTabCtrl* Tabs() const { return m_tabs; }
    CCustomListCtrl* List() const { return m_list; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QLabel* StatusPane() const { return m_statusPane; }
    QMenu* Menu() const { return m_menu; }
    const QTimer& IndexTimer() const { return m_lifecycle->CheckTimer(); }
    const QTimer& TypingTimer() const { return m_typingTimer; }
    const IndexSchedule& Schedule() const { return m_lifecycle->Schedule(); }
    IndexingNotice* Notice() const { return m_notice; }
    OptionsDlg* OpenOptions() const { return m_optionsDlg; }
    CSystemTray* Tray() const { return m_tray; }
    CHotKey* HotKey() const { return m_hotKey; }

    // The commands of the menu under the menu button.
    QAction* ActionRefreshStart() const { return m_actionRefreshStart; }
    QAction* ActionRefreshPause() const { return m_actionRefreshPause; }
    QAction* ActionRefreshStop() const { return m_actionRefreshStop; }
    QAction* ActionOptions() const { return m_actionOptions; }
    QAction* ActionAbout() const { return m_actionAbout; }
    QAction* ActionClose() const { return m_actionClose; }

signals:
    // A search's answer has been shown (its list, or why there is none).
    void searchFinished();
    // The index check has judged the index (and started a run, or not).
    void indexChecked();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // Shows the menu under the menu button, its top-left corner at the
    // button's bottom-left one.
    void OnMenuButton();
    void OnAbout();

private:
    bool HasWayBack() const;
    QWidget* DialogParent();
    void ShowRunMenu(bool running, bool paused);
    void ShowNotice(const IndexNotice& notice);
    void OnSwapFailed(const QString& reason);
    void CreateControls();
    void CreateMenu();
    void ConnectLifecycle();
    void OnSearchAnswered(const SearchAnswer& answer);
    void OnSortRequested(const SortOrder& order);
    void OnSearchTextChanged(const QString& text);
    void LayOutStatusBar();
    // The options' parts that take effect without asking: the search's
    // defaults, the notifications, the schedule, what is indexed, the live
    // index, typing.
    void UseOptions(const Options& options);
    void AskToRebuild(QWidget* asking);
    void RestoreWindow();

    // First of all: the options decide how the parts below are made.
    Settings m_settings;
    Options m_options;
    QIcon m_mainIcon;
    // The search under way: its generation and when it was asked for.
    std::uint64_t m_searching = 0;
    bool m_searchPending = false; // asked for, not answered yet
    QElapsedTimer m_searchClock;
    QMenu* m_menu = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPane = nullptr;
    CCustomTabCtrl* m_tabs = nullptr;
    CCustomListCtrl* m_list = nullptr;
    QString m_searchText;
    QLineEdit* m_searchBox = nullptr;
    QPushButton* m_searchButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    // Restarted by each change of the text while searching as the user types.
    QTimer m_typingTimer;
    IndexingNotice* m_notice = nullptr;
    QPointer<OptionsDlg> m_optionsDlg;
    CSystemTray* m_tray = nullptr;
    CHotKey* m_hotKey = nullptr;
    // Gone first of all the window's parts, the lifecycle before the worker
    // it asks: a run still under way is stopped and waited for, and the
    // search under way cut short, so that nothing of them outlives the window.
    std::unique_ptr<SearchWorker> m_worker;
    std::unique_ptr<IndexLifecycle> m_lifecycle;

    QAction* m_actionRefreshStart = nullptr;
    QAction* m_actionRefreshPause = nullptr;
    QAction* m_actionRefreshStop = nullptr;
    QAction* m_actionOptions = nullptr;
    QAction* m_actionAbout = nullptr;
    QAction* m_actionClose = nullptr;
};
