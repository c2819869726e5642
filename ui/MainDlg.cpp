#include "ui/MainDlg.h"

#include "app/DataLocations.h"
#include "indexer/FileType.h"
#include "store/IndexDatabase.h"
#include "store/Timing.h"
#include "ui/AboutDlg.h"
#include "ui/CustomListCtrl.h"
#include "ui/CustomTabCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/Icons.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// The window's size when it opens, in dialog units; it never gets smaller.
constexpr int kWidthDu = 328;
constexpr int kHeightDu = 229;
// The status pane leaves this many pixels of the window's width to the grip.
constexpr int kStatusPaneMargin = 100;

} // namespace

CMainDlg::CMainDlg(QWidget* parent) : QWidget(parent), m_mainIcon(LumidexIcon())
{
    setWindowTitle(tr("Lumidex"));
    setWindowIcon(m_mainIcon);
    // A window to resize and minimise, but not to maximise: a search tool
    // that fills the screen hides what the user is working on.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    CreateControls();
    CreateMenu();

    // It opens centred at its designed size every time, and that size is
    // also its minimum.
    const QSize start = DialogUnits(font()).Size(kWidthDu, kHeightDu);
    resize(start);
    setMinimumSize(start);
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    layout()->activate(); // the list's width is known before it is set up
    LayOutStatusBar();

    connect(m_tabs, &QTabBar::currentChanged, this, &CMainDlg::RunSearch);
    m_list->SetupList();
    OpenIndexAtStartup();
    SetStatusText(tr("Lumidex ready!"));
    m_searchBox->setFocus();
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::CreateControls()
{
    const DialogUnits du(font());

    m_searchBox = new QLineEdit(this);
    connect(m_searchBox, &QLineEdit::textChanged, this, &CMainDlg::OnSearchTextChanged);

    m_searchButton = new QPushButton(tr("Lumidex"), this);
    m_searchButton->setAutoDefault(false);
    m_searchButton->setFixedSize(du.Size(50, 16));
    connect(m_searchButton, &QPushButton::clicked, this, &CMainDlg::RunSearch);

    m_menuButton = new QToolButton(this);
    m_menuButton->setAutoRaise(true); // flat; the icon lights up under the pointer
    m_menuButton->setIcon(MenuButtonIcon());
    m_menuButton->setIconSize(QSize(16, 16));
    m_menuButton->setFixedSize(du.Size(22, 16));
    m_menuButton->setToolTip(tr("Menu"));
    connect(m_menuButton, &QToolButton::clicked, this, &CMainDlg::OnMenuButton);

    // The strip keeps its designed width however wide the window grows. It
    // takes no keyboard focus, so a click on a tab leaves the focus where the
    // user was typing.
    m_tabs = new CCustomTabCtrl(this);
    m_tabs->setFixedWidth(du.X(kWidthDu));
    m_tabs->setFocusPolicy(Qt::NoFocus);
    for (const QString& text : {tr("All Files"), tr("Documents"), tr("Programs"), tr("Images"), tr("Music"),
                                tr("Archives")})
        m_tabs->addTab(text);

    m_list = new CCustomListCtrl(this);
    connect(m_list, &CCustomListCtrl::DoubleClicked, m_list, &CCustomListCtrl::OnOpen);

    m_statusBar = new QStatusBar(this);
    m_statusBar->setSizeGripEnabled(true);
    m_statusPane = new QLabel(m_statusBar);
    m_statusPane->setTextFormat(Qt::PlainText);
    m_statusBar->addWidget(m_statusPane);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(du.X(7), du.Y(7), du.X(5), du.Y(5));
    top->setSpacing(0);
    top->addWidget(m_searchBox, 1, Qt::AlignVCenter);
    top->addSpacing(du.X(7));
    top->addWidget(m_searchButton);
    top->addSpacing(du.X(3));
    top->addWidget(m_menuButton);

    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addLayout(top);
    window->addWidget(m_tabs, 0, Qt::AlignLeft);
    window->addWidget(m_list, 1);
    window->addWidget(m_statusBar);

    setTabOrder(m_searchBox, m_list);
    setTabOrder(m_list, m_searchButton);
    setTabOrder(m_searchButton, m_menuButton);
}

void CMainDlg::CreateMenu()
{
    m_menu = new QMenu(tr("&File"), this);
    QMenu* refresh = m_menu->addMenu(tr("Refresh Index"));
    m_actionRefreshStart = refresh->addAction(tr("Start Now!"));
    m_actionRefreshPause = refresh->addAction(tr("Pause"));
    m_actionRefreshStop = refresh->addAction(tr("Stop"));
    m_actionOptions = m_menu->addAction(tr("&Options"));
    m_menu->addSeparator();
    m_actionAbout = m_menu->addAction(tr("&About"));
    m_actionClose = m_menu->addAction(tr("&Close"));

    connect(m_actionAbout, &QAction::triggered, this, &CMainDlg::OnAbout);
}

void CMainDlg::OpenIndexAtStartup()
{
    m_db = std::make_unique<IndexDatabase>();
    m_db->SetTimingsPath(GetTimingsPath());

    // A missing index is not created here: the first index check builds it.
    const std::string path = GetDatabasePath(false);
    std::error_code error;
    if (!path.empty() && std::filesystem::exists(path, error)) {
        m_db->Open(path);
        // Reads every row once, so the first real search finds the table in
        // the page cache.
        m_db->Query(std::string(), 0);
    }

    connect(&m_indexTimer, &QTimer::timeout, this, &CMainDlg::OnTimer);
    m_indexTimer.start(kFirstIndexCheckMs);
}

void CMainDlg::OnTimer()
{
}

void CMainDlg::RunSearch()
{
    TimingTable timings;
    const int category = SearchCategoryOfTab(m_tabs->currentIndex());
    m_searchText = m_searchBox->text();
    SetStatusText(tr("Searching '%1'").arg(m_searchText));

    // Timed around the query and the hand-over to the list, not the texts.
    StartTimer(timings, 0);
    std::unique_ptr<ResultList> results = m_db->Query(m_searchText.toStdString(), category);
    const std::size_t count = results ? results->size() : 0;
    if (results)
        m_list->SetResults(std::move(results));
    StopTimer(timings, 0);

    const double seconds = timings[0].elapsed / 1000.0;
    SetStatusText(tr("Found %1 files in %2 seconds.")
                      .arg(static_cast<qulonglong>(count))
                      .arg(seconds, 0, 'f', 2));
}

void CMainDlg::OnSearchTextChanged(const QString& text)
{
    m_searchText = text;
}

void CMainDlg::OnOK(Qt::KeyboardModifiers modifiers)
{
    const QWidget* focus = focusWidget();
    if (focus == m_searchBox) {
        RunSearch();
        return;
    }
    if (!focus || (focus != m_list && !m_list->isAncestorOf(focus)))
        return;
    if (modifiers & Qt::ControlModifier)
        m_list->OnOpenFolder();
    else if (modifiers & Qt::ShiftModifier)
        m_list->OnProperties();
    else
        m_list->OnOpen();
}

void CMainDlg::OnCancel()
{
}

void CMainDlg::OnMenuButton()
{
    m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void CMainDlg::OnAbout()
{
    CAboutDlg about(this);
    about.exec();
}

QString CMainDlg::StatusText() const
{
    return m_statusPane->text();
}

void CMainDlg::SetStatusText(const QString& text)
{
    m_statusPane->setText(text);
    m_statusPane->repaint(); // a long search must not leave the old text up
}

void CMainDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter and Escape reach the window when the focused control has no use
    // for them, as in a dialog.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnOK(event->modifiers());
        event->accept();
        return;
    case Qt::Key_Escape:
        OnCancel();
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void CMainDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
}

void CMainDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    LayOutStatusBar();
}

void CMainDlg::LayOutStatusBar()
{
    m_statusPane->setFixedWidth(std::max(0, width() - kStatusPaneMargin));
}
