#include "ui/MainDlg.h"

#include "index/DataLocations.h"
#include "index/SettingsKeys.h"
#include "indexer/FileType.h"
#include "ui/AboutDlg.h"
#include "ui/Autostart.h"
#include "ui/CustomListCtrl.h"
#include "ui/CustomTabCtrl.h"
#include "ui/DialogUnits.h"
#include "ui/Icons.h"
#include "ui/IndexingNotice.h"
#include "ui/ResultListModel.h"
#include "ui/tray/HotKey.h"
#include "ui/tray/SystemTray.h"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>

namespace {

// The window's size when it opens, in dialog units; it never gets smaller.
constexpr int kWidthDu = 328;
constexpr int kHeightDu = 229;
// The status pane leaves this many pixels of the window's width to the grip.
constexpr int kStatusPaneMargin = 100;

} // namespace

CMainDlg::CMainDlg(QWidget* parent)
    : CMainDlg([] { return MountTableDriveList(); }, IndexSchedule(), parent)
{
}

CMainDlg::CMainDlg(IndexRunner::DriveListFactory drives, IndexSchedule schedule, QWidget* parent)
    : QWidget(parent),
      m_options(m_settings.Load()),
      m_mainIcon(LumidexIcon()),
      m_tray(new CSystemTray(this)),
      m_hotKey(new CHotKey(QKeySequence::fromString(m_options.hotKey, QKeySequence::PortableText), this)),
      m_worker(std::make_unique<SearchWorker>(GetDatabasePath(false), GetTimingsPath())),
      m_lifecycle(std::make_unique<IndexLifecycle>(GetDatabasePath(false), std::move(drives), std::move(schedule),
                                                   *m_worker))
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

    RestoreWindow();

    m_typingTimer.setSingleShot(true);
    m_typingTimer.setInterval(kAsYouTypeDelayMs);
    connect(&m_typingTimer, &QTimer::timeout, this, &CMainDlg::RunSearch);
    connect(m_tabs, &QTabBar::currentChanged, this, &CMainDlg::RunSearch);
    connect(m_hotKey, &CHotKey::activated, this, &CMainDlg::ShowFromTray);
    connect(m_tray, &CSystemTray::openRequested, this, &CMainDlg::ShowFromTray);
    connect(m_tray, &CSystemTray::optionsRequested, this, &CMainDlg::OnOptions);
    connect(m_tray, &CSystemTray::aboutRequested, this, &CMainDlg::OnAbout);
    connect(m_tray, &CSystemTray::exitRequested, this, &CMainDlg::OnExit);
    m_tray->AddTrayIcon(m_mainIcon);
    connect(m_worker.get(), &SearchWorker::answered, this, &CMainDlg::OnSearchAnswered);
    connect(m_list, &CCustomListCtrl::sortRequested, this, &CMainDlg::OnSortRequested);
    connect(m_list, &CCustomListCtrl::actionFailed, this, &CMainDlg::SetStatusText);
    m_list->SetupList();
    QVariantMap choices;
    for (const char* key : {settings_keys::kColumns, settings_keys::kSortColumn, settings_keys::kSortOrder})
        choices.insert(QLatin1String(key), m_settings.WindowValue(QLatin1String(key)));
    m_list->RestoreChoices(choices);
    // The widths the user left, the last column filling what is left over; a
    // column hidden then (kept as 0) comes back at its first width.
    const QList<int> widths = m_settings.ColumnWidths();
    for (int column = 0; column < widths.size() && column + 1 < m_list->horizontalHeader()->count(); ++column)
        if (widths[column] > 0)
            m_list->horizontalHeader()->resizeSection(column, widths[column]);
    connect(m_list, &CCustomListCtrl::choicesChanged, this,
            [this] { m_settings.SetWindowValues(m_list->Choices()); });
    m_notice = new IndexingNotice(m_list->viewport());
    ConnectLifecycle();
    UseOptions(m_options);
    // The index is opened on the worker, reading none of the table: the
    // window shows at once. One that cannot be searched is told at the first
    // search.
    m_lifecycle->Start();
    // What the settings file could not give is told once, here.
    const QStringList& problems = m_settings.Problems();
    for (const QString& problem : problems)
        qWarning("Lumidex: settings: %s", qUtf8Printable(problem));
    if (problems.isEmpty())
        SetStatusText(tr("Lumidex ready!"));
    else if (problems.size() == 1)
        SetStatusText(tr("Settings: %1").arg(problems.front()));
    else
        SetStatusText(tr("Settings: %1 (and %2 more)").arg(problems.front()).arg(problems.size() - 1));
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
    ShowRunMenu(false, false);
}

// What the lifecycle tells is shown as it comes.
void CMainDlg::ConnectLifecycle()
{
    IndexLifecycle* lifecycle = m_lifecycle.get();
    connect(lifecycle, &IndexLifecycle::statusChanged, this, &CMainDlg::SetStatusText);
    connect(lifecycle, &IndexLifecycle::notified, m_tray, &CSystemTray::ShowBalloon);
    connect(lifecycle, &IndexLifecycle::runStateChanged, this, &CMainDlg::ShowRunMenu);
    connect(lifecycle, &IndexLifecycle::noticeChanged, this, &CMainDlg::ShowNotice);
    connect(lifecycle, &IndexLifecycle::swapFailed, this, &CMainDlg::OnSwapFailed);
    connect(lifecycle, &IndexLifecycle::checked, this, &CMainDlg::indexChecked);
}

void CMainDlg::UseOptions(const Options& options)
{
    m_options = options;
    m_worker->SetMatchDefaults(options.matchCase, options.matchPath);
    m_tray->SetNotificationsShown(options.notifications);
    m_lifecycle->SetStaleDays(options.rebuildDays);
    m_lifecycle->SetScope(options.scope);
    m_lifecycle->SetLiveIndexAllowed(options.live);
    if (!options.asYouType)
        m_typingTimer.stop();
}

void CMainDlg::ShowNotice(const IndexNotice& notice)
{
    if (!notice.shown)
        m_notice->hide();
    else if (notice.building)
        m_notice->ShowBuilding(notice.found);
    else
        m_notice->ShowWaiting(notice.failure);
}

void CMainDlg::RestoreWindow()
{
    const std::optional<QSize> size = m_settings.WindowSize();
    if (size)
        resize(size->expandedTo(minimumSize()));
    const std::optional<QPoint> position = m_settings.WindowPosition();
    if (!position)
        return;
    // Where the window was, unless no screen shows enough of it now (a
    // screen unplugged since): then in the middle of the main one.
    const QRect placed(*position, this->size());
    const QList<QScreen*> screens = QGuiApplication::screens();
    const bool seen = std::any_of(screens.begin(), screens.end(), [&](const QScreen* screen) {
        const QRect shown = screen->availableGeometry().intersected(placed);
        return shown.width() >= std::min(placed.width(), 100) && shown.height() >= std::min(placed.height(), 50);
    });
    if (seen)
        move(*position);
    else if (const QScreen* primary = QGuiApplication::primaryScreen())
        move(primary->availableGeometry().center() - rect().center());
}

void CMainDlg::SaveWindow()
{
    QStringList widths;
    const QHeaderView* columns = m_list->horizontalHeader();
    for (int column = 0; column < columns->count(); ++column)
        widths << QString::number(columns->sectionSize(column));
    m_settings.SetWindowValues({{QLatin1String(settings_keys::kWindowSize), size()},
                                {QLatin1String(settings_keys::kWindowPosition), pos()},
                                {QLatin1String(settings_keys::kColumnWidths), widths}});
}

// The run waits while the box is up: the old index keeps answering.
void CMainDlg::OnSwapFailed(const QString& reason)
{
    QMessageBox box(QMessageBox::Critical, tr("Lumidex"), tr("Error updating database:\n\n%1").arg(reason),
                    QMessageBox::Ok, DialogParent());
    box.exec();
}

// While a run is under way only "Stop" and "Pause" make sense; a held run
// offers "Resume".
void CMainDlg::ShowRunMenu(bool running, bool paused)
{
    m_actionRefreshPause->setText(paused ? tr("Resume") : tr("Pause"));
    m_actionRefreshStart->setEnabled(!running);
    m_actionRefreshPause->setEnabled(running);
    m_actionRefreshStop->setEnabled(running);
}

void CMainDlg::RunSearch()
{
    m_typingTimer.stop(); // a search asked for now takes the place of one typing would start
    const int category = SearchCategoryOfTab(m_tabs->currentIndex());
    m_searchText = m_searchBox->text();
    SetStatusText(tr("Searching '%1'").arg(m_searchText));
    // Timed from here to the list's hand-over, not the texts.
    m_searchClock.start();
    m_searchPending = true;
    m_searching = m_worker->Search(m_searchText, category, m_list->Order());
}

// The rows shown, in the order the user asked for: sorted on the worker, not
// searched again. A search under way takes the new order with it instead.
void CMainDlg::OnSortRequested(const SortOrder& order)
{
    if (m_searchPending) {
        RunSearch();
        return;
    }
    if (const std::shared_ptr<const ResultList>& shown = m_list->Model()->Owner())
        m_searching = m_worker->Sort(shown, order);
}

void CMainDlg::OnSearchAnswered(const SearchAnswer& answer)
{
    if (answer.generation != m_searching)
        return; // overtaken by a newer search
    m_searchPending = false;
    if (answer.sortOnly) {
        m_list->SetResults(answer.results);
        emit searchFinished();
        return;
    }
    if (!answer.results && answer.code == ErrorCode::BadQuery) {
        // What the text asks cannot be read: it says which term and what it
        // expects, and the list keeps what it showed.
        SetStatusText(answer.reason);
        emit searchFinished();
        return;
    }
    if (!answer.results) {
        SetStatusText(answer.code == ErrorCode::NotFound
                          ? m_lifecycle->WithoutIndexText()
                          : tr("Lumidex could not search the index: %1.").arg(answer.reason));
        emit searchFinished();
        return;
    }
    const std::size_t count = answer.results->size();
    m_list->SetResults(answer.results);
    const double seconds = static_cast<double>(m_searchClock.elapsed()) / 1000.0;
    SetStatusText(tr("Found %1 files in %2 seconds.").arg(static_cast<qulonglong>(count)).arg(seconds, 0, 'f', 2));
    emit searchFinished();
}

void CMainDlg::OnSearchTextChanged(const QString& text)
{
    m_searchText = text;
    // Each change starts the wait again: the search starts once the text
    // has rested, and the newest one wins.
    if (m_options.asYouType)
        m_typingTimer.start();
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
    SaveWindow();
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

void CMainDlg::SearchFor(const QString& text)
{
    m_searchBox->setText(text);
    ShowFromTray();
    if (m_tabs->currentIndex() != 0)
        m_tabs->setCurrentIndex(0); // which searches
    else
        RunSearch();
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
    SaveWindow();
    // exit(), not quit(): quit() first asks every window to close, and this
    // one only hides when asked.
    QCoreApplication::exit(0);
}

void CMainDlg::OnOptions()
{
    if (m_optionsDlg) {
        m_optionsDlg->raise();
        m_optionsDlg->activateWindow();
        return;
    }
    OptionsDlg dialog(m_options, Autostart().IsEnabled(),
                      [this](const Options& wanted, bool startAtLogin, QWidget* asking) {
                          return ApplyOptions(wanted, startAtLogin, asking);
                      },
                      DialogParent());
    m_optionsDlg = &dialog;
    dialog.exec();
}

OptionsDlg::Applied CMainDlg::ApplyOptions(const Options& wanted, bool startAtLogin, QWidget* asking)
{
    OptionsDlg::Applied applied;
    applied.options = wanted;
    QStringList problems;
    if (wanted.hotKey != m_options.hotKey) {
        const QKeySequence key = QKeySequence::fromString(wanted.hotKey, QKeySequence::PortableText);
        if (Status taken = m_hotKey->SetKey(key); !taken) {
            applied.options.hotKey = m_options.hotKey;
            const QString old = m_options.hotKey.isEmpty()
                                    ? tr("There stays no hot key.")
                                    : tr("The hot key stays %1.").arg(m_hotKey->Key().toString(QKeySequence::NativeText));
            applied.hotKeyProblem = QString::fromStdString(taken.Reason()) + QLatin1Char(' ') + old;
        }
    }
    Autostart autostart;
    applied.startAtLogin = autostart.IsEnabled();
    if (startAtLogin != applied.startAtLogin) {
        if (Status set = autostart.SetEnabled(startAtLogin, QCoreApplication::applicationFilePath()); !set)
            problems << QString::fromStdString(set.Reason());
        applied.startAtLogin = autostart.IsEnabled();
    }
    if (Status saved = m_settings.Save(applied.options); !saved)
        problems << QString::fromStdString(saved.Reason());
    const bool scopeChanged = !(applied.options.scope == m_options.scope);
    UseOptions(applied.options);
    applied.problem = problems.join(QLatin1Char('\n'));
    if (scopeChanged)
        AskToRebuild(asking);
    return applied;
}

// What the index holds changes at its next rebuild, which may be days away.
void CMainDlg::AskToRebuild(QWidget* asking)
{
    QMessageBox box(QMessageBox::Question, tr("Lumidex"),
                    tr("What Lumidex indexes has changed. Rebuild the index now?"),
                    QMessageBox::Yes | QMessageBox::No, asking ? asking : DialogParent());
    box.setDefaultButton(QMessageBox::Yes);
    if (box.exec() != QMessageBox::Yes)
        return;
    m_lifecycle->StartRunAgain();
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
    if (const LiveIndex* live = m_lifecycle->Live())
        about.SetWatchText(CAboutDlg::WatchTextOf(live->WatchedFolders(), live->SweptFolders(),
                                                  QString::fromLatin1(live->LimitSetting()), live->IsWatching()));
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
