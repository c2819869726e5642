#include "ui/MainDlg.h"

#include "index/DataLocations.h"
#include "index/InstallIndex.h"
#include "indexer/FileType.h"
#include "search/ImageRebuilder.h"
#include "index/IndexDatabase.h"
#include "search/Timing.h"
#include "ui/AboutDlg.h"
#include "ui/CustomListCtrl.h"
#include "ui/CustomTabCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/HotKey.h"
#include "ui/Icons.h"
#include "ui/SystemTray.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

#include <unistd.h>

#include <algorithm>

namespace {

// The window's size when it opens, in dialog units; it never gets smaller.
constexpr int kWidthDu = 328;
constexpr int kHeightDu = 229;
// The status pane leaves this many pixels of the window's width to the grip.
constexpr int kStatusPaneMargin = 100;
// After a failed swap, the schedule waits this long before its next run.
constexpr std::int64_t kSwapRetrySeconds = 24 * 60 * 60;

} // namespace

CMainDlg::CMainDlg(QWidget* parent)
    : CMainDlg([] { return MountTableDriveList(); }, IndexSchedule(), parent)
{
}

CMainDlg::CMainDlg(IndexRunner::DriveListFactory drives, IndexSchedule schedule, QWidget* parent)
    : QWidget(parent),
      m_mainIcon(LumidexIcon()),
      m_schedule(std::move(schedule)),
      m_tray(new CSystemTray(this)),
      m_hotKey(new CHotKey(this)),
      m_runner(std::make_unique<IndexRunner>(std::move(drives)))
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
    connect(m_hotKey, &CHotKey::activated, this, &CMainDlg::ShowFromTray);
    connect(m_tray, &CSystemTray::openRequested, this, &CMainDlg::ShowFromTray);
    connect(m_tray, &CSystemTray::aboutRequested, this, &CMainDlg::OnAbout);
    connect(m_tray, &CSystemTray::exitRequested, this, &CMainDlg::OnExit);
    m_tray->AddTrayIcon(m_mainIcon);
    connect(m_runner.get(), &IndexRunner::progress, this, &CMainDlg::OnIndexProgress);
    connect(m_runner.get(), &IndexRunner::done, this, &CMainDlg::OnIndexDone);
    connect(m_runner.get(), &IndexRunner::failed, this, &CMainDlg::OnIndexFailed);
    m_list->SetupList();
    OpenIndexAtStartup();
    SetStatusText(tr("Lumidex ready!"));
    m_searchBox->setFocus();
}

// The tray icon and the hot key go with their objects, children of the window.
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
    // Down in the search box goes on to the results.
    auto* toList = new QShortcut(QKeySequence(Qt::Key_Down), m_searchBox);
    toList->setContext(Qt::WidgetShortcut);
    connect(toList, &QShortcut::activated, m_list, [this] { m_list->setFocus(Qt::TabFocusReason); });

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

    connect(m_actionRefreshStart, &QAction::triggered, this, &CMainDlg::OnRefreshStart);
    connect(m_actionRefreshStop, &QAction::triggered, this, &CMainDlg::OnRefreshStop);
    connect(m_actionRefreshPause, &QAction::triggered, this, &CMainDlg::OnRefreshPause);
    connect(m_actionOptions, &QAction::triggered, this, &CMainDlg::OnOptions);
    connect(m_actionAbout, &QAction::triggered, this, &CMainDlg::OnAbout);
    connect(m_actionClose, &QAction::triggered, this, &CMainDlg::OnExit);
}

void CMainDlg::OpenIndexAtStartup()
{
    m_db = std::make_unique<IndexDatabase>();
    m_db->SetTimingsPath(GetTimingsPath());

    // Opening reads none of the table: the window shows at once, whatever
    // the index's size. One that cannot be searched is told at the first
    // search.
    std::string why;
    FollowIndex(why);

    connect(&m_indexTimer, &QTimer::timeout, this, &CMainDlg::OnTimer);
    m_indexTimer.start(m_schedule.FirstCheck());
}

// Every search goes to the index the path names at that moment: another copy
// of the program, lumidex-cli or this window's own swap may have renamed a new
// index over it since the search before. A missing index is not created here:
// the index check builds it.
bool CMainDlg::FollowIndex(std::string& why)
{
    why.clear();
    const std::string path = GetDatabasePath(false);
    const FileIdentity named = FileIdentity::OfPath(path);
    if (m_db->IsOpen() && named.IsSameFile(m_indexFile)) {
        m_indexFile = named; // its latest write time, for the index check
        UseRebuiltImage();
        FollowLiveIndex();
        return true;
    }
    StopImageRebuild();
    m_db->Close();
    m_indexFile = FileIdentity();
    if (!named.Exists() || !m_db->OpenIndex(path, why))
        return false;
    m_indexFile = named;
    if (!m_db->Image())
        StartImageRebuild();
    FollowLiveIndex();
    return true;
}

void CMainDlg::StartLiveIndex()
{
    m_liveWanted = true;
    // After start-up: the window shows first, and the watches are set up
    // on the live index's own thread.
    QTimer::singleShot(0, this, [this] { FollowLiveIndex(); });
}

void CMainDlg::FollowLiveIndex()
{
    if (!m_liveWanted || !m_db || !m_db->IsOpen())
        return;
    if (m_live && m_liveFile.IsSameFile(m_indexFile))
        return;
    m_live.reset(); // stopped and waited for
    std::string error;
    std::unique_ptr<FolderWatcher> watcher = OpenFolderWatcher(0, error);
    if (!watcher)
        return; // the rebuilds keep the index up to date, as they always have
    // A new index may have aged while its run walked the disk: every watched
    // folder is listed once, so that what changed meanwhile is found.
    m_live = std::make_unique<LiveIndex>(m_db->Path(), std::move(watcher), QDir::homePath().toStdString(), nullptr,
                                         LiveIndex::StartWith::Relisted);
    m_liveFile = m_indexFile;
    if (!m_live->Start())
        m_live.reset();
}

void CMainDlg::StartImageRebuild()
{
    auto rebuild = std::make_unique<ImageRebuilder>();
    if (rebuild->Start(m_db->Path()))
        m_imageRebuild = std::move(rebuild);
}

// A rebuilt image is taken at the first search after it is finished. One that
// failed is not tried again for the same index: its searches go through SQL.
void CMainDlg::UseRebuiltImage()
{
    std::erase_if(m_stoppedRebuilds, [](const auto& rebuild) { return rebuild->IsFinished(); });
    if (!m_imageRebuild || !m_imageRebuild->IsFinished())
        return;
    if (std::shared_ptr<const SearchImage> image = m_imageRebuild->Image())
        m_db->UseImage(std::move(image)); // refused unless it belongs to the index open
    m_imageRebuild.reset();
}

void CMainDlg::StopImageRebuild()
{
    if (!m_imageRebuild)
        return;
    m_imageRebuild->RequestStop();
    m_stoppedRebuilds.push_back(std::move(m_imageRebuild));
}

// The index judged is the one the window searches: missing, or one it cannot
// open (damaged, another program's), counts as stale. One another program has
// locked for the moment is not damaged.
void CMainDlg::OnTimer()
{
    m_indexTimer.stop();
    std::string why;
    const bool busy = !FollowIndex(why) && why == "database is locked";
    const bool swapFailedLately =
        m_swapFailedAt >= 0 && m_schedule.CurrentTime() - m_swapFailedAt < kSwapRetrySeconds;
    if (!IsIndexing() && !swapFailedLately && !busy && m_schedule.IsStale(m_indexFile))
        OnRefreshStart();
    m_indexTimer.start(m_schedule.CheckPeriod());
}

void CMainDlg::OnRefreshStart()
{
    if (IsIndexing())
        return;
    m_runner->Start();
    SetRunMenu(true);
    m_tray->ShowBalloon(tr("Lumidex started indexing your files.\n"
                           "This may take several minutes depending on your disk size."));
}

void CMainDlg::OnRefreshStop()
{
    m_runner->Stop();
    SetRunMenu(false);
    m_tray->ShowBalloon(tr("Lumidex stopped indexing your files at your request."));
}

void CMainDlg::OnRefreshPause()
{
    if (!IsIndexing())
        return;
    m_paused = !m_paused;
    m_runner->SetPaused(m_paused);
    m_actionRefreshPause->setText(m_paused ? tr("Resume") : tr("Pause"));
}

void CMainDlg::OnIndexProgress(const QString& text)
{
    SetStatusText(text);
}

// The run waits while this puts its new index in place. The swap is atomic:
// at every moment the index file is the old index or the whole new one, and
// when the swap fails the old one is opened again and keeps answering.
void CMainDlg::OnIndexDone(const std::string& databasePath, int fileCount)
{
    SetRunMenu(false);
    // No rebuild of the old index's image may finish over the new one's, and
    // no change be written into the old index meanwhile: the live index
    // starts again on the new one, which it lists once.
    m_live.reset();
    StopImageRebuild();
    m_stoppedRebuilds.clear();
    m_db->Close();
    m_indexFile = FileIdentity();
    const std::string target = GetDatabasePath(true);
    std::string error;
    if (!InstallIndex(databasePath, target.empty() ? GetDatabasePath(false) : target, error)) {
        unlink(databasePath.c_str());
        std::string why;
        FollowIndex(why);
        m_swapFailedAt = m_schedule.CurrentTime();
        QMessageBox box(QMessageBox::Critical, tr("Lumidex"),
                        tr("Error updating database:\n\n%1").arg(QString::fromStdString(error)), QMessageBox::Ok,
                        DialogParent());
        box.exec();
        return;
    }
    m_swapFailedAt = -1;
    std::string why;
    FollowIndex(why);
    const QString text = tr("Lumidex completed indexing. %1 files found.").arg(fileCount);
    SetStatusText(text);
    m_tray->ShowBalloon(text);
}

void CMainDlg::OnIndexFailed(const QString& reason)
{
    SetRunMenu(false);
    const QString text = tr("Lumidex could not index your files. %1.").arg(reason);
    SetStatusText(text);
    m_tray->ShowBalloon(text);
}

// While a run is under way only "Stop" and "Pause" make sense. Every run
// starts unpaused.
void CMainDlg::SetRunMenu(bool running)
{
    m_paused = false;
    m_actionRefreshPause->setText(tr("Pause"));
    m_actionRefreshStart->setEnabled(!running);
    m_actionRefreshPause->setEnabled(running);
    m_actionRefreshStop->setEnabled(running);
}

void CMainDlg::RunSearch()
{
    TimingTable timings;
    const int category = SearchCategoryOfTab(m_tabs->currentIndex());
    m_searchText = m_searchBox->text();
    SetStatusText(tr("Searching '%1'").arg(m_searchText));

    std::string why;
    if (!FollowIndex(why)) {
        ShowSearchFailure(why.empty() ? tr("Lumidex is building its index. Search again when it is done.")
                                      : tr("Lumidex could not search the index: %1.").arg(QString::fromStdString(why)));
        return;
    }

    // Timed around the query and the hand-over to the list, not the texts.
    StartTimer(timings, 0);
    std::unique_ptr<ResultList> results = m_db->Query(m_searchText.toStdString(), category);
    if (!results) {
        ShowSearchFailure(tr("Lumidex could not search the index: %1.").arg(QString::fromStdString(m_db->LastError())));
        return;
    }
    const std::size_t count = results->size();
    m_list->SetResults(std::move(results));
    StopTimer(timings, 0);

    const double seconds = timings[0].elapsed / 1000.0;
    SetStatusText(tr("Found %1 files in %2 seconds.")
                      .arg(static_cast<qulonglong>(count))
                      .arg(seconds, 0, 'f', 2));
}

// A search that could not run shows nothing, rather than the results of an
// earlier one as if they were its own.
void CMainDlg::ShowSearchFailure(const QString& text)
{
    m_list->SetResults(std::make_unique<ResultList>());
    SetStatusText(text);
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
    if (HasWayBack())
        hide();
    else
        showMinimized();
}

bool CMainDlg::HasWayBack() const
{
    return CSystemTray::IsTrayAvailable() || m_hotKey->IsRegistered();
}

void CMainDlg::ShowFromTray()
{
    if (!isVisible() || isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
    raise();
    activateWindow();
    m_searchBox->setFocus(Qt::OtherFocusReason);
    m_searchBox->selectAll();
}

void CMainDlg::OnExit()
{
    QMessageBox box(QMessageBox::Question, tr("Lumidex"), tr("Are you sure you want to exit?"),
                    QMessageBox::Yes | QMessageBox::No, DialogParent());
    if (box.exec() != QMessageBox::Yes)
        return;
    ExitWithoutAsking();
}

void CMainDlg::ExitWithoutAsking()
{
    m_searchText = m_searchBox->text();
    // exit(), not quit(): quit() first asks every window to close, and this
    // one only hides when asked.
    QCoreApplication::exit(0);
}

void CMainDlg::OnOptions()
{
    QMessageBox box(QMessageBox::Warning, tr("Lumidex"), tr("There are no options yet! Come back soon.. :)"),
                    QMessageBox::Ok, DialogParent());
    box.exec();
}

// A box over the window while it is shown; on its own while the window is in
// the tray, which it leaves there.
QWidget* CMainDlg::DialogParent()
{
    return isVisible() && !isMinimized() ? this : nullptr;
}

void CMainDlg::OnMenuButton()
{
    m_menu->popup(m_menuButton->mapToGlobal(QPoint(0, m_menuButton->height())));
}

void CMainDlg::OnAbout()
{
    CAboutDlg about(DialogParent());
    if (m_live)
        about.SetWatchText(CAboutDlg::WatchTextOf(m_live->WatchedFolders(), m_live->IsWatching()));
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
    // The close button, Alt+F4 and the window menu hide the window; only
    // "Exit" and "&Close" end the program.
    event->ignore();
    OnCancel();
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
