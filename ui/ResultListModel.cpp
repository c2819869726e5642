/*
 * Presents a shared, read-only result list to Qt views as a table of four columns. SetResults
 * swaps the whole list inside a model reset; from then on the view asks for single cells, and
 * data() reads the list and turns raw sizes, times and name bytes into text. Row numbers come from
 * outside, so Record, FullPath and data pass them through HasRow before the list is touched.
 */
#include "ui/ResultListModel.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <limits>

QString FormatSize(std::int64_t size)
{
    if (size == 0)
        return QStringLiteral("0");
    if (size < 1024)
        return QStringLiteral("1 KB");
    // Integer division drops the remainder: 2047 bytes give "1 KB", 2048 give "2 KB".
    return QString::number(size / 1024) + QStringLiteral(" KB");
}

QString FormatModified(std::int64_t fileTime)
{
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    if (fileTime <= 0)
        return {};
    // A FILETIME counts 100-nanosecond ticks from 1601. 116444736000000000 ticks are 11644473600
    // seconds, which less the offset is 0, the start of 1970 in UTC. Fractions of a second are
    // dropped.
    const QDateTime time = QDateTime::fromSecsSinceEpoch(fileTime / kTicksPerSecond - kSecondsFrom1601To1970);
    return QLocale().toString(time.toLocalTime(), QLocale::ShortFormat);
}

namespace {

// Names are the file system's bytes; only their display replaces what is not
// UTF-8.
QString DisplayText(std::string_view bytes)
{
    // The length is passed because a string_view need not end in a zero byte.
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

ResultListModel::ResultListModel(IconSource iconOf, QObject* parent)
    : QAbstractTableModel(parent), m_iconOf(std::move(iconOf))
{
}

ResultListModel::~ResultListModel() = default;

void ResultListModel::SetResults(std::shared_ptr<const ResultList> results)
{
    // Views drop their indexes and selection at a reset, so the swap must stay between the two
    // calls; otherwise they would hold rows of the former list.
    beginResetModel();
    m_results = std::move(results);
    endResetModel();
}

bool ResultListModel::HasRow(int row) const
{
    // An invalid index has row -1 and fails here, which is how data() comes to refuse it.
    return m_results && row >= 0 && static_cast<std::size_t>(row) < m_results->size();
}

std::optional<ResultItem> ResultListModel::Record(int row) const
{
    if (!HasRow(row))
        return std::nullopt;
    return m_results->Item(static_cast<std::size_t>(row));
}

std::string ResultListModel::FullPath(int row) const
{
    if (!HasRow(row))
        return {};
    return m_results->FullPath(static_cast<std::size_t>(row));
}

int ResultListModel::rowCount(const QModelIndex& parent) const
{
    // A table's cells have no children, so a valid parent has no rows.
    if (parent.isValid() || !m_results)
        return 0;
    // A view counts rows in int; a list longer than that shows its first part.
    constexpr std::size_t kMaxRows = std::numeric_limits<int>::max();
    return static_cast<int>(std::min(m_results->size(), kMaxRows));
}

int ResultListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

// Each cell reads only what it shows from the list, when the view draws it.
QVariant ResultListModel::data(const QModelIndex& index, int role) const
{
    if (!HasRow(index.row()))
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case kName: return DisplayText(m_results->Name(row));
        case kFolder: return DisplayText(m_results->Folder(row));
        case kSize: return FormatSize(m_results->Size(row));
        case kModified: return FormatModified(m_results->Mdate(row));
        }
        break;
    case kHighlightRole:
        if (index.column() == kName)
            return QVariant::fromValue(Highlights(row));
        break;
    case Qt::DecorationRole:
        // Calling an empty std::function throws, so a model made without an icon source shows no
        // icons.
        if (index.column() == kName && m_iconOf)
            return m_iconOf(m_results->Item(row));
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == kSize)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return {};
}

// Turns byte spans into UTF-16 positions. In "é.txt" the span of "txt" is bytes 3 to 6, as "é"
// takes two bytes; the prefixes shown are 2 and 5 units long, so the runs are 2, 5.
QList<int> ResultListModel::Highlights(std::size_t row) const
{
    QList<int> runs;
    const std::string_view name = m_results->Name(row);
    // The text shown replaces what is not UTF-8: each end is found by the
    // length of the text shown up to it.
    const auto shownAt = [&](std::size_t byte) {
        return static_cast<int>(DisplayText(name.substr(0, std::min(byte, name.size()))).size());
    };
    for (const NamePattern::Span& span : m_results->Highlights(row)) {
        runs << shownAt(span.begin) << shownAt(span.end);
    }
    return runs;
}

Qt::ItemFlags ResultListModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // The invalid index stands for the empty area of the view, from which nothing can be dragged.
    return index.isValid() ? flags | Qt::ItemIsDragEnabled : flags;
}

QVariant ResultListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole) {
        switch (section) {
        case kName: return tr("Name");
        case kFolder: return tr("Folder");
        case kSize: return tr("Size");
        case kModified: return tr("Modified");
        }
    } else if (role == Qt::TextAlignmentRole) {
        // The Size heading is set to the right like the cells under it.
        return QVariant::fromValue((section == kSize ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    return {};
}
