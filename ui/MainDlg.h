#pragma once

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <memory>

class CCustomListCtrl;
class CCustomTabCtrl;
class IndexDatabase;
class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QToolButton;

// The search window: a search box with its "Lumidex" button and the menu
// button, the category tabs, the results list and a one-pane status line.
// It owns the index database for the life of the program and searches it when
// the user presses Enter in the box, clicks the button or changes the tab,
// never while typing.
class CMainDlg : public QWidget {
    Q_OBJECT

public:
    // The index timer's first check, after start-up.
    static constexpr int kFirstIndexCheckMs = 10000;

    explicit CMainDlg(QWidget* parent = nullptr);
    ~CMainDlg() override;

    // One search: the box's text in the selected tab's category. The status
    // line tells what is searched, then how many files were found and how
    // long the search and the hand-over to the list took.
    void RunSearch();

    // Enter, routed by the keyboard focus: in the search box it searches; in
    // the results list it opens the marked row, with Ctrl its folder, with
    // Shift its properties; anywhere else nothing. It never closes the window.
    void OnOK(Qt::KeyboardModifiers modifiers);
    // Escape. The window stays as it is: it must never end the program.
    void OnCancel();

    QString StatusText() const;
    void SetStatusText(const QString& text);

    const QString& SearchText() const { return m_searchText; }
    IndexDatabase* Database() const { return m_db.get(); }
    QLineEdit* SearchBox() const { return m_searchBox; }
    QPushButton* SearchButton() const { return m_searchButton; }
    QToolButton* MenuButton() const { return m_menuButton; }
    CCustomTabCtrl* Tabs() const { return m_tabs; }
    CCustomListCtrl* List() const { return m_list; }
    QStatusBar* StatusBar() const { return m_statusBar; }
    QLabel* StatusPane() const { return m_statusPane; }
    QMenu* Menu() const { return m_menu; }
    const QTimer& IndexTimer() const { return m_indexTimer; }

    // The commands of the menu under the menu button.
    QAction* ActionRefreshStart() const { return m_actionRefreshStart; }
    QAction* ActionRefreshPause() const { return m_actionRefreshPause; }
    QAction* ActionRefreshStop() const { return m_actionRefreshStop; }
    QAction* ActionOptions() const { return m_actionOptions; }
    QAction* ActionAbout() const { return m_actionAbout; }
    QAction* ActionClose() const { return m_actionClose; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    // The index check, every time the index timer fires.
    void OnTimer();
    // Shows the menu under the menu button, its top-left corner at the
    // button's bottom-left one.
    void OnMenuButton();
    void OnAbout();

private:
    void CreateControls();
    void CreateMenu();
    void OpenIndexAtStartup();
    void OnSearchTextChanged(const QString& text);
    void LayOutStatusBar();

    QIcon m_mainIcon;
    std::unique_ptr<IndexDatabase> m_db;
    QMenu* m_menu = nullptr;
    QStatusBar* m_statusBar = nullptr;
    QLabel* m_statusPane = nullptr;
    CCustomTabCtrl* m_tabs = nullptr;
    CCustomListCtrl* m_list = nullptr;
    QString m_searchText;
    QLineEdit* m_searchBox = nullptr;
    QPushButton* m_searchButton = nullptr;
    QToolButton* m_menuButton = nullptr;
    // IDT_INDEX_CHECK: first armed at start-up, served by OnTimer.
    QTimer m_indexTimer;

    QAction* m_actionRefreshStart = nullptr;
    QAction* m_actionRefreshPause = nullptr;
    QAction* m_actionRefreshStop = nullptr;
    QAction* m_actionOptions = nullptr;
    QAction* m_actionAbout = nullptr;
    QAction* m_actionClose = nullptr;
};
