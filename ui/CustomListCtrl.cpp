#include "ui/CustomListCtrl.h"

#include "index/SettingsKeys.h"
#include "indexer/FileType.h"
#include "platform/Paths.h"
#include "ui/files/FileActions.h"
#include "ui/files/FileManager.h"
#include "ui/files/PathsMimeData.h"
#include "ui/files/PropertiesDlg.h"
#include "ui/HighlightDelegate.h"
#include "ui/ResultListModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

// Type icons come from the desktop's icon theme. A session that names no
// theme of its own (a bare X server, a minimal window manager, no display at
// all) would find none, so it gets the one installed with the program, looked
// for in the usual data folders.
void UseInstalledIconTheme()
{
    static const bool done = [] {
        const QString installed = QStringLiteral("Adwaita");
        const QString hicolor = QStringLiteral("hicolor");
        const bool named = !QIcon::themeName().isEmpty() && QIcon::themeName() != hicolor;
        if (!named) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
                                                                   QStringLiteral("icons"),
                                                                   QStandardPaths::LocateDirectory))
                if (!paths.contains(folder))
                    paths << folder;
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(installed);
        }
        if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == hicolor)
            QIcon::setFallbackThemeName(installed);
        return true;
    }();
    (void)done;
}

// The icon of the MIME type a name suggests, found from the name alone: the
// file may be gone, on a sleeping disk or unreadable, and must not be touched.
QIcon TypeIconOf(const std::string& path)
{
    static const QMimeDatabase mimeTypes;
    const QMimeType type = mimeTypes.mimeTypeForFile(
        QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
}

// The first icons drawn would otherwise pay for reading the MIME database
// and the icon theme's index: done once, a moment after the list is made,
// when the window has shown and waits for the user, so that the first
// results show as fast as the others.
constexpr int kLoadIconSourcesDelayMs = 250;

void LoadIconSources()
{
    static bool loaded = false;
    if (std::exchange(loaded, true))
        return;
    TypeIconOf("a.txt");
    QIcon::fromTheme(QStringLiteral("folder")).pixmap(16);
}

} // namespace

CCustomListCtrl::CCustomListCtrl(QWidget* parent)
    : QTableView(parent),
      m_model(new ResultListModel([this](const ResultItem& record) { return IconAt(GetIconIndex(record)); }, this)),
      m_iconCache(1013),
      m_popup(new QMenu(this)),
      m_actionOpen(m_popup->addAction(tr("Open"))),
      m_actionOpenFolder(m_popup->addAction(tr("Open Folder"))),
      m_actionCopyPath(m_popup->addAction(tr("Copy Path"))),
      m_headerMenu(new QMenu(this))
{
    UseInstalledIconTheme();
    QTimer::singleShot(kLoadIconSourcesDelayMs, this, &LoadIconSources);

    // Shown in the menu; the key itself is taken in keyPressEvent, before the
    // view's own copy of one cell's text.
    m_actionCopyPath->setShortcut(QKeySequence::Copy);
    m_popup->addSeparator();
    m_actionProperties = m_popup->addAction(tr("Properties"));
    connect(m_actionOpen, &QAction::triggered, this, &CCustomListCtrl::OnOpen);
    connect(m_actionOpenFolder, &QAction::triggered, this, &CCustomListCtrl::OnOpenFolder);
    connect(m_actionProperties, &QAction::triggered, this, &CCustomListCtrl::OnProperties);
    connect(m_actionCopyPath, &QAction::triggered, this, &CCustomListCtrl::OnCopyPaths);

    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setTabKeyNavigation(false); // Tab leaves the list, as in any form
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setIconSize(QSize(16, 16));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows drag out to other programs as files; nothing drops in.
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);

    // Every row has the same height and no row header, so the view never
    // measures rows: a million of them cost no more than ten.
    QHeaderView* rows = verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(std::max(fontMetrics().height(), iconSize().height()) + 4);

    QHeaderView* columns = horizontalHeader();
    columns->setSectionsClickable(true);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setSectionResizeMode(QHeaderView::Interactive);
    connect(columns, &QHeaderView::sectionClicked, this, &CCustomListCtrl::OnHeaderClicked);

    // The header's menu shows or hides every column but Name.
    columns->setContextMenuPolicy(Qt::CustomContextMenu);
    for (const int column : {ResultListModel::kModified, ResultListModel::kSize, ResultListModel::kFolder}) {
        QAction* action = m_headerMenu->addAction(
            m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
        action->setCheckable(true);
        action->setData(column);
        connect(action, &QAction::toggled, this, [this, column](bool shown) { ShowColumn(column, shown); });
    }
    connect(columns, &QWidget::customContextMenuRequested, this,
            [this, columns](const QPoint& at) { m_headerMenu->popup(columns->mapToGlobal(at)); });
}

CCustomListCtrl::~CCustomListCtrl() = default;

bool CCustomListCtrl::SetupList()
{
    if (m_columnsSet)
        return true;
    m_columnsSet = true;

    // The widths share out the list's width at set-up: two sixths for the
    // name, three for the folder, the rest for the size.
    const int a = contentsRect().width() / 6;
    setModel(m_model);
    // What the search's words matched shows in bold.
    setItemDelegateForColumn(ResultListModel::kName, new HighlightDelegate(this));
    QHeaderView* columns = horizontalHeader();
    columns->resizeSection(ResultListModel::kName, 2 * a);
    columns->resizeSection(ResultListModel::kFolder, 3 * a);
    columns->resizeSection(ResultListModel::kSize, std::max(a - 20, columns->minimumSectionSize()));
    columns->resizeSection(ResultListModel::kModified,
                           fontMetrics().horizontalAdvance(FormatModified(133000000000000000) + QStringLiteral("  ")) + 8);
    RestoreChoices({}); // the columns of a first start
    return true;
}

namespace {

// Where the settings file keeps what the user chose of the list.
const QString kColumnsKey = QLatin1String(settings_keys::kColumns);
const QString kSortColumnKey = QLatin1String(settings_keys::kSortColumn);
const QString kSortOrderKey = QLatin1String(settings_keys::kSortOrder);

const std::pair<int, const char*> kColumnKeys[] = {{ResultListModel::kName, "name"},
                                                   {ResultListModel::kFolder, "folder"},
                                                   {ResultListModel::kSize, "size"},
                                                   {ResultListModel::kModified, "modified"}};

SortColumn SortColumnOf(int column)
{
    switch (column) {
    case ResultListModel::kFolder: return SortColumn::Folder;
    case ResultListModel::kSize: return SortColumn::Size;
    case ResultListModel::kModified: return SortColumn::Modified;
    default: return SortColumn::Name;
    }
}

int ColumnOf(SortColumn column)
{
    switch (column) {
    case SortColumn::Folder: return ResultListModel::kFolder;
    case SortColumn::Size: return ResultListModel::kSize;
    case SortColumn::Modified: return ResultListModel::kModified;
    case SortColumn::Name: break;
    }
    return ResultListModel::kName;
}

} // namespace

void CCustomListCtrl::ShowColumn(int column, bool shown)
{
    if (column == ResultListModel::kName || column < 0 || column >= ResultListModel::kColumnCount)
        return;
    horizontalHeader()->setSectionHidden(column, !shown);
    for (QAction* action : m_headerMenu->actions())
        if (action->data().toInt() == column && action->isChecked() != shown) {
            const QSignalBlocker quiet(action);
            action->setChecked(shown);
        }
    MakeRoom();
    FillLastColumn();
    emit choicesChanged();
}

// Every column shown gets its own width where the list's width allows: the
// Folder column, the widest, gives up what is lacking, down to a third of
// itself.
void CCustomListCtrl::MakeRoom()
{
    QHeaderView* columns = horizontalHeader();
    int needed = 0;
    for (int column = 0; column < columns->count(); ++column)
        if (!columns->isSectionHidden(column))
            needed += column == m_filler ? m_fillerWidth : columns->sectionSize(column);
    const int lacking = needed - viewport()->width();
    if (lacking > 0 && !columns->isSectionHidden(ResultListModel::kFolder)) {
        const int folder = columns->sectionSize(ResultListModel::kFolder);
        columns->resizeSection(ResultListModel::kFolder, std::max(folder - lacking, folder / 3));
    }
}

// A first click sorts rising, a click on the same column again the other way.
void CCustomListCtrl::OnHeaderClicked(int column)
{
    const SortColumn sortColumn = SortColumnOf(column);
    const bool descending = m_order && m_order->column == sortColumn && !m_order->descending;
    m_order = SortOrder{sortColumn, descending};
    horizontalHeader()->setSortIndicatorShown(true);
    horizontalHeader()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    emit choicesChanged();
    emit sortRequested(*m_order);
}

// Modified starts hidden; what the user chose before wins.
void CCustomListCtrl::RestoreChoices(const QVariantMap& saved)
{
    QStringList shown = {QStringLiteral("name"), QStringLiteral("folder"), QStringLiteral("size")};
    if (const QVariant columns = saved.value(kColumnsKey); columns.canConvert<QStringList>() && !columns.isNull())
        shown = columns.toStringList();
    for (const auto& [column, key] : kColumnKeys)
        if (column != ResultListModel::kName) {
            const bool show = shown.contains(QLatin1String(key));
            horizontalHeader()->setSectionHidden(column, !show);
            for (QAction* action : m_headerMenu->actions())
                if (action->data().toInt() == column) {
                    const QSignalBlocker quiet(action);
                    action->setChecked(show);
                }
        }
    const QString sortColumn = saved.value(kSortColumnKey).toString();
    for (const auto& [column, key] : kColumnKeys)
        if (sortColumn == QLatin1String(key)) {
            const bool descending = saved.value(kSortOrderKey).toString() == QStringLiteral("descending");
            m_order = SortOrder{SortColumnOf(column), descending};
            horizontalHeader()->setSortIndicatorShown(true);
            horizontalHeader()->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        }
    MakeRoom();
}

QVariantMap CCustomListCtrl::Choices() const
{
    QStringList shown;
    for (const auto& [column, key] : kColumnKeys)
        if (!horizontalHeader()->isSectionHidden(column))
            shown << QLatin1String(key);
    QVariantMap choices{{kColumnsKey, shown}};
    if (m_order) {
        for (const auto& [column, key] : kColumnKeys)
            if (column == ColumnOf(m_order->column))
                choices.insert(kSortColumnKey, QLatin1String(key));
        choices.insert(kSortOrderKey, m_order->descending ? QStringLiteral("descending") : QStringLiteral("ascending"));
    }
    return choices;
}

void CCustomListCtrl::SetResults(std::shared_ptr<const ResultList> results)
{
    m_model->SetResults(std::move(results));
}

std::string CCustomListCtrl::IconCacheKey(const ResultItem& record)
{
    if (record.type == FILETYPE_FOLDER)
        return kFolderIconKey;
    // Taken from the whole path on purpose: a name without a dot is keyed by
    // its full path, and a dot in the folder part counts.
    return std::string(GetExtension(JoinPath(record.path, record.filename)));
}

int CCustomListCtrl::GetIconIndex(const ResultItem& record)
{
    std::string key = IconCacheKey(record);
    if (const auto found = m_iconCache.find(key); found != m_iconCache.end())
        return found->second;

    const QIcon icon = record.type == FILETYPE_FOLDER
                           ? QIcon::fromTheme(QStringLiteral("folder"))
                           : TypeIconOf(JoinPath(record.path, record.filename));
    int index = -1;
    if (!icon.isNull()) {
        m_images.push_back(icon);
        index = static_cast<int>(m_images.size()) - 1;
    }
    m_iconCache.emplace(std::move(key), index);
    return index;
}

QIcon CCustomListCtrl::IconAt(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_images.size())
        return {};
    return m_images[static_cast<std::size_t>(index)];
}

std::optional<ResultItem> CCustomListCtrl::SelectedRecord() const
{
    const QModelIndex marked = currentIndex();
    return marked.isValid() ? m_model->Record(marked.row()) : std::nullopt;
}

std::optional<std::string> CCustomListCtrl::GetSelectedFolder() const
{
    const std::optional<ResultItem> record = SelectedRecord();
    if (!record)
        return std::nullopt;
    return std::string(record->path);
}

std::optional<std::string> CCustomListCtrl::GetSelectedPath() const
{
    const QModelIndex marked = currentIndex();
    return marked.isValid() ? PathOfRow(marked.row()) : std::nullopt;
}

std::vector<std::string> CCustomListCtrl::SelectedPaths() const
{
    std::vector<int> rows;
    if (const QItemSelectionModel* selection = selectionModel())
        for (const QModelIndex& index : selection->selectedRows())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> paths;
    paths.reserve(rows.size());
    for (const int row : rows)
        if (auto path = PathOfRow(row))
            paths.push_back(std::move(*path));
    return paths;
}

// A row's own full path: a folder row's stored path, a file's folder and name.
std::optional<std::string> CCustomListCtrl::PathOfRow(int row) const
{
    if (!m_model->Record(row))
        return std::nullopt;
    return m_model->FullPath(row);
}

void CCustomListCtrl::OnOpen()
{
    if (const auto path = GetSelectedPath())
        OpenPath(*path, this, [this](const QString& reason) { emit actionFailed(reason); });
}

void CCustomListCtrl::OnOpenFolder()
{
    const auto path = GetSelectedPath();
    const auto folder = GetSelectedFolder();
    if (!path || !folder)
        return;
    ShowInFolder(*path, *folder, this, [this](const QString& reason) { emit actionFailed(reason); });
}

void CCustomListCtrl::OnProperties()
{
    if (const auto path = GetSelectedPath())
        ShowItemProperties(*path, this, [this, path = *path] { ShowOwnProperties(path); });
}

void CCustomListCtrl::ShowOwnProperties(const std::string& path)
{
    auto* dialog = new CPropertiesDlg(path, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
}

void CCustomListCtrl::OnCopyPaths()
{
    CopyPaths(SelectedPaths());
}

// The files are only ever copied or linked, never moved, whatever the view
// would offer.
void CCustomListCtrl::startDrag(Qt::DropActions)
{
    const std::vector<std::string> paths = SelectedPaths();
    if (paths.empty())
        return;
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(NewPathsMimeData(paths));
    const QModelIndex first = model()->index(selectionModel()->selectedRows().front().row(), ResultListModel::kName);
    if (const QIcon icon = first.data(Qt::DecorationRole).value<QIcon>(); !icon.isNull())
        drag->setPixmap(icon.pixmap(32, 32));
    RunDrag(drag);
    if (drag)
        drag->deleteLater();
}

Qt::DropAction CCustomListCtrl::RunDrag(QDrag* drag)
{
    return drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

bool CCustomListCtrl::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTableView::viewportEvent(event);
    // A cell whose text does not fit shows all of it; any other shows nothing.
    const auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = visualRect(index);
        if (itemDelegateForIndex(index)->sizeHint(option, index).width() > option.rect.width()) {
            QToolTip::showText(help->globalPos(), index.data().toString(), viewport(), option.rect);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

void CCustomListCtrl::contextMenuEvent(QContextMenuEvent* event)
{
    // From the keyboard there is no pointer to open at: the menu appears just
    // inside the list's top-left corner instead.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard ? mapToGlobal(QPoint(5, 5)) : event->globalPos();
    m_popup->popup(at);
    event->accept();
}

void CCustomListCtrl::focusInEvent(QFocusEvent* event)
{
    QTableView::focusInEvent(event);
    // Arriving in a list with nothing selected, the keyboard user gets the
    // first row to act on.
    QItemSelectionModel* selection = selectionModel();
    if (selection && !selection->hasSelection() && m_model->rowCount() > 0)
        selection->setCurrentIndex(m_model->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void CCustomListCtrl::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        OnCopyPaths();
        event->accept();
        return;
    }
    // The menu key arrives as a context-menu request of its own; Shift+F10,
    // its usual alternative, has to be asked for.
    if (event->key() == Qt::Key_F10 && (event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier) {
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(5, 5), mapToGlobal(QPoint(5, 5)), event->modifiers());
        QApplication::sendEvent(this, &menu);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void CCustomListCtrl::mouseDoubleClickEvent(QMouseEvent* event)
{
    QTableView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked();
}

void CCustomListCtrl::resizeEvent(QResizeEvent* event)
{
    // Also called when the viewport alone changes size, as when the vertical
    // scroll bar comes or goes.
    QTableView::resizeEvent(event);
    FillLastColumn();
}

void CCustomListCtrl::FillLastColumn()
{
    if (!m_columnsSet)
        return;
    // The last column shown takes what the others leave of the width.
    QHeaderView* columns = horizontalHeader();
    int last = -1;
    for (int visual = columns->count() - 1; visual >= 0 && last < 0; --visual)
        if (!columns->isSectionHidden(columns->logicalIndex(visual)))
            last = columns->logicalIndex(visual);
    if (last < 0)
        return;
    if (last != m_filler) {
        // A column that no longer comes last gets back its own width.
        if (m_filler >= 0)
            columns->resizeSection(m_filler, m_fillerWidth);
        m_filler = last;
        m_fillerWidth = columns->sectionSize(last);
    }
    int used = 0;
    for (int column = 0; column < columns->count(); ++column)
        if (column != last && !columns->isSectionHidden(column))
            used += columns->sectionSize(column);
    columns->resizeSection(last, std::max(viewport()->width() - used, columns->minimumSectionSize()));
}
