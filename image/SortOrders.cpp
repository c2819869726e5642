#include "image/SortOrders.h"

#include "image/NaturalOrder.h"
#include "image/SearchImageFormat.h"
#include "index/Schema.h"
#include "platform/ForkJoin.h"
#include "platform/Paths.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
#include <string>
#include <unordered_map>

namespace {

constexpr std::uint32_t kNoRow = image_format::kNoRow;
using schema::kFolderType;

// Fewer items than this are sorted as integers by a comparison sort: a
// radix pass costs its 256 counters whatever the count.
constexpr std::size_t kRadixLeast = 256;
// What Agree tells of keys that are equal.
constexpr std::size_t kAllAlike = static_cast<std::size_t>(-1);
// At least this many items are spread through scratch room, not in place.
constexpr std::size_t kCopyLeast = 4096;
// Items whose keys agree on this many bytes are sorted by comparison: going
// on a byte at a time, the passes nest as deep as the keys are alike.
constexpr std::size_t kDeepest = 256;
// Work is shared out among the threads in shares of this many items.
constexpr std::size_t kShareSize = 64 * 1024;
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
    return !IsFolder(columns, row) || ParentOf(columns, row) == kNoRow ? stored : BaseName(stored);
}

// Signed values in the order of their unsigned bits.
std::uint64_t Ordered(std::int64_t value) { return static_cast<std::uint64_t>(value) ^ (std::uint64_t{1} << 63); }

int Sign(bool less) { return less ? -1 : 1; }

// A PageVector of `count` elements, its pages mapped at once (MapPages).
template <class T>
PageVector<T> NewArray(std::size_t count, const T& value = T())
{
    PageVector<T> array;
    array.reserve(count);
    MapPages(array.data(), count * sizeof(T));
    array.assign(count, value);
    return array;
}

// A list of `count` rows for an answer, its pages mapped at once.
std::vector<std::uint32_t> FreshRows(std::size_t count)
{
    std::vector<std::uint32_t> rows;
    rows.reserve(count);
    MapPages(rows.data(), count * sizeof(std::uint32_t));
    rows.resize(count);
    return rows;
}

// At least `count` slots, every one kNoRow, kept by this thread from one
// sort to the next: fresh pages cost more than the whole pass over them.
PageVector<std::uint32_t>& EmptySlots(std::size_t count)
{
    thread_local PageVector<std::uint32_t> slots;
    if (slots.size() < count)
        slots = NewArray<std::uint32_t>(count, kNoRow);
    return slots;
}

// Two arrays of at least `count` keys, kept by this thread from one sort to
// the next, as the slots are.
std::pair<PageVector<std::uint64_t>, PageVector<std::uint64_t>>& KeyRoom(std::size_t count)
{
    thread_local std::pair<PageVector<std::uint64_t>, PageVector<std::uint64_t>> arrays;
    if (arrays.first.size() < count)
        arrays = {NewArray<std::uint64_t>(count), NewArray<std::uint64_t>(count)};
    return arrays;
}

// Runs task(i) for i from 0 to count - 1, each once, on up to `threads`
// threads, this one among them, each taking the next task left. Whatever a
// helper cannot take (it cannot be started) the others do; the first
// exception a task throws is thrown here once every thread has stopped.
template <class Task>
void RunTasks(std::size_t count, unsigned threads, const Task& task)
{
    std::atomic<std::size_t> next{0};
    ForkJoin(std::min<std::size_t>(std::max(threads, 1u), count), [&](std::size_t) {
        try {
            for (std::size_t i; (i = next.fetch_add(1)) < count;)
                task(i);
        } catch (...) {
            next = count; // the other threads take no more
            throw;
        }
    });
}

// Runs share(first, last) over [0, count) in shares of kShareSize, on the threads.
template <class Share>
void RunShares(std::size_t count, unsigned threads, const Share& share)
{
    RunTasks((count + kShareSize - 1) / kShareSize, threads, [&](std::size_t i) {
        share(i * kShareSize, std::min(count, (i + 1) * kShareSize));
    });
}

// A row (or other index) to sort, and eight bytes of its key as an integer,
// with the eight after them: the next level of a sort takes those without
// going back to the key, which is mostly far in memory.
struct Item {
    // Left unset: every item is set before it is read, and setting a million
    // of them first would only cost a pass over fresh memory.
    Item() {}

    std::uint64_t chunk;
    std::uint64_t next;
    std::uint32_t index;
    std::uint32_t length; // how many bytes the key has from the chunk on, at most 17
};

// Room for `count` items, mapped at once (MapPages), not yet set.
PageVector<Item> NewItems(std::size_t count)
{
    PageVector<Item> items;
    items.reserve(count);
    MapPages(items.data(), count * sizeof(Item));
    items.resize(count);
    return items;
}

// The runs of a radix pass: run b from starts[b] to starts[b + 1].
using Runs = std::array<std::uint32_t, 257>;

// Moves items[0, count) into runs by byte(item): through `scratch` (room
// for as many, or null) when there are many, else in place, each item
// straight to its run. Many items are spread over more memory than caches
// hold: copied out in order and back, they move in long runs; swapped in
// place, each move is a wait.
template <class Byte>
void Spread(Item* items, Item* scratch, std::size_t count, const Byte& byte, Runs& starts)
{
    std::array<std::uint32_t, 256> sizes{};
    for (std::size_t i = 0; i < count; ++i)
        ++sizes[byte(items[i])];
    starts[0] = 0;
    for (unsigned b = 0; b < 256; ++b)
        starts[b + 1] = starts[b] + sizes[b];
    std::array<std::uint32_t, 256> next;
    std::copy(starts.begin(), starts.end() - 1, next.begin());
    if (scratch && count >= kCopyLeast) {
        for (std::size_t i = 0; i < count; ++i)
            scratch[next[byte(items[i])]++] = items[i];
        std::copy(scratch, scratch + count, items);
        return;
    }
    for (unsigned b = 0; b < 256; ++b)
        while (next[b] < starts[b + 1]) {
            Item item = items[next[b]];
            for (unsigned to = byte(item); to != b; to = byte(item))
                std::swap(item, items[next[to]++]);
            items[next[b]++] = item;
        }
}

// Splits items[0, count), whose chunks agree above byte `byte` (7 is the
// chunk's first), by the most significant byte in which they differ; that
// byte, or -1 when their chunks are all equal. Keys alike for many bytes
// (paths that share their start, equal names) cost one pass, not one a byte.
int SplitByChunk(Item* items, Item* scratch, std::size_t count, int byte, Runs& runs)
{
    if (byte < 0)
        return byte;
    const std::uint64_t first = items[0].chunk;
    std::uint64_t differ = 0;
    for (std::size_t i = 1; i < count; ++i)
        differ |= items[i].chunk ^ first;
    differ &= ~std::uint64_t{0} >> (56 - 8 * byte);
    if (differ == 0)
        return -1;
    byte = (63 - __builtin_clzll(differ)) / 8;
    Spread(items, scratch, count, [byte](const Item& item) { return (item.chunk >> (8 * byte)) & 0xFF; }, runs);
    return byte;
}

// How a kind of keys is sorted eight bytes at a time (see SortByKeys):
//   NaturalKeyBytes Bytes(std::uint32_t index, std::size_t depth)
//     bytes depth to depth + 16 of the key as two integers, the first most
//     significant, zeros past its end, and how many bytes it has from depth
//     on, at most 17
//   bool Less(std::uint32_t a, std::uint32_t b)
//     the whole order: the keys, then whatever breaks their ties
//   std::size_t Agree(std::uint32_t a, std::uint32_t b, std::size_t from)
//     kAllAlike when the keys are equal, else how many bytes they start
//     with alike, known to be at least `from` (as far as is known cheaply:
//     0 will do)
//   void SortTies(Item* items, std::size_t count)
//     sorts items whose keys are equal by whatever breaks their ties
//   void Note(std::uint32_t index)
//     notes what the key's ties will need, while its first chunks are read
//     in row order
//   void ReadAhead(std::uint32_t index)
//     reads ahead the memory Bytes will read (see Touch)
template <class Keys>
void SortChunks(Item* items, Item* scratch, std::size_t count, int byte, std::size_t depth, bool nextHeld,
                const Keys& keys);

// Reads the first byte of `bytes` and drops it: a load that brings the
// bytes near for what comes next. Not a prefetch instruction: in a virtual
// machine those are dropped when the address is not in the TLB, and keys
// spread over tens of MiB mostly are not.
void Touch(std::string_view bytes)
{
    if (!bytes.empty())
        static_cast<void>(*static_cast<const volatile char*>(bytes.data()));
}

template <class T>
void Touch(const T& value)
{
    static_cast<void>(*static_cast<const volatile T*>(&value));
}

// Sets the chunks of items[0, count) at `depth`: from the items' next
// chunks when they hold them (`nextHeld`), else from their keys, with the
// next chunks too. Past the first level of a sort, items are in no order of
// where their keys are in memory: the keys of a block of items are read
// ahead while the block before is worked on, so that the waits for memory
// overlap instead of coming one by one.
template <class Keys>
void SetChunks(Item* items, std::size_t count, std::size_t depth, bool nextHeld, const Keys& keys)
{
    if (nextHeld) {
        for (std::size_t i = 0; i < count; ++i) {
            items[i].chunk = items[i].next;
            items[i].length = items[i].length > 8 ? items[i].length - 8 : 0;
        }
        return;
    }
    constexpr std::size_t kBlock = 16;
    const auto readAhead = [&](std::size_t first) {
        for (std::size_t i = first; i < std::min(count, first + kBlock); ++i)
            keys.ReadAhead(items[i].index);
    };
    readAhead(0);
    for (std::size_t first = 0; first < count; first += kBlock) {
        readAhead(first + kBlock);
        for (std::size_t i = first; i < std::min(count, first + kBlock); ++i) {
            const NaturalKeyBytes bytes = keys.Bytes(items[i].index, depth);
            items[i].chunk = bytes.high;
            items[i].next = bytes.low;
            items[i].length = static_cast<std::uint32_t>(bytes.length);
            if (depth == 0)
                keys.Note(items[i].index);
        }
    }
}

template <class Keys>
void SortWhole(Item* items, std::size_t count, const Keys& keys)
{
    std::sort(items, items + count, [&](const Item& a, const Item& b) { return keys.Less(a.index, b.index); });
}

// Bytes `at` to `at` + 16 of `text` as a key's (see Keys::Bytes).
NaturalKeyBytes BytesOf(std::string_view text, std::size_t at)
{
    unsigned char chunk[16] = {};
    const std::size_t length = text.size() - std::min(at, text.size());
    if (length > 0)
        std::memcpy(chunk, text.data() + at, std::min<std::size_t>(16, length));
    NaturalKeyBytes bytes{0, 0, std::min<std::size_t>(17, length)};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes.high = bytes.high << 8 | chunk[i];
        bytes.low = bytes.low << 8 | chunk[8 + i];
    }
    return bytes;
}

// kAllAlike for equal bytes, else how many they start with alike, known
// to be at least `from`.
std::size_t Alike(std::string_view a, std::string_view b, std::size_t from)
{
    if (a == b)
        return kAllAlike;
    const std::size_t shorter = std::min(a.size(), b.size());
    std::size_t i = std::min(from, shorter);
    while (i < shorter && a[i] == b[i])
        ++i;
    return i;
}

// Where item i's room is in `scratch`, which may be null.
Item* Offset(Item* scratch, std::size_t i) { return scratch ? scratch + i : nullptr; }

void SortByIndex(Item* items, std::size_t count)
{
    std::sort(items, items + count, [](const Item& a, const Item& b) { return a.index < b.index; });
}

// Sorts items[0, count), whose keys agree before byte `depth`, by their
// keys from there on, then by their ties.
template <class Keys>
void SortByKeys(Item* items, Item* scratch, std::size_t count, std::size_t depth, const Keys& keys,
                bool nextHeld = false)
{
    if (count < 2)
        return;
    if (depth >= kDeepest) {
        SortWhole(items, count, keys);
        return;
    }
    SetChunks(items, count, depth, nextHeld, keys);
    SortChunks(items, scratch, count, 7, depth, !nextHeld, keys);
}

// Sorts items[0, count) whose chunks at `depth` are all alike: by their
// ties when their keys are equal, else on from the first byte in which
// they may differ. Equal keys (one name in many folders) are told at once,
// and a long start they all share (paths in one folder) passed over at
// once, not eight bytes at a time.
template <class Keys>
void SortAlike(Item* items, Item* scratch, std::size_t count, std::size_t depth, bool nextHeld, const Keys& keys)
{
    if (std::none_of(items, items + count, [](const Item& item) { return item.length > 8; })) {
        keys.SortTies(items, count);
        return;
    }
    std::size_t shared = kAllAlike;
    for (std::size_t i = 1; i < count && shared > depth + 8; ++i)
        shared = std::min(shared, keys.Agree(items[0].index, items[i].index, depth + 8));
    if (shared == kAllAlike)
        keys.SortTies(items, count);
    else
        SortByKeys(items, scratch, count, std::max(shared, depth + 8), keys, nextHeld && shared <= depth + 8);
}

// Sorts items[0, count), whose keys agree before byte `depth` and on their
// chunks' bytes above `byte`, chunks in hand. Many are split a byte at a
// time; few are sorted by chunk as integers, those alike going on.
template <class Keys>
void SortChunks(Item* items, Item* scratch, std::size_t count, int byte, std::size_t depth, bool nextHeld,
                const Keys& keys)
{
    if (count < kRadixLeast) {
        std::sort(items, items + count, [](const Item& a, const Item& b) { return a.chunk < b.chunk; });
        for (std::size_t first = 0, last; first < count; first = last) {
            for (last = first + 1; last < count && items[last].chunk == items[first].chunk; ++last) {
            }
            if (last - first > 1)
                SortAlike(items + first, Offset(scratch, first), last - first, depth, nextHeld, keys);
        }
        return;
    }
    Runs runs;
    byte = SplitByChunk(items, scratch, count, byte, runs);
    if (byte < 0) {
        SortAlike(items, scratch, count, depth, nextHeld, keys);
        return;
    }
    for (unsigned b = 0; b < 256; ++b)
        if (runs[b + 1] - runs[b] > 1)
            SortChunks(items + runs[b], Offset(scratch, runs[b]), runs[b + 1] - runs[b], byte - 1, depth, nextHeld,
                       keys);
}

// Sorts items[0, count) by their keys, then their ties, on the threads: the
// first chunks are made on all of them, the items split by the bytes in
// which they differ until no range holds much of them (the first byte that
// differs may split them unevenly: most sizes are below 4 GiB), then the
// ranges sorted each on one thread, the largest first.
template <class Keys>
void SortAllByKeys(Item* items, Item* scratch, std::size_t count, const Keys& keys, unsigned threads)
{
    if (count < 2)
        return;
    RunShares(count, threads,
             [&](std::size_t first, std::size_t last) { SetChunks(items + first, last - first, 0, false, keys); });
    struct Range {
        std::uint32_t first;
        std::uint32_t count;
        int byte; // the chunks agree above it
    };
    std::vector<Range> ranges = {{0, static_cast<std::uint32_t>(count), 7}};
    const std::size_t most = std::max<std::size_t>(kRadixLeast, count / (4 * std::max(threads, 1u)));
    for (;;) {
        const auto largest = std::max_element(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
            return (a.byte >= 0 ? a.count : 0) < (b.byte >= 0 ? b.count : 0);
        });
        if (largest->byte < 0 || largest->count <= most)
            break;
        const Range range = *largest;
        Runs runs;
        const int byte = SplitByChunk(items + range.first, Offset(scratch, range.first), range.count, range.byte, runs);
        if (byte < 0) {
            largest->byte = -1;
            continue;
        }
        ranges.erase(largest);
        for (unsigned b = 0; b < 256; ++b)
            if (runs[b + 1] - runs[b] > 1)
                ranges.push_back({range.first + runs[b], runs[b + 1] - runs[b], byte - 1});
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.count > b.count; });
    RunTasks(ranges.size(), threads, [&](std::size_t i) {
        SortChunks(items + ranges[i].first, Offset(scratch, ranges[i].first), ranges[i].count, ranges[i].byte, 0, true,
                   keys);
    });
}

// Writes each item's place from `first` on as the rank of its row.
void Rank(const Item* items, std::size_t count, std::uint32_t first, PageVector<std::uint32_t>& rank, unsigned threads)
{
    RunShares(count, threads, [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            rank[items[i].index] = first + static_cast<std::uint32_t>(i);
    });
}

// Ranks the rows of `byName` (all rows, in Name order) by their folder's
// path rank, those of one folder in Name order: counted out, not sorted.
void CountOutByFolder(const Item* byName, std::uint32_t rows, const PageVector<std::uint32_t>& folder,
                      PageVector<std::uint32_t>& rank)
{
    const std::uint32_t most = *std::max_element(folder.begin(), folder.end());
    PageVector<std::uint32_t> starts = NewArray<std::uint32_t>(std::size_t{most} + 2);
    for (std::uint32_t row = 0; row < rows; ++row)
        ++starts[folder[row] + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    for (std::uint32_t i = 0; i < rows; ++i) {
        const std::uint32_t row = byName[i].index;
        rank[row] = starts[folder[row]]++;
    }
}

// Keys made whole beforehand, in one blob per share of the threads' work:
// make(i, key) appends key i, estimate(i) is about its size, so that each
// blob is mapped once.
class BlobKeys {
public:
    template <class Estimate, class Make>
    BlobKeys(std::size_t count, unsigned threads, const Estimate& estimate, const Make& make)
        : m_ends(NewArray<std::uint64_t>(count)), m_blobs((count + kShareSize - 1) / kShareSize)
    {
        RunShares(count, threads, [&](std::size_t first, std::size_t last) {
            std::size_t bytes = 0;
            for (std::size_t i = first; i < last; ++i)
                bytes += estimate(i);
            PageString& blob = m_blobs[first / kShareSize];
            blob.reserve(bytes);
            MapPages(blob.data(), bytes);
            std::string key;
            for (std::size_t i = first; i < last; ++i) {
                key.clear();
                make(i, key);
                blob.append(key);
                m_ends[i] = blob.size();
            }
        });
    }

    std::string_view operator[](std::size_t i) const
    {
        const std::uint64_t begin = i % kShareSize == 0 ? 0 : m_ends[i - 1];
        return {m_blobs[i / kShareSize].data() + begin, static_cast<std::size_t>(m_ends[i] - begin)};
    }

    NaturalKeyBytes Bytes(std::uint32_t i, std::size_t depth) const { return BytesOf((*this)[i], depth); }
    void ReadAhead(std::uint32_t i) const { Touch((*this)[i]); }
    bool Less(std::uint32_t a, std::uint32_t b) const
    {
        const int order = (*this)[a].compare((*this)[b]);
        return order != 0 ? order < 0 : a < b;
    }
    std::size_t Agree(std::uint32_t a, std::uint32_t b, std::size_t from) const
    {
        return Alike((*this)[a], (*this)[b], from);
    }
    // Keys equal, or (paths of nothing but '/') equal but for trailing zeros.
    void SortTies(Item* items, std::size_t count) const { SortWhole(items, count, *this); }
    void Note(std::uint32_t) const {}

private:
    PageVector<std::uint64_t> m_ends;
    std::vector<PageString> m_blobs;
};

// Rows of one folded name by their own names' bytes, then their folders'
// path ranks, then their numbers.
struct OwnNameKeys {
    const OrderColumns& columns;
    const PageVector<std::uint32_t>& folder;

    NaturalKeyBytes Bytes(std::uint32_t row, std::size_t depth) const
    {
        return BytesOf(OwnName(columns, row), depth);
    }
    std::size_t Agree(std::uint32_t a, std::uint32_t b, std::size_t from) const
    {
        return Alike(OwnName(columns, a), OwnName(columns, b), from);
    }
    void ReadAhead(std::uint32_t row) const
    {
        Touch(StoredName(columns, row));
        Touch(columns.types[row]);
        Touch(columns.parents[row]);
    }
    bool Less(std::uint32_t a, std::uint32_t b) const
    {
        const std::string_view ownA = OwnName(columns, a);
        const std::string_view ownB = OwnName(columns, b);
        if (ownA != ownB)
            return ownA < ownB;
        return folder[a] != folder[b] ? folder[a] < folder[b] : a < b;
    }
    void Note(std::uint32_t) const {}
    // Equal own names (or, in a damaged image, some that differ only in
    // trailing NULs), as integers by folder and row.
    void SortTies(Item* items, std::size_t count) const
    {
        const std::size_t size = OwnName(columns, items[0].index).size();
        if (!std::all_of(items, items + count,
                         [&](const Item& item) { return OwnName(columns, item.index).size() == size; })) {
            SortWhole(items, count, *this);
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            items[i].chunk = std::uint64_t{folder[items[i].index]} << 32 | items[i].index;
        std::sort(items, items + count, [](const Item& a, const Item& b) { return a.chunk < b.chunk; });
    }
};

// Rows by their folded names in natural order, then as OwnNameKeys. The
// keys' chunks are made as they are needed, from the folded names: no room
// for whole keys.
struct NameKeys {
    const OrderColumns& columns;
    const PageVector<std::uint32_t>& folder;
    PageVector<std::uint32_t>& cases; // by row, see Note

    NaturalKeyBytes Bytes(std::uint32_t row, std::size_t depth) const
    {
        return NaturalKeyAt(FoldedName(columns, row), depth);
    }
    std::size_t Agree(std::uint32_t a, std::uint32_t b, std::size_t) const
    {
        return FoldedName(columns, a) == FoldedName(columns, b) ? kAllAlike : 0;
    }
    void ReadAhead(std::uint32_t row) const { Touch(FoldedName(columns, row)); }
    bool Less(std::uint32_t a, std::uint32_t b) const
    {
        if (const int natural = CompareNatural(FoldedName(columns, a), FoldedName(columns, b)); natural != 0)
            return natural < 0;
        return OwnNameKeys{columns, folder}.Less(a, b);
    }
    // Keys equal only for equal folded names: on by their own names, then
    // folders. Many rows share a name (README, index.html) in different
    // folders, sometimes in different cases: mostly how their own names
    // differ is known from the first reading (Note), else they are read again.
    void SortTies(Item* items, std::size_t count) const
    {
        if (std::any_of(items, items + count, [&](const Item& item) { return cases[item.index] == 0; })) {
            SortByKeys(items, nullptr, count, 0, OwnNameKeys{columns, folder});
            return;
        }
        for (std::size_t i = 0; i < count; ++i)
            items[i].chunk = std::uint64_t{cases[items[i].index]} << 32 | folder[items[i].index];
        std::sort(items, items + count, [](const Item& a, const Item& b) {
            return a.chunk != b.chunk ? a.chunk < b.chunk : a.index < b.index;
        });
    }
    // A row's own name differs from its folded one mostly in ASCII capitals
    // near its start ("README", "Photo.JPG"). Among rows of one folded name,
    // such own names go by where their capitals are, a capital (0x41-0x5A)
    // sorting before its small letter: the capitals of the first 31 bytes
    // as bits, the first the most significant, all flipped, and a 1 after
    // them; 0 for an own name that differs otherwise.
    void Note(std::uint32_t row) const
    {
        const std::string_view own = OwnName(columns, row);
        const std::string_view folded = FoldedName(columns, row);
        cases[row] = 0;
        if (own.size() != folded.size())
            return;
        std::uint32_t capitals = 0;
        if (own != folded)
            for (std::size_t i = 0; i < own.size(); ++i)
                if (own[i] != folded[i]) {
                    if (i >= 31 || own[i] < 'A' || own[i] > 'Z' || folded[i] != own[i] + ('a' - 'A'))
                        return;
                    capitals |= 1u << (31 - i);
                }
        cases[row] = ~capitals | 1;
    }
};

// Rows by a number, then by another that breaks its ties (their Name rank,
// say): a key of two chunks.
template <class Number, class Then>
struct NumberKeys {
    Number number; // std::uint64_t(std::uint32_t row)
    Then then;     // the same

    NaturalKeyBytes Bytes(std::uint32_t row, std::size_t depth) const
    {
        return depth == 0 ? NaturalKeyBytes{number(row), then(row), 16} : NaturalKeyBytes{then(row), 0, 8};
    }
    bool Less(std::uint32_t a, std::uint32_t b) const
    {
        const std::uint64_t numberA = number(a);
        const std::uint64_t numberB = number(b);
        return numberA != numberB ? numberA < numberB : then(a) < then(b);
    }
    std::size_t Agree(std::uint32_t, std::uint32_t, std::size_t) const { return 0; }
    void SortTies(Item* items, std::size_t count) const { SortByIndex(items, count); }
    void Note(std::uint32_t) const {}
    void ReadAhead(std::uint32_t) const {}
};

template <class Number, class Then>
NumberKeys<Number, Then> ByNumber(Number number, Then then)
{
    return {number, then};
}

// Whether `path` is as an index keeps a folder's: "/", or "/a/b" with no
// empty component and no '/' at the end.
bool IsPlainPath(std::string_view path)
{
    if (path == "/")
        return true;
    return path.size() >= 2 && path.front() == '/' && path.back() != '/' && path.find("//") == std::string_view::npos;
}

// What plain `path` adds to plain `folder` ("b/c" to "/a" in "/a/b/c");
// empty when it is not below it.
std::string_view PathBelow(std::string_view folder, std::string_view path)
{
    const std::size_t start = folder == "/" ? 1 : folder.size() + 1;
    if (path.size() <= start || path.substr(0, folder.size()) != folder || path[start - 1] != '/')
        return {};
    return path.substr(start);
}

// Calls visit(p) for the paths p of the folders above plain `path` ("/a/b",
// "/a" and "/" for "/a/b/c"), the nearest first, until it returns true.
template <class Visit>
void EachFolderAbove(std::string_view path, const Visit& visit)
{
    if (path == "/")
        return;
    for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos;
         slash = slash == 0 ? std::string_view::npos : path.rfind('/', slash - 1))
        if (visit(slash == 0 ? path.substr(0, 1) : path.substr(0, slash)))
            return;
}

// Ranks the folder paths of `paths` (rows that are some row's parent, each
// marked in `pathRank` by its place in `paths` plus one) as a tree: the
// order of paths component by component is the tree's, each folder before
// what it holds, the folders in a folder in the order of their own names.
// Only names are compared, not whole paths, which share long starts.
// Paths go below their parent row's, or when they are not stored so (a
// root), below the longest path of another row they start with, or at the
// top. False, for the whole paths to be sorted instead, for paths an index
// does not make: not plain, the same twice, or one below another at the top.
bool RankFolderTree(const OrderColumns& columns, const PageVector<std::uint32_t>& paths, std::uint32_t count,
                    unsigned threads, Item* items, Item* scratch, PageVector<std::uint32_t>& pathRank)
{
    // Where each path goes: below path number attach[i] (its place plus one),
    // or at the top (0).
    PageVector<std::uint32_t> attach = NewArray<std::uint32_t>(count);
    std::vector<std::uint32_t> loose;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string_view path = StoredName(columns, paths[i]);
        if (!IsPlainPath(path))
            return false;
        const std::uint32_t parent = ParentOf(columns, paths[i]);
        const std::string_view below =
            parent == kNoRow ? std::string_view() : PathBelow(StoredName(columns, parent), path);
        if (!below.empty())
            attach[i] = pathRank[parent];
        else
            loose.push_back(i);
    }
    // The paths the loose ones start with, and which path rows hold them.
    std::unordered_map<std::string_view, std::uint32_t> starts;
    for (const std::uint32_t i : loose)
        EachFolderAbove(StoredName(columns, paths[i]), [&](std::string_view above) {
            starts.emplace(above, 0);
            return false;
        });
    if (!starts.empty())
        for (std::uint32_t i = 0; i < count; ++i)
            if (const auto start = starts.find(StoredName(columns, paths[i])); start != starts.end())
                start->second = i + 1;
    const auto attachedPath = [&](std::uint32_t i) {
        const std::string_view path = StoredName(columns, paths[i]);
        return attach[i] == 0 ? path : PathBelow(StoredName(columns, paths[attach[i] - 1]), path);
    };
    for (const std::uint32_t i : loose)
        EachFolderAbove(StoredName(columns, paths[i]), [&](std::string_view above) {
            attach[i] = starts[above];
            return attach[i] != 0;
        });

    // Folders in a folder together, by the key of what they add to it.
    const BlobKeys keys(
        count, threads, [&](std::size_t i) { return 2 * attachedPath(static_cast<std::uint32_t>(i)).size() + 24; },
        [&](std::size_t i, std::string& key) {
            for (int shift = 24; shift >= 0; shift -= 8)
                key += static_cast<char>(attach[i] >> shift);
            AppendNaturalPathKey(attachedPath(static_cast<std::uint32_t>(i)), key);
        });
    for (std::uint32_t i = 0; i < count; ++i)
        items[i].index = i;
    SortAllByKeys(items, scratch, count, keys, threads);
    // One folder's key the start of another's in the same folder: the same
    // path twice, or a root "/a/b" beside a folder "/a" that does not hold it.
    for (std::uint32_t k = 1; k < count; ++k)
        if (keys[items[k].index].starts_with(keys[items[k - 1].index]))
            return false;

    // Each path's place when the tree is walked, each folder before what it
    // holds: what path number n holds is items[held[n], held[n + 1]).
    PageVector<std::uint32_t> held = NewArray<std::uint32_t>(count + 2);
    for (std::uint32_t i = 0; i < count; ++i)
        ++held[attach[i] + 1];
    std::partial_sum(held.begin(), held.end(), held.begin());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> walk = {{held[0], held[1]}};
    std::uint32_t rank = 0;
    while (!walk.empty()) {
        auto& [next, end] = walk.back();
        if (next == end) {
            walk.pop_back();
            continue;
        }
        const std::uint32_t i = items[next++].index;
        pathRank[paths[i]] = ++rank;
        if (held[i + 1] < held[i + 2])
            walk.emplace_back(held[i + 1], held[i + 2]);
    }
    return true;
}

// Fills `folder` with the rank of each row's folder path among every folder
// path of the image: 0 for none (a root, or a parent with an empty name),
// the same for equal paths. Only rows that are some row's parent are
// ranked. `pathRank` and `paths` are room by row for the work.
void RankFolderPaths(const OrderColumns& columns, unsigned threads, Item* items, Item* scratch,
                     PageVector<std::uint32_t>& pathRank, PageVector<std::uint32_t>& paths,
                     PageVector<std::uint32_t>& folder)
{
    const std::uint32_t rows = columns.rows;
    std::fill(pathRank.begin(), pathRank.end(), 0);
    for (std::uint32_t row = 0; row < rows; ++row)
        if (const std::uint32_t parent = ParentOf(columns, row); parent != kNoRow)
            pathRank[parent] = 1;
    std::uint32_t count = 0;
    for (std::uint32_t row = 0; row < rows; ++row)
        if (pathRank[row] != 0) {
            paths[count] = row;
            pathRank[row] = ++count;
        }

    if (!RankFolderTree(columns, paths, count, threads, items, scratch, pathRank)) {
        const BlobKeys keys(
            count, threads, [&](std::size_t i) { return 2 * StoredName(columns, paths[i]).size() + 16; },
            [&](std::size_t i, std::string& key) { AppendNaturalPathKey(StoredName(columns, paths[i]), key); });
        for (std::uint32_t i = 0; i < count; ++i)
            items[i].index = i;
        SortAllByKeys(items, scratch, count, keys, threads);
        std::uint32_t rank = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::string_view key = keys[items[i].index];
            if (!key.empty() && (i == 0 || key != keys[items[i - 1].index]))
                ++rank;
            pathRank[paths[items[i].index]] = rank; // empty paths sort first: rank 0
        }
    }
    RunShares(rows, threads, [&](std::size_t first, std::size_t last) {
        for (auto row = static_cast<std::uint32_t>(first); row < last; ++row) {
            const std::uint32_t parent = ParentOf(columns, row);
            folder[row] = parent == kNoRow ? 0 : pathRank[parent];
        }
    });
}

} // namespace

SortRanks ComputeSortRanks(const OrderColumns& columns, unsigned threads)
{
    const std::uint32_t rows = columns.rows;
    SortRanks ranks;
    if (rows == 0)
        return ranks;
    ranks = {NewArray<std::uint32_t>(rows), NewArray<std::uint32_t>(rows), NewArray<std::uint32_t>(rows),
             NewArray<std::uint32_t>(rows)};
    PageVector<Item> space = NewItems(rows);
    PageVector<Item> room = NewItems(rows);
    Item* items = space.data();
    Item* scratch = room.data();
    const auto setRows = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i)
            items[i].index = static_cast<std::uint32_t>(i);
    };

    // Fresh memory is dear: until its own order is ranked, each rank array
    // holds a table by row that the work needs: the folder array each row's
    // folder path rank, the size array where names have capitals.
    PageVector<std::uint32_t>& folder = ranks.folder;
    RankFolderPaths(columns, threads, items, scratch, ranks.size, ranks.modified, folder);

    RunShares(rows, threads, setRows);
    SortAllByKeys(items, scratch, rows, NameKeys{columns, folder, ranks.size}, threads);
    Rank(items, rows, 0, ranks.name, threads);

    // With the rows in Name order at hand: Folder order counted out by
    // folder path rank, and the folders first in Size order, side by side.
    // Each into an array free by now; the folder array becomes the
    // modified one (its path ranks are not needed past this).
    std::uint32_t folders = 0;
    RunTasks(2, threads, [&](std::size_t task) {
        if (task == 0) {
            CountOutByFolder(items, rows, folder, ranks.modified);
            return;
        }
        for (std::uint32_t i = 0; i < rows; ++i)
            if (IsFolder(columns, items[i].index))
                ranks.size[items[i].index] = folders++;
    });
    std::swap(ranks.folder, ranks.modified);

    // Then files by size, ties by Name rank.
    const auto byName = [&](std::uint32_t row) { return std::uint64_t{ranks.name[row]}; };
    std::uint32_t files = 0;
    for (std::uint32_t row = 0; row < rows; ++row)
        if (!IsFolder(columns, row))
            items[files++].index = row;
    SortAllByKeys(items, scratch, files,
                  ByNumber([&](std::uint32_t row) { return Ordered(columns.sizes[row]); }, byName), threads);
    Rank(items, files, folders, ranks.size, threads);

    RunShares(rows, threads, setRows);
    SortAllByKeys(items, scratch, rows,
                  ByNumber([&](std::uint32_t row) { return Ordered(columns.mdates[row]); }, byName), threads);
    Rank(items, rows, 0, ranks.modified, threads);
    return ranks;
}

std::vector<std::uint32_t> SortByRank(std::span<const std::uint32_t> rows, const std::uint32_t* rank,
                                      std::uint32_t totalRows, bool descending)
{
    const std::size_t count = rows.size();
    std::vector<std::uint32_t> sorted = FreshRows(count);
    if (count < 2) {
        std::copy(rows.begin(), rows.end(), sorted.begin());
        return sorted;
    }
    // The row of each rank is stored, never read, where it lands: a read
    // at a random place waits for memory, a store does not. Two rows of one
    // rank (only in a damaged image) show as a place left empty, and the
    // rows are sorted again below from `rows`, which stays as it came.
    const auto ranked = [&](std::uint32_t row) { return row < totalRows && rank[row] < totalRows; };
    if (count == totalRows) {
        // Every row (a search that keeps them all): the rows by rank are the
        // ranks turned inside out, whatever order they came in.
        std::fill(sorted.begin(), sorted.end(), kNoRow);
        bool inRange = true;
        for (const std::uint32_t row : rows) {
            const bool fits = ranked(row);
            inRange &= fits;
            sorted[fits ? rank[row] : 0] = row;
        }
        if (inRange && std::find(sorted.begin(), sorted.end(), kNoRow) == sorted.end()) {
            if (descending)
                std::reverse(sorted.begin(), sorted.end());
            return sorted;
        }
    } else if (count >= totalRows / kPlaceShare && std::all_of(rows.begin(), rows.end(), ranked)) {
        // Each row into the slot of its rank, then the slots in order. Each
        // slot read is emptied for the next sort.
        PageVector<std::uint32_t>& slots = EmptySlots(totalRows);
        for (const std::uint32_t row : rows)
            slots[rank[row]] = row;
        std::uint32_t* slot = descending ? slots.data() + totalRows - 1 : slots.data();
        const std::ptrdiff_t step = descending ? -1 : 1;
        std::size_t filled = 0;
        // Every slot written over the next row's place, kept when full: no
        // branch to mispredict on how full the slots are. With two rows of
        // one rank the slots run out first, every one emptied.
        for (std::uint32_t left = totalRows; left > 0 && filled < count; --left, slot += step) {
            sorted[filled] = *slot;
            filled += *slot != kNoRow;
            *slot = kNoRow;
        }
        if (filled == count)
            return sorted;
    }
    // Rank and row in one integer each, sorted by the rank's bytes from the
    // least significant, keeping the order of equal ones (ties, only in a
    // damaged image, stay as they came).
    auto& [keyArray, roomArray] = KeyRoom(count);
    std::uint64_t* keys = keyArray.data();
    std::uint64_t* room = roomArray.data();
    for (std::size_t i = 0; i < count; ++i)
        keys[i] = std::uint64_t{ranked(rows[i]) ? rank[rows[i]] : kNoRow} << 32 | rows[i];
    if (count < kRadixLeast) {
        std::sort(keys, keys + count);
    } else {
        std::array<std::array<std::uint32_t, 256>, 4> sizes{};
        for (std::size_t i = 0; i < count; ++i)
            for (unsigned byte = 0; byte < 4; ++byte)
                ++sizes[byte][(keys[i] >> (32 + 8 * byte)) & 0xFF];
        for (unsigned byte = 0; byte < 4; ++byte) {
            const unsigned shift = 32 + 8 * byte;
            if (sizes[byte][(keys[0] >> shift) & 0xFF] == count)
                continue;
            std::array<std::uint32_t, 256> next;
            std::exclusive_scan(sizes[byte].begin(), sizes[byte].end(), next.begin(), 0u);
            for (std::size_t i = 0; i < count; ++i)
                room[next[(keys[i] >> shift) & 0xFF]++] = keys[i];
            std::swap(keys, room);
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        sorted[descending ? count - 1 - i : i] = static_cast<std::uint32_t>(keys[i]);
    return sorted;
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
