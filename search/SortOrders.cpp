#include "search/SortOrders.h"

#include "search/NaturalOrder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <mutex>
#include <sys/mman.h>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;
constexpr std::int32_t kFolderType = 0;

// Fewer items than this are sorted by comparison: a radix pass costs its
// 256 counters whatever the count.
constexpr std::size_t kRadixLeast = 512;
// Items whose keys agree this far are sorted by comparing the rest of their keys.
constexpr std::size_t kCompareLeast = 32;
// Keys are made in parts of about this many, shared out among the threads.
constexpr std::size_t kKeysPerPart = 64 * 1024;
// Rows to sort at least this share of an image's rows (1 in kPlaceShare) are
// placed by rank: a pass over every rank then costs less than sorting them.
constexpr std::uint32_t kPlaceShare = 8;

std::string_view Slice(std::string_view blob, const std::uint32_t* offsets, std::uint32_t row)
{
    const std::size_t begin = std::min<std::size_t>(offsets[row], blob.size());
    const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(offsets[row + 1], begin), blob.size());
    return blob.substr(begin, end - begin);
}

std::uint32_t ParentOf(const OrderColumns& columns, std::uint32_t row)
{
    const std::uint32_t parent = columns.parents[row];
    return parent < columns.rows ? parent : kNoRow;
}

bool IsFolder(const OrderColumns& columns, std::uint32_t row) { return columns.types[row] == kFolderType; }

std::string_view StoredName(const OrderColumns& columns, std::uint32_t row)
{
    return Slice(columns.names, columns.nameOffsets, row);
}

std::string_view FoldedName(const OrderColumns& columns, std::uint32_t row)
{
    std::string_view folded = Slice(columns.folded, columns.foldedOffsets, row);
    if (!folded.empty() && folded.back() == '\0')
        folded.remove_suffix(1);
    return folded;
}

// A folder row's name after its last '/'; a root's mount path, a file's name.
std::string_view OwnName(const OrderColumns& columns, std::uint32_t row)
{
    const std::string_view stored = StoredName(columns, row);
    if (!IsFolder(columns, row) || ParentOf(columns, row) == kNoRow)
        return stored;
    const std::size_t slash = stored.find_last_of('/');
    return slash == std::string_view::npos ? stored : stored.substr(slash + 1);
}

// Signed values in the order of their unsigned bits.
std::uint64_t Ordered(std::int64_t value) { return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63); }

int Sign(bool less) { return less ? -1 : 1; }

void MapPages(void* data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    // Only an array the allocator maps on its own starts at a page. Advice
    // only: where the kernel does not know it, pages are mapped as written.
    if (bytes >= PageAllocator<char>::kLeastBytes)
        madvise(data, bytes, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A PageVector of `count` elements, its pages mapped in one call before
// they are written. Written one at a time, each page of a fresh array costs
// a fault, and in a virtual machine that can cost more than all the sorting
// done in the page.
template <class T>
PageVector<T> NewArray(std::size_t count, const T& value = T())
{
    PageVector<T> array;
    array.reserve(count);
    MapPages(array.data(), count * sizeof(T));
    array.assign(count, value);
    return array;
}

// How many threads RunTasks uses for `count` tasks.
unsigned Workers(std::size_t count, unsigned threads)
{
    return static_cast<unsigned>(std::min<std::size_t>(std::max(threads, 1u), std::max<std::size_t>(count, 1)));
}

// Runs task(i, worker) for i from 0 to count - 1, each once, on up to
// `threads` threads (workers 0, 1, ..., this thread being 0). Whatever a
// helper cannot take (it cannot be started) the others do; the first
// exception a task throws is thrown here once every thread has stopped.
template <class Task>
void RunTasks(std::size_t count, unsigned threads, const Task& task)
{
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    const auto work = [&](unsigned worker) {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                task(i, worker);
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure)
                failure = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned helper = 1; helper < Workers(count, threads); ++helper) {
        try {
            helpers.emplace_back(work, helper);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Many byte keys, made in parts of kKeysPerPart on the threads: key i is in
// part i / kKeysPerPart, from where the key before it in the part ends (or
// the part's start) to ends[i].
struct KeyTable {
    std::vector<PageString> parts;
    PageVector<std::uint64_t> ends;

    std::size_t Count() const { return ends.size(); }
    std::string_view operator[](std::size_t i) const
    {
        const std::uint64_t begin = i % kKeysPerPart == 0 ? 0 : ends[i - 1];
        return {parts[i / kKeysPerPart].data() + begin, static_cast<std::size_t>(ends[i] - begin)};
    }
};

// The keys append(i, key) makes for i in [0, count). `estimate(i)` is about
// the size of key i, so that each part's blob is mapped once.
template <class Estimate, class Append>
KeyTable MakeKeys(std::size_t count, unsigned threads, const Estimate& estimate, const Append& append)
{
    KeyTable table;
    table.ends = NewArray<std::uint64_t>(count);
    table.parts.resize((count + kKeysPerPart - 1) / kKeysPerPart);
    RunTasks(table.parts.size(), threads, [&](std::size_t part, unsigned) {
        const std::size_t first = part * kKeysPerPart;
        const std::size_t last = std::min(count, first + kKeysPerPart);
        std::size_t bytes = 0;
        for (std::size_t i = first; i < last; ++i)
            bytes += estimate(i);
        PageString& blob = table.parts[part];
        blob.reserve(bytes);
        MapPages(blob.data(), bytes);
        std::string key;
        for (std::size_t i = first; i < last; ++i) {
            key.clear();
            append(i, key);
            blob.append(key);
            table.ends[i] = blob.size();
        }
    });
    return table;
}

struct Item {
    std::uint64_t chunk; // eight bytes of the item's key, the first most significant
    std::uint32_t index; // whose key
    std::uint32_t unused;
};

// Room for sorting all rows: items and as many again to move them through.
struct Workspace {
    PageVector<Item> items;
    PageVector<Item> scratch;
};

Workspace NewWorkspace(std::size_t count) { return {NewArray<Item>(count), NewArray<Item>(count)}; }

// The eight bytes of `key` from `depth`, zeros past its end: an order of
// chunks that only keys equal up to a chunk's end can tie in.
std::uint64_t Chunk(std::string_view key, std::size_t depth)
{
    std::uint64_t chunk = 0;
    if (depth < key.size())
        std::memcpy(&chunk, key.data() + depth, std::min<std::size_t>(8, key.size() - depth));
    if constexpr (std::endian::native == std::endian::little)
        chunk = __builtin_bswap64(chunk);
    return chunk;
}

// Sorts items[0, count) by chunk, keeping the order of equal ones. A radix
// sort a byte at a time from the least significant, passing over bytes that
// every item has alike (the top bytes of sizes and times, say).
void SortByChunk(Item* items, Item* scratch, std::size_t count)
{
    if (count < kRadixLeast) {
        std::stable_sort(items, items + count, [](const Item& a, const Item& b) { return a.chunk < b.chunk; });
        return;
    }
    std::array<std::array<std::uint32_t, 256>, 8> counts{};
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned byte = 0; byte < 8; ++byte)
            ++counts[byte][(items[i].chunk >> (8 * byte)) & 0xFF];
    Item* from = items;
    Item* to = scratch;
    for (unsigned byte = 0; byte < 8; ++byte) {
        std::array<std::uint32_t, 256>& starts = counts[byte];
        if (starts[(from[0].chunk >> (8 * byte)) & 0xFF] == count)
            continue;
        std::uint32_t sum = 0;
        for (std::uint32_t& start : starts) {
            const std::uint32_t inBucket = start;
            start = sum;
            sum += inBucket;
        }
        for (std::size_t i = 0; i < count; ++i)
            to[starts[(from[i].chunk >> (8 * byte)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != items)
        std::copy(from, from + count, items);
}

// Sorts items[0, count), whose keys agree on their first `depth` bytes (or
// end before them with zeros where the others go on), by their keys, then
// the shorter key first, then by `tie` (a strict order of indexes). The
// keys are taken eight bytes at a time, each time sorting by them as
// integers and going on into each run of equals, down to where runs are
// small enough to compare their keys whole.
template <class Tie>
void SortByKeys(Item* items, Item* scratch, std::size_t count, std::size_t depth, const KeyTable& keys,
                const Tie& tie)
{
    const auto longer = [&](const Item& a, const Item& b) {
        const std::size_t sizeA = keys[a.index].size();
        const std::size_t sizeB = keys[b.index].size();
        return sizeA != sizeB ? sizeA < sizeB : tie(a.index, b.index);
    };
    if (count < kCompareLeast) {
        std::sort(items, items + count, [&](const Item& a, const Item& b) {
            const std::string_view keyA = keys[a.index];
            const std::string_view keyB = keys[b.index];
            const int rest = keyA.substr(std::min(depth, keyA.size())).compare(keyB.substr(std::min(depth, keyB.size())));
            return rest != 0 ? rest < 0 : longer(a, b);
        });
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        items[i].chunk = Chunk(keys[items[i].index], depth);
    SortByChunk(items, scratch, count);
    for (std::size_t first = 0; first < count;) {
        std::size_t last = first + 1;
        bool goOn = keys[items[first].index].size() > depth + 8;
        for (; last < count && items[last].chunk == items[first].chunk; ++last)
            goOn = goOn || keys[items[last].index].size() > depth + 8;
        if (last - first > 1) {
            if (goOn)
                SortByKeys(items + first, scratch + first, last - first, depth + 8, keys, tie);
            else
                std::sort(items + first, items + last, longer); // every key ended: equal but for trailing zeros
        }
        first = last;
    }
}

// Puts the indexes of all keys in `space.items`, in the order of SortByKeys.
// Split first by the keys' first byte, whose parts the threads then take
// one at a time, the largest first.
template <class Tie>
void SortAllByKeys(const KeyTable& keys, const Tie& tie, unsigned threads, Workspace& space)
{
    const std::size_t count = keys.Count();
    const auto firstByte = [&](std::size_t i) {
        const std::string_view key = keys[i];
        return key.empty() ? 0u : static_cast<unsigned char>(key[0]);
    };
    std::array<std::size_t, 257> starts{};
    for (std::size_t i = 0; i < count; ++i)
        ++starts[firstByte(i) + 1];
    for (std::size_t byte = 1; byte <= 256; ++byte)
        starts[byte] += starts[byte - 1];
    std::array<std::size_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    for (std::size_t i = 0; i < count; ++i)
        space.items[next[firstByte(i)]++] = {0, static_cast<std::uint32_t>(i), 0};

    std::vector<std::pair<std::size_t, std::size_t>> parts; // first, count
    for (std::size_t byte = 0; byte < 256; ++byte)
        if (starts[byte + 1] - starts[byte] > 1)
            parts.emplace_back(starts[byte], starts[byte + 1] - starts[byte]);
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    RunTasks(parts.size(), threads, [&](std::size_t part, unsigned) {
        const auto [first, size] = parts[part];
        SortByKeys(space.items.data() + first, space.scratch.data() + first, size, 0, keys, tie);
    });
}

// For each row, the rank of its folder's path among every folder path of
// the image: 0 for none (a root, or a parent with an empty name), the same
// for equal paths. Only rows that are some row's parent are sorted.
PageVector<std::uint32_t> FolderPathRanks(const OrderColumns& columns, unsigned threads)
{
    const std::uint32_t rows = columns.rows;
    PageVector<std::uint32_t> pathRank = NewArray<std::uint32_t>(rows);
    std::uint32_t parentCount = 0;
    for (std::uint32_t row = 0; row < rows; ++row)
        if (const std::uint32_t parent = ParentOf(columns, row); parent != kNoRow && pathRank[parent] == 0)
            pathRank[parent] = 1, ++parentCount;
    PageVector<std::uint32_t> parents = NewArray<std::uint32_t>(parentCount);
    for (std::uint32_t row = 0, i = 0; row < rows; ++row)
        if (pathRank[row] != 0)
            parents[i++] = row;

    const KeyTable keys = MakeKeys(
        parents.size(), threads, [&](std::size_t i) { return 2 * StoredName(columns, parents[i]).size() + 16; },
        [&](std::size_t i, std::string& key) { AppendNaturalPathKey(StoredName(columns, parents[i]), key); });
    Workspace space = NewWorkspace(parents.size());
    SortAllByKeys(keys, std::less<std::uint32_t>(), threads, space);
    std::uint32_t rank = 0;
    for (std::size_t i = 0; i < space.items.size(); ++i) {
        const std::string_view key = keys[space.items[i].index];
        if (!key.empty() && (i == 0 || key != keys[space.items[i - 1].index]))
            ++rank;
        pathRank[parents[space.items[i].index]] = rank; // empty paths sort first: rank 0
    }

    PageVector<std::uint32_t> folder = NewArray<std::uint32_t>(rows);
    for (std::uint32_t row = 0; row < rows; ++row) {
        const std::uint32_t parent = ParentOf(columns, row);
        folder[row] = parent == kNoRow ? 0 : pathRank[parent];
    }
    return folder;
}

// The rows in Name order, sorted in `space`.
PageVector<std::uint32_t> NameOrder(const OrderColumns& columns, const PageVector<std::uint32_t>& folder,
                                    unsigned threads, Workspace& space)
{
    const KeyTable keys = MakeKeys(
        columns.rows, threads,
        [&](std::size_t row) { return FoldedName(columns, static_cast<std::uint32_t>(row)).size() * 5 / 4 + 4; },
        [&](std::size_t row, std::string& key) {
            AppendNaturalKey(FoldedName(columns, static_cast<std::uint32_t>(row)), key);
        });
    const auto tie = [&](std::uint32_t a, std::uint32_t b) {
        const std::string_view ownA = OwnName(columns, a);
        const std::string_view ownB = OwnName(columns, b);
        if (ownA != ownB)
            return ownA < ownB;
        return folder[a] != folder[b] ? folder[a] < folder[b] : a < b;
    };
    SortAllByKeys(keys, tie, threads, space);
    PageVector<std::uint32_t> order = NewArray<std::uint32_t>(columns.rows);
    for (std::uint32_t i = 0; i < columns.rows; ++i)
        order[i] = space.items[i].index;
    return order;
}

// Ranks rows by the keys in space.items[0, count) (rows in Name order, so
// equal keys rank in Name order), from `first` on.
void RankByChunk(Workspace& space, std::size_t count, std::uint32_t first, PageVector<std::uint32_t>& rank)
{
    SortByChunk(space.items.data(), space.scratch.data(), count);
    for (std::size_t i = 0; i < count; ++i)
        rank[space.items[i].index] = first + static_cast<std::uint32_t>(i);
}

} // namespace

SortRanks ComputeSortRanks(const OrderColumns& columns, unsigned threads)
{
    const std::uint32_t rows = columns.rows;
    SortRanks ranks;
    if (rows == 0)
        return ranks;
    const PageVector<std::uint32_t> folder = FolderPathRanks(columns, threads);
    std::vector<Workspace> spaces(1);
    spaces[0] = NewWorkspace(rows);
    const PageVector<std::uint32_t> order = NameOrder(columns, folder, threads, spaces[0]);

    // The other orders break their ties by Name: integer keys, each taken
    // from the rows in Name order and sorted keeping that order.
    constexpr std::size_t kTasks = 4;
    spaces.resize(Workers(kTasks, threads));
    for (std::size_t worker = 1; worker < spaces.size(); ++worker)
        spaces[worker] = NewWorkspace(rows);
    RunTasks(kTasks, threads, [&](std::size_t column, unsigned worker) {
        Workspace& space = spaces[worker];
        PageVector<std::uint32_t> rank = NewArray<std::uint32_t>(rows);
        std::uint32_t ranked = 0;
        switch (static_cast<SortColumn>(column)) {
        case SortColumn::Name:
            for (std::uint32_t i = 0; i < rows; ++i)
                rank[order[i]] = i;
            ranks.name = std::move(rank);
            return;
        case SortColumn::Folder:
            for (std::uint32_t i = 0; i < rows; ++i)
                space.items[i] = {folder[order[i]], order[i], 0};
            RankByChunk(space, rows, 0, rank);
            ranks.folder = std::move(rank);
            return;
        case SortColumn::Size: {
            // Folders first, whatever size they hold, then files by size.
            std::size_t files = 0;
            for (std::uint32_t i = 0; i < rows; ++i) {
                const std::uint32_t row = order[i];
                if (IsFolder(columns, row))
                    rank[row] = ranked++;
                else
                    space.items[files++] = {Ordered(columns.sizes[row]), row, 0};
            }
            RankByChunk(space, files, ranked, rank);
            ranks.size = std::move(rank);
            return;
        }
        case SortColumn::Modified:
            for (std::uint32_t i = 0; i < rows; ++i)
                space.items[i] = {Ordered(columns.mdates[order[i]]), order[i], 0};
            RankByChunk(space, rows, 0, rank);
            ranks.modified = std::move(rank);
            return;
        }
    });
    return ranks;
}

void SortByRank(std::vector<std::uint32_t>& rows, const std::uint32_t* rank, std::uint32_t totalRows,
                bool descending)
{
    const std::size_t count = rows.size();
    if (count < 2)
        return;
    if (count >= totalRows / kPlaceShare) {
        // Each row into the slot of its rank, then the slots in order. Only
        // when the ranks are a permutation: a damaged image can give two rows
        // one rank, which the sort below still orders.
        PageVector<std::uint32_t> slots = NewArray<std::uint32_t>(totalRows, kNoRow);
        bool placed = true;
        for (const std::uint32_t row : rows) {
            const std::uint32_t at = row < totalRows ? rank[row] : kNoRow;
            if (at >= totalRows || slots[at] != kNoRow) {
                placed = false;
                break;
            }
            slots[at] = row;
        }
        if (placed) {
            // Every slot written over the next row's place, kept when full:
            // no branch to mispredict on how full the slots are.
            const std::uint32_t* slot = descending ? slots.data() + totalRows - 1 : slots.data();
            const std::ptrdiff_t step = descending ? -1 : 1;
            for (std::size_t i = 0; i < count; slot += step) {
                rows[i] = *slot;
                i += *slot != kNoRow;
            }
            return;
        }
    }
    Workspace space = NewWorkspace(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t row = rows[i];
        space.items[i] = {row < totalRows ? rank[row] : kNoRow, row, 0};
    }
    SortByChunk(space.items.data(), space.scratch.data(), count);
    for (std::size_t i = 0; i < count; ++i)
        rows[descending ? count - 1 - i : i] = space.items[i].index;
}

RowValues ValuesOf(const OrderColumns& columns, std::uint32_t row)
{
    const std::uint32_t parent = ParentOf(columns, row);
    return {FoldedName(columns, row),
            OwnName(columns, row),
            parent == kNoRow ? std::string_view() : StoredName(columns, parent),
            IsFolder(columns, row),
            columns.sizes[row],
            columns.mdates[row]};
}

int CompareRows(SortColumn column, const RowValues& a, const RowValues& b)
{
    const auto names = [&] {
        if (const int natural = CompareNatural(a.folded, b.folded); natural != 0)
            return natural;
        return a.ownName == b.ownName ? 0 : Sign(a.ownName < b.ownName);
    };
    const auto byName = [&] {
        const int name = names();
        return name != 0 ? name : CompareNaturalPaths(a.folderPath, b.folderPath);
    };
    switch (column) {
    case SortColumn::Name:
        return byName();
    case SortColumn::Folder:
        if (const int path = CompareNaturalPaths(a.folderPath, b.folderPath); path != 0)
            return path;
        return names();
    case SortColumn::Size:
        if (a.isFolder != b.isFolder)
            return Sign(a.isFolder);
        if (!a.isFolder && a.size != b.size)
            return Sign(a.size < b.size);
        return byName();
    case SortColumn::Modified:
        return a.mdate != b.mdate ? Sign(a.mdate < b.mdate) : byName();
    }
    return 0;
}
