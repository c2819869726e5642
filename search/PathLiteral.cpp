#include "search/PathLiteral.h"

#include "index/Schema.h"
#include "platform/PageAllocator.h"
#include "query/CaseFold.h"
#include "search/ImageScan.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

namespace {

bool EndsWith(std::string_view text, std::string_view end)
{
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

template <class T>
std::string_view BytesOf(const T* array, std::uint32_t count)
{
    return {reinterpret_cast<const char*>(array), sizeof(T) * count};
}

// A walk through the filter's stretches for one part of the text, told
// row by row in rising order.
class StretchCursor {
public:
    explicit StretchCursor(const BlockFilter::Stretches& stretches) : m_stretches(&stretches) {}

    // Whether `row`'s name may hold the part; rows asked for in rising order.
    bool MayHold(std::uint32_t row)
    {
        while (m_next < m_stretches->size() && (*m_stretches)[m_next].second <= row)
            ++m_next;
        return m_next < m_stretches->size() && (*m_stretches)[m_next].first <= row;
    }

private:
    const BlockFilter::Stretches* m_stretches;
    std::size_t m_next = 0;
};

// The states of the last prepared literal this thread let go of, kept for
// the next one.
thread_local std::vector<std::uint32_t> t_spareStates;

// A last part that the filter leaves more than one row in this many for is
// cheaper told through the folders' states than read name by name; and so
// are answers of more than one row in this many, cheaper told than listed
// from the depth-first order and sorted back into table order.
constexpr std::uint32_t kMostCandidateShare = 8;
constexpr std::uint32_t kMostListedShare = 4;

bool IsFolder(const SearchImage& image, std::uint32_t row) { return image.Type(row) == schema::kFolderType; }

// `rows` rising, each once: through a bit per image row where they are
// many, which costs less than sorting them.
void SortDistinct(std::vector<std::uint32_t>& rows, std::uint32_t imageRows)
{
    if (rows.size() < imageRows / 32) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        return;
    }
    std::vector<std::uint64_t> bits((std::size_t{imageRows} + 63) / 64);
    for (const std::uint32_t row : rows)
        bits[row / 64] |= std::uint64_t{1} << (row % 64);
    rows.clear();
    for (std::size_t word = 0; word < bits.size(); ++word)
        for (std::uint64_t left = bits[word]; left != 0; left &= left - 1)
            rows.push_back(static_cast<std::uint32_t>(word * 64 + static_cast<unsigned>(__builtin_ctzll(left))));
}

} // namespace

PathLiteral::PathLiteral(std::string_view text, bool folded) : m_fold(folded), m_text(text)
{
    const std::string_view all = m_text;
    for (std::size_t start = 0;;) {
        const std::size_t slash = all.find('/', start);
        m_parts.push_back(all.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
}

template <class ReadName>
std::uint32_t PathLiteral::Step(std::uint32_t state, std::uint32_t mayHold, const ReadName& nameOf) const
{
    // The name is read once, and only for a part it may hold that would
    // change the state: an empty part (the text starts or ends with '/')
    // needs no name at all.
    std::optional<std::string_view> read;
    const auto name = [&]() -> std::string_view {
        if (!read)
            read = nameOf();
        return *read;
    };
    const auto may = [mayHold](std::size_t part) { return (mayHold & (1u << part)) != 0; };
    std::uint32_t next = state & kWhole;
    const std::size_t last = m_parts.size() - 1;
    if (last == 0) {
        if (may(0) && (m_parts[0].empty() || name().find(m_parts[0]) != std::string_view::npos))
            next |= kWhole;
        return next;
    }
    if (state & (1u << last) && may(last) && (m_parts[last].empty() || name().starts_with(m_parts[last])))
        next |= kWhole;
    if (may(0) && (m_parts[0].empty() || EndsWith(name(), m_parts[0])))
        next |= 1u << 1;
    for (std::size_t part = 1; part < last; ++part)
        if (state & (1u << part) && may(part) && name() == m_parts[part])
            next |= 1u << (part + 1);
    return next;
}

std::uint32_t PathLiteral::Next(std::uint32_t state, std::string_view name) const
{
    return Step(state, ~0u, [name] { return name; });
}

std::uint32_t PathLiteral::Next(std::uint32_t state, const SearchImage& image, std::uint32_t row,
                                std::uint32_t mayHold) const
{
    return Step(state, mayHold, [&] { return NameOf(image, row); });
}

std::uint32_t PathLiteral::RootState(std::string_view storedPath) const
{
    std::string folded;
    if (m_fold) {
        AppendFolded(storedPath, folded);
        storedPath = folded;
    }
    // "/" is the empty name its rows follow, "/home" the names "" and "home".
    while (storedPath.size() > 1 && storedPath.back() == '/')
        storedPath.remove_suffix(1);
    // The root's own path is "/" all the same, which holds the text "/".
    std::uint32_t state = 0;
    if (storedPath == "/") {
        storedPath = {};
        state = m_text == "/" ? kWhole : 0;
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = storedPath.find('/', start);
        state = Next(state, storedPath.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                    : slash - start));
        if (slash == std::string_view::npos)
            return state;
        start = slash + 1;
    }
}

BlockFilter::Stretches PathLiteral::Candidates(const SearchImage& image, std::string_view part) const
{
    // The filter knows folded names only.
    if (m_fold)
        return image.Filter().Candidates(part, image.RowCount());
    return image.RowCount() > 0 ? BlockFilter::Stretches{{0, image.RowCount()}} : BlockFilter::Stretches{};
}

std::string_view PathLiteral::NameOf(const SearchImage& image, std::uint32_t row) const
{
    return m_fold ? image.FoldedName(row) : image.OwnName(row);
}

std::uint32_t PathLiteral::StateAbove(const SearchImage& image, std::uint32_t row, const Heads& heads) const
{
    // Only the folders that could spell the parts before the last are read,
    // and a name only once the filter has let every one of them through:
    // beyond them the state could add no more than what makes the folders
    // hold the text themselves, and those head stretches of their own.
    const std::size_t depth = m_parts.size() - 1;
    std::uint32_t chain[kMostSlashes];
    std::size_t names = 0;
    std::uint32_t state = 0;
    for (std::uint32_t at = image.Parent(row); names < depth; at = image.Parent(at)) {
        if (heads.IsRoot(at)) {
            state = RootState(image.StoredName(at));
            break;
        }
        // The folder `names` + 1 above the row must be named for the part
        // as far before the last.
        if (!heads.MayHold(depth - 1 - names, at))
            return 0;
        chain[names++] = at;
    }
    while (names > 0)
        state = Next(state, NameOf(image, chain[--names]));
    return state;
}

bool PathLiteral::Heads::IsRoot(std::uint32_t row) const { return std::binary_search(roots.begin(), roots.end(), row); }

bool PathLiteral::Heads::MayHold(std::size_t part, std::uint32_t row) const
{
    const BlockFilter::Stretches& stretches = candidates[part];
    const auto after = std::upper_bound(stretches.begin(), stretches.end(), row,
                                        [](std::uint32_t r, const auto& stretch) { return r < stretch.first; });
    return after != stretches.begin() && row < std::prev(after)->second;
}

bool PathLiteral::ListThroughSubtrees(const SearchImage& image, unsigned threads, Prepared& prepared) const
{
    const std::string_view last = m_parts.back();
    const std::uint32_t rows = image.RowCount();
    if (!m_fold || !image.HasSubtrees() || !image.Filter().Present() || last.size() < BlockFilter::kMinLiteral)
        return false;
    Heads heads;
    for (const std::string_view part : m_parts)
        heads.candidates.push_back(Candidates(image, part));
    std::uint64_t candidates = 0;
    for (const auto& [first, end] : heads.candidates.back())
        candidates += end - first;
    if (candidates > rows / kMostCandidateShare)
        return false;
    // The roots, one tree of the order after another.
    for (std::uint32_t place = 0; place < rows;) {
        const std::uint32_t root = image.DepthFirstRow(place);
        if (root == image_format::kNoRow)
            break;
        heads.roots.push_back(root);
        place = std::max(image.Subtree(root).end, place + 1);
    }
    std::sort(heads.roots.begin(), heads.roots.end());

    // The rows whose own path holds the text, below a root: every row
    // below one of them holds it too. A root's is told from its stored path.
    const bool oneName = m_parts.size() == 1;
    std::vector<std::uint32_t> found = ScanImage(
        {image, last, 0,
         [&](std::uint32_t row, std::size_t) {
             if (heads.IsRoot(row))
                 return oneName && !IsFolder(image, row); // a file below a file has only its name
             if (oneName)
                 return true; // its name holds the text
             const std::string_view name = NameOf(image, row);
             return name.starts_with(last) && (Next(StateAbove(image, row, heads), name) & kWhole) != 0;
         }},
        threads);
    for (const std::uint32_t root : heads.roots)
        if (IsFolder(image, root) && (RootState(image.StoredName(root)) & kWhole))
            found.push_back(root);

    std::vector<image_format::SubtreeSpan> spans;
    spans.reserve(found.size());
    for (const std::uint32_t head : found)
        spans.push_back(image.Subtree(head));
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.place < b.place; });
    // A head below another adds nothing.
    std::uint32_t reached = 0;
    std::uint64_t below = 0;
    for (image_format::SubtreeSpan& span : spans) {
        span.place = std::max(span.place, reached);
        reached = std::max(reached, span.end);
        below += span.end - std::min(span.place, span.end);
    }
    if (below > rows / kMostListedShare)
        return false;
    std::vector<std::uint32_t>& holding = prepared.m_holding;
    holding.reserve(below);
    for (const image_format::SubtreeSpan& span : spans)
        for (std::uint32_t place = span.place; place < span.end; ++place)
            if (const std::uint32_t row = image.DepthFirstRow(place); row != image_format::kNoRow)
                holding.push_back(row);
    SortDistinct(holding, rows);
    prepared.m_listed = true;
    return true;
}

PathLiteral::Prepared PathLiteral::Prepare(const SearchImage& image, unsigned threads) const
{
    Prepared prepared;
    prepared.m_literal = this;
    prepared.m_image = &image;
    if (ListThroughSubtrees(image, threads, prepared))
        return prepared;
    const std::uint32_t rows = image.RowCount();
    // Every row's state is written below, in row order, before it is read:
    // the array needs no clearing, and one kept from the last search costs
    // no fresh pages.
    std::vector<std::uint32_t>& states = prepared.m_states;
    states = std::exchange(t_spareStates, {});
    if (states.capacity() < rows) {
        states.reserve(rows);
        MapPages(states.data(), rows * sizeof(std::uint32_t));
    }
    states.resize(rows);
    // A pass over every row, and another over them to find: in a new
    // process the columns they read are mapped at once, not page by page.
    image.Prefault(BytesOf(image.Types(), rows));
    image.Prefault(BytesOf(image.Parents(), rows));
    image.Prefault(BytesOf(image.Flags(), rows));
    // A name lies outside its filter's stretches for a part only where it
    // cannot hold that part: such a name is not read for it.
    std::vector<BlockFilter::Stretches> candidates;
    for (const std::string_view part : m_parts)
        candidates.push_back(Candidates(image, part));
    std::vector<StretchCursor> cursors(candidates.begin(), candidates.end());
    prepared.m_lastCandidates = candidates.back();
    std::vector<std::uint32_t> pending;
    for (std::uint32_t row = 0; row < rows; ++row) {
        if (image.Type(row) != schema::kFolderType) {
            states[row] = 0;
            continue;
        }
        std::uint32_t mayHold = 0;
        for (std::size_t part = 0; part < cursors.size(); ++part)
            mayHold |= std::uint32_t{cursors[part].MayHold(row)} << part;
        // Up to the nearest folder before this one, whose state is made (a
        // parent comes before its rows as a rule; a folder moved into a
        // newer one does not, and its later folders are made now and again
        // when their turn comes, their names read whatever the filter says).
        for (std::uint32_t at = row; at != image_format::kNoRow && at >= row &&
                                     image.Type(at) == schema::kFolderType && pending.size() <= rows;
             at = image.Parent(at))
            pending.push_back(at);
        while (!pending.empty()) {
            const std::uint32_t at = pending.back();
            pending.pop_back();
            const std::uint32_t parent = image.Parent(at);
            const bool root = parent == image_format::kNoRow || image.Type(parent) != schema::kFolderType;
            states[at] = root ? RootState(image.StoredName(at))
                              : Next(states[parent], image, at, at == row ? mayHold : ~0u);
        }
    }
    return prepared;
}

PathLiteral::Prepared::~Prepared()
{
    if (m_states.capacity() > t_spareStates.capacity())
        t_spareStates = std::move(m_states);
}

bool PathLiteral::Prepared::Holds(std::uint32_t row) const
{
    if (m_listed)
        return std::binary_search(m_holding.begin(), m_holding.end(), row);
    const SearchImage& image = *m_image;
    if (image.Type(row) == schema::kFolderType)
        return (m_states[row] & kWhole) != 0;
    const std::uint32_t parent = image.Parent(row);
    if (parent == image_format::kNoRow)
        return false;
    // Most rows are told by their folder's state alone, without their name.
    const std::uint32_t state = m_states[parent];
    if (state & kWhole)
        return true;
    const std::vector<std::string_view>& parts = m_literal->m_parts;
    const std::size_t last = parts.size() - 1;
    if (last > 0 && !(state & (1u << last)))
        return false;
    return (m_literal->Next(state, image, row, 1u << last) & kWhole) != 0;
}

std::vector<std::uint32_t> PathLiteral::Prepared::Rows(int category) const
{
    const SearchImage& image = *m_image;
    const std::uint8_t* flags = image.Flags();
    const std::int32_t* types = image.Types();
    if (m_listed) {
        std::vector<std::uint32_t> rows;
        std::copy_if(m_holding.begin(), m_holding.end(), std::back_inserter(rows), [&](std::uint32_t row) {
            return (flags[row] & image_format::kFlagFindable) && (category == 0 || types[row] == category);
        });
        return rows;
    }
    const std::size_t last = m_literal->m_parts.size() - 1;
    // A name holds no '/': only a folder whose path ends with every part
    // but the last leaves its rows' names to be read, and only those the
    // filter leaves for the last part.
    const auto open = [last](std::uint32_t state) { return last == 0 || (state & (1u << last)) != 0; };
    StretchCursor lastPart(m_lastCandidates);
    std::vector<std::uint32_t> rows;
    for (std::uint32_t row = 0, count = image.RowCount(); row < count; ++row) {
        if (!(flags[row] & image_format::kFlagFindable) || (category != 0 && types[row] != category))
            continue;
        const bool folder = types[row] == schema::kFolderType;
        const std::uint32_t parent = folder ? row : image.Parent(row);
        const std::uint32_t state = parent == image_format::kNoRow ? 0 : m_states[parent];
        if (state & kWhole)
            rows.push_back(row);
        else if (!folder && open(state) &&
                 (m_literal->Next(state, image, row, lastPart.MayHold(row) ? 1u << last : 0u) & kWhole))
            rows.push_back(row);
    }
    return rows;
}

bool PathLiteral::Prepared::HoldsAbove(std::uint32_t row) const
{
    const SearchImage& image = *m_image;
    if (IsFolder(image, row))
        return m_listed ? Holds(row) : (m_states[row] & kWhole) != 0;
    const std::uint32_t parent = image.Parent(row);
    if (parent == image_format::kNoRow)
        return false;
    return m_listed ? IsFolder(image, parent) && Holds(parent) : (m_states[parent] & kWhole) != 0;
}
