#include "search/ImageScan.h"

#include "platform/ForkJoin.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#endif

namespace {

// Below this many rows (or bytes of folded names, where the filter leaves
// a few blocks) a second thread costs more than it saves.
constexpr std::uint32_t kRowsPerThread = 1u << 16;
constexpr std::uint64_t kBytesPerThread = 1u << 20;
// Stretches shorter than this are left to fault their pages in as they are
// read: asking for them at once only pays on a long stretch.
constexpr std::size_t kPrefaultBytes = 256u << 10;

#if defined(__x86_64__)
// Compares the needle's first and last bytes at 64 positions at once and
// checks the rest only where both agree: for a needle of two bytes or more
// this runs at the speed memory delivers the names.
// Where the needle starts among the positions `mask` marks from `text`, or npos.
inline std::size_t CheckCandidates(const char* text, std::uint32_t mask, const char* needle, std::size_t length)
{
    while (mask != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        const char* at = text + bit;
        std::size_t k = 1;
        while (k + 1 < length && at[k] == needle[k])
            ++k;
        if (k + 1 >= length)
            return bit;
        mask &= mask - 1;
    }
    return std::string_view::npos;
}

__attribute__((target("avx2"))) std::size_t FindAvx2(const char* text, std::size_t size, const char* needle,
                                                     std::size_t length)
{
    const __m256i first = _mm256_set1_epi8(needle[0]);
    const __m256i last = _mm256_set1_epi8(needle[length - 1]);
    std::size_t i = 0;
    for (; i + length - 1 + 64 <= size; i += 64) {
        const char* p = text + i;
        const char* q = p + length - 1;
        const __m256i low = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), last));
        const __m256i high = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), first),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 32)), last));
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any))
            continue;
        std::size_t found = CheckCandidates(p, static_cast<std::uint32_t>(_mm256_movemask_epi8(low)), needle, length);
        if (found != std::string_view::npos)
            return i + found;
        found = CheckCandidates(p + 32, static_cast<std::uint32_t>(_mm256_movemask_epi8(high)), needle, length);
        if (found != std::string_view::npos)
            return i + 32 + found;
    }
    const void* found = memmem(text + i, size - i, needle, length);
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : std::string_view::npos;
}

// What the C library found when the process started: asking the processor
// again (cpuid, or __builtin_cpu_supports, whose start-up routine asks it
// dozens of questions) is slow under a hypervisor, and a search process
// lives a few milliseconds.
bool HasAvx2()
{
#if __has_include(<sys/platform/x86.h>)
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#endif
}
#endif

// One thread's share: rows [begin, end).
void ScanRows(const ImageScan& scan, std::uint32_t begin, std::uint32_t end, std::vector<std::uint32_t>& out)
{
    const SearchImage& image = scan.image;
    const std::uint8_t* flags = image.Flags();
    const std::int32_t* types = image.Types();
    const int category = scan.category;
    auto wanted = [&](std::uint32_t row) {
        return (flags[row] & image_format::kFlagFindable) && (category == 0 || types[row] == category);
    };

    const std::string_view literal = scan.literal;
    if (literal.empty()) {
        if (!scan.test) {
            out.reserve(end - begin);
            for (std::uint32_t row = begin; row < end; ++row)
                if (wanted(row))
                    out.push_back(row);
            return;
        }
        for (std::uint32_t row = begin; row < end; ++row)
            if (wanted(row) && scan.test(row, std::string_view::npos))
                out.push_back(row);
        return;
    }

    // Find the literal in the stretch of folded names, then the row it lies
    // in; names are separated by NULs, which no literal holds, so a find
    // never spans two rows.
    const std::string_view blob = image.FoldedBlob();
    const std::uint32_t* offsets = image.FoldedOffsets();
    const std::size_t stop = std::min<std::size_t>(offsets[end], blob.size());
    std::size_t at = std::min<std::size_t>(offsets[begin], stop);
    if (stop - at >= kPrefaultBytes)
        image.Prefault(blob.substr(at, stop - at));
    std::uint32_t row = begin;
    while (at < stop) {
        const std::size_t found = FindBytes(blob.substr(at, stop - at), literal);
        if (found == std::string_view::npos)
            break;
        const std::size_t hit = at + found;
        // The row that holds the hit: a few steps forward from the last one
        // (finds of a common needle are close together), else a gallop.
        std::uint32_t steps = 0;
        while (row + 1 < end && offsets[row + 1] <= hit && ++steps < 16)
            ++row;
        if (row + 1 < end && offsets[row + 1] <= hit) {
            std::uint32_t step = 1;
            while (row + step < end && offsets[row + step] <= hit)
                row += step, step *= 2;
            const auto after = static_cast<std::uint32_t>(
                std::upper_bound(offsets + row, offsets + std::min(row + step, end), hit) - offsets);
            row = after > row ? after - 1 : row; // only a damaged image has a row that starts beyond its find
        }
        if (wanted(row) && (!scan.test || scan.test(row, hit - std::min<std::size_t>(offsets[row], blob.size()))))
            out.push_back(row);
        ++row;
        if (row >= end)
            break;
        at = std::max<std::size_t>(hit + 1, offsets[row]);
    }
}

} // namespace

std::size_t FindBytes(std::string_view haystack, std::string_view needle)
{
    if (needle.size() > haystack.size())
        return std::string_view::npos;
    if (needle.size() == 1) {
        const void* found = std::memchr(haystack.data(), needle[0], haystack.size());
        return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data())
                     : std::string_view::npos;
    }
#if defined(__x86_64__)
    if (HasAvx2())
        return FindAvx2(haystack.data(), haystack.size(), needle.data(), needle.size());
#endif
    const void* found = memmem(haystack.data(), haystack.size(), needle.data(), needle.size());
    return found ? static_cast<std::size_t>(static_cast<const char*>(found) - haystack.data())
                 : std::string_view::npos;
}

namespace {

using Stretches = BlockFilter::Stretches;

// One thread's share: each of its stretches of rows in turn.
void ScanStretches(const ImageScan& scan, const Stretches& stretches, std::vector<std::uint32_t>& out)
{
    // The finds gather in a vector on this thread's own stack: the threads'
    // vectors side by side would share a cache line, passed back and forth
    // between the cores at every find.
    std::vector<std::uint32_t> rows;
    rows.swap(out);
    for (const auto& [first, last] : stretches)
        ScanRows(scan, first, last, rows);
    out.swap(rows);
}

// Cuts `stretches` into `parts` shares of about as many bytes of folded
// names each, at row boundaries, in order.
std::vector<Stretches> Share(const SearchImage& image, const Stretches& stretches, std::uint32_t parts)
{
    const std::uint32_t* offsets = image.FoldedOffsets();
    const auto bytes = [&](std::uint32_t first, std::uint32_t last) -> std::uint64_t {
        return offsets[last] > offsets[first] ? offsets[last] - offsets[first] : 0;
    };
    std::uint64_t total = 0;
    for (const auto& [first, last] : stretches)
        total += bytes(first, last);
    std::vector<Stretches> shares(parts);
    std::uint32_t part = 0;
    std::uint64_t done = 0; // bytes given to the shares before `part`'s end
    for (auto [first, last] : stretches) {
        while (first < last) {
            const std::uint64_t due = total * (part + 1) / parts; // bytes given out once `part` is full
            if (part + 1 == parts || done + bytes(first, last) <= due) {
                shares[part].emplace_back(first, last);
                done += bytes(first, last);
                break;
            }
            if (done >= due) {
                ++part;
                continue;
            }
            // The first row that starts at or beyond the part's end.
            const std::uint64_t target = offsets[first] + (due - done);
            auto cut = static_cast<std::uint32_t>(std::lower_bound(offsets + first, offsets + last, target) - offsets);
            cut = std::max(cut, first);
            if (cut > first) {
                shares[part].emplace_back(first, cut);
                done += bytes(first, cut);
                first = cut;
            }
            ++part;
        }
    }
    return shares;
}

// The rows of the full scan, split by rows between `parts` shares.
std::vector<Stretches> ShareRows(std::uint32_t rows, std::uint32_t parts)
{
    std::vector<Stretches> shares(parts);
    for (std::uint32_t part = 0; part < parts; ++part)
        shares[part].emplace_back(static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * part / parts),
                                  static_cast<std::uint32_t>(static_cast<std::uint64_t>(rows) * (part + 1) / parts));
    return shares;
}

} // namespace

std::vector<std::uint32_t> ScanImage(const ImageScan& scan, unsigned threads)
{
    const SearchImage& image = scan.image;
    const std::uint32_t rows = image.RowCount();
    const unsigned most = std::max(threads, 1u);
    std::vector<Stretches> shares;
    const std::string_view literal = scan.literal;
    if (literal.size() >= BlockFilter::kMinLiteral && image.Filter().Present()) {
        // Only the blocks that may hold the literal; a rare one leaves few.
        const Stretches stretches = image.Filter().Candidates(literal, rows);
        const std::uint32_t* offsets = image.FoldedOffsets();
        std::uint64_t bytes = 0;
        for (const auto& [first, last] : stretches)
            bytes += offsets[last] - std::min(offsets[first], offsets[last]);
        const auto parts =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(most, bytes / kBytesPerThread)));
        shares = Share(image, stretches, parts);
    } else {
        shares = ShareRows(rows, std::max<std::uint32_t>(1, std::min<std::uint32_t>(most, rows / kRowsPerThread)));
    }
    const auto parts = static_cast<std::uint32_t>(shares.size());
    std::vector<std::vector<std::uint32_t>> found(parts);
    // Room for a few finds made here: a helper thread's first allocation
    // would make it a heap of its own, which costs a new process more than
    // a rare needle's whole scan.
    for (auto& part : found)
        part.reserve(1024);
    ForkJoin(parts, [&](std::size_t part) { ScanStretches(scan, shares[part], found[part]); });
    if (parts == 1) {
        // A list keeps its vector for as long as it lives: no slack beyond an eighth.
        if (found[0].capacity() > found[0].size() + found[0].size() / 8)
            found[0].shrink_to_fit();
        return std::move(found[0]);
    }

    std::size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    std::vector<std::uint32_t> merged;
    merged.reserve(total);
    for (const auto& part : found)
        merged.insert(merged.end(), part.begin(), part.end());
    return merged;
}

std::vector<std::uint32_t> SearchImageRows(const SearchImage& image, const NamePattern& pattern, int category,
                                           unsigned threads)
{
    if (pattern.MatchesEverything())
        return ScanImage({image, {}, category, {}}, threads);
    const bool anyFindMatches = pattern.AnyFindMatches();
    const bool plain = pattern.IsPlainLiteral();
    const auto test = [&](std::uint32_t row, std::size_t within) {
        if (anyFindMatches)
            return true;
        const std::string_view name = image.FoldedName(row);
        if (plain && within < name.size() && pattern.LiteralFitsAt(name, within))
            return true;
        return pattern.Matches(name); // found again further on, where it fits
    };
    return ScanImage({image, pattern.LongestLiteral(), category, anyFindMatches ? ImageScan::Test() : test}, threads);
}
