// lumidex-bench-sort: the sort orders a search image keeps, on synthetic rows.
//
//   lumidex-bench-sort [--threads N] [--repeat N] [ROWS...]   (1000000 10000000 when none)
//
// For each count of rows, made in memory as an image holds them (one folder
// per ten files, up to twelve deep; names in mixed case, with numbers, with
// and without leading zeros, and words beyond ASCII), prints one
// tab-separated record per line, times in ms, the best of the repeats:
//   ranks      ComputeSortRanks on N threads, and on one
//   all        SortByRank of every row (in row order, as a search finds them), rising, falling
//   tenth      SortByRank of every tenth row
//   few        SortByRank of 5,000 rows spread over the image
//   peak       the process's peak resident memory, in MiB, so far

#include "image/SortOrders.h"
#include "query/CaseFold.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Draws index these lists modulo size(), so a list can grow or shrink without touching the code
// that draws. Any such change, though, alters the rows a seed makes, and timings taken before and
// after it no longer compare.
constexpr std::array kWords = {
    "report", "Invoice", "photo", "IMG", "DSC", "setup", "README", "notes", "Backup", "draft", "final", "budget",
    "Meeting", "project", "data", "log", "config", "contract", "Screenshot", "scan", "thesis", "Chapter", "index",
    "main", "util", "test", "module", "Makefile", "package", "release", "Video", "recording", "track", "song",
};
constexpr std::array kForeignWords = {"café", "Übersicht", "résumé", "Привет", "документ", "Ελληνικά", "Straße",
                                      "ÉCOLE", "naïve", "Łódź", "日本語", "Ñandú"};
// The empty string stands for a name without an extension, one draw in thirteen.
constexpr std::array kExtensions = {".txt", ".pdf", ".JPG", ".png", ".mp3", ".zip", ".c", ".h", ".cpp", "", ".log",
                                    ".tar.gz", ".DOCX"};
constexpr std::array kFolderWords = {"src", "include", "docs", "Documents", "Pictures", "Music", "Projects", "build",
                                     "lib", "share", ".cache", "data", "Backup", "old", "test", "Übungen", "2023"};

// The columns of a search image, gathered as its builder gathers them.
class SyntheticRows {
public:
    // Rows are added until the count is reached, about one in eleven a folder and the others
    // files. A fixed seed repeats the same rows within one build, so runs can be compared. The two
    // top rows are added whatever the count.
    SyntheticRows(std::uint32_t rows, std::uint32_t seed)
    {
        std::mt19937_64 random(seed);
        Add(kNoRow, true, "/", 0, 0);
        Add(kNoRow, true, "/home", 0, 0);
        // Both top folders have depth 0 and name themselves as parent, so the climb below ends at
        // depth 11 at the latest and never needs a parent they lack.
        m_folders = {{0, 0, 0}, {1, 0, 1}};
        while (Rows() < rows) {
            if (random() % 11 == 0) {
                // Mostly below one of the last folders made, as a walk of a disk finds them.
                std::size_t parent = m_folders.size() - 1 - random() % std::min<std::size_t>(m_folders.size(), 64);
                // A folder at depth 12 takes no folders below it. Each step up lowers the depth by
                // one, so one step to a parent at 11 is enough, and the new folder lands at 12.
                while (m_folders[parent].depth >= 12)
                    parent = m_folders[parent].parent;
                // This refers into m_stored, which Add may reallocate. The path is therefore
                // copied into child first and not read after the call. The root counts as empty,
                // giving "/src" rather than "//src".
                const std::string& path = m_stored[m_folders[parent].row];
                std::string child = path == "/" ? std::string() : path;
                child.append("/").append(FolderName(random));
                // On a clash the number of the row about to be added is appended: a second
                // "/src/docs" made as row 57 becomes "/src/docs 57". Only folders are checked
                // here, so files of one folder may share a name.
                if (!m_paths.insert(child).second) // a folder holds one entry of a name
                    m_paths.insert(child.append(" ").append(std::to_string(Rows())));
                // Add takes the parent's row, while Folder::parent is an index in m_folders. The
                // two numberings differ as soon as files are added.
                const std::uint32_t row = Add(m_folders[parent].row, true, child, 0, Mdate(random));
                m_folders.push_back({row, m_folders[parent].depth + 1, parent});
                continue;
            }
            const std::size_t recent = std::min<std::size_t>(m_folders.size(), 4);
            // Files go to one of the four newest folders, so the rows of a folder lie near each
            // other but not strictly together.
            const Folder& folder = m_folders[m_folders.size() - 1 - random() % recent];
            Add(folder.row, false, FileName(random), Size(random), Mdate(random));
        }
    }

    std::uint32_t Rows() const { return static_cast<std::uint32_t>(m_parents.size()); }

    // The pointers lead into this object's vectors, so it must outlive the result and gain no rows
    // meanwhile. Both offset arrays have one entry more than there are rows.
    OrderColumns Columns() const
    {
        return {Rows(), m_parents.data(), m_types.data(), m_sizes.data(), m_mdates.data(), m_nameOffsets.data(),
                m_names, m_foldedOffsets.data(), m_folded};
    }

private:
    static constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;
    struct Folder {
        std::uint32_t row;
        int depth;
        std::size_t parent; // in m_folders
    };

    // Every column gets exactly one entry per call, which keeps them parallel by row. Name i lies
    // between offsets i and i + 1: "/" takes 0 to 1, "/home" 1 to 6. Offsets are 32 bits wide, so
    // each text must stay below 4 GiB.
    std::uint32_t Add(std::uint32_t parent, bool folder, const std::string& stored, std::int64_t size,
                      std::int64_t mdate)
    {
        m_parents.push_back(parent);
        m_types.push_back(folder ? 0 : 1);
        m_sizes.push_back(size);
        m_mdates.push_back(mdate);
        // Files push an empty string so that m_stored can still be indexed by row.
        m_stored.push_back(folder ? stored : std::string());
        m_names += stored;
        m_nameOffsets.push_back(static_cast<std::uint32_t>(m_names.size()));
        // A folder is stored by its full path but folded by its last part only: "/home" gives
        // "home", and "/" gives an empty name. The zero byte added next is counted in the folded
        // offsets.
        AppendFolded(folder ? stored.substr(stored.rfind('/') + 1) : stored, m_folded);
        m_folded += '\0';
        m_foldedOffsets.push_back(static_cast<std::uint32_t>(m_folded.size()));
        return Rows() - 1;
    }

    static std::string Number(std::mt19937_64& random)
    {
        switch (random() % 4) {
        case 0:
            return std::to_string(random() % 20);
        case 1:
            return std::to_string(random() % 100000);
        case 2: {
            std::string digits = std::to_string(random() % 10000);
            // 42 becomes "0042". The draw stays below 10000, so no number has more than four
            // digits.
            return std::string(4 - std::min<std::size_t>(4, digits.size()), '0') + digits; // 0042
        }
        default:
            // Gives dates such as "2017-03-21", with years 2010 to 2024, months 1 to 9 and days 10
            // to 27.
            return "20" + std::to_string(10 + random() % 15) + "-0" + std::to_string(1 + random() % 9) + "-" +
                   std::to_string(10 + random() % 18);
        }
    }

    static std::string Word(std::mt19937_64& random)
    {
        std::string word = random() % 15 == 0 ? kForeignWords[random() % kForeignWords.size()]
                                              : kWords[random() % kWords.size()];
        // Only ASCII letters are raised. The bytes of other letters in UTF-8 fall outside a to z
        // and stay whole, so "café" becomes "CAFé".
        if (random() % 6 == 0) // as typed in capitals
            for (char& c : word)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 32);
        return word;
    }

    static std::string FileName(std::mt19937_64& random)
    {
        std::string name = Word(random);
        if (random() % 3 == 0)
            name.append(" ").append(Word(random));
        if (random() % 4 != 0)
            name.append(random() % 2 ? "_" : " ").append(Number(random));
        return name + kExtensions[random() % kExtensions.size()];
    }

    static std::string FolderName(std::mt19937_64& random)
    {
        std::string name = random() % 8 == 0 ? Word(random) : kFolderWords[random() % kFolderWords.size()];
        if (random() % 3 == 0)
            name.append(" ").append(std::to_string(random() % 30));
        return name;
    }

    static std::int64_t Size(std::mt19937_64& random)
    {
        // The limit is itself drawn, a power of two from 1 to 2^33, so sizes spread over all
        // magnitudes instead of crowding near the top. A limit of 1 always gives size 0, which
        // makes for many equal sizes.
        return static_cast<std::int64_t>(random() % (std::uint64_t{1} << (random() % 34)));
    }

    // FILETIME: 2015 to 2024, to the second, as many file systems keep it.
    static std::int64_t Mdate(std::mt19937_64& random)
    {
        // Ticks are 100 ns, hence the factor of 10000000 per second. Ten years of 365 days omit
        // three leap days, so the latest time falls on 28 December 2024.
        return 130645440000000000 + static_cast<std::int64_t>(random() % (10ull * 365 * 86400)) * 10000000;
    }

    std::vector<std::uint32_t> m_parents;
    std::vector<std::int32_t> m_types;
    std::vector<std::int64_t> m_sizes;
    std::vector<std::int64_t> m_mdates;
    std::vector<std::string> m_stored; // folders' paths only, to make their children's
    std::vector<Folder> m_folders;
    std::unordered_set<std::string> m_paths;
    std::string m_names;
    std::string m_folded;
    // The leading 0 is the start of the first name; Add appends only ends.
    std::vector<std::uint32_t> m_nameOffsets{0};
    std::vector<std::uint32_t> m_foldedOffsets{0};
};

// setUp runs before each repeat, outside the timed part. The minimum is kept because disturbance
// from other work only lengthens a run. repeat must be at least 1, which main sees to.
double BestMs(int repeat, const std::function<void()>& setUp, const std::function<void()>& run)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i) {
        setUp();
        const Clock::time_point start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

long PeakMib()
{
    // The kernel's high-water mark never falls, so a small count measured after a large one still
    // shows the large one's peak. Without this file the result is 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10) / 1024;
    return 0;
}

// SortByRank of `rows` by the name ranks, rising and falling.
void MeasureSort(const char* label, const std::vector<std::uint32_t>& rows, const SortRanks& ranks,
                 std::uint32_t total, int repeat)
{
    const auto nothing = [] {};
    // The returned list is dropped inside the timed call, so freeing it is part of the time.
    const double rising = BestMs(repeat, nothing, [&] { (void)SortByRank(rows, ranks.name.data(), total, false); });
    const double falling = BestMs(repeat, nothing, [&] { (void)SortByRank(rows, ranks.name.data(), total, true); });
    std::printf("%s\t%u\t%zu\t%.3f\t%.3f\n", label, total, rows.size(), rising, falling);
}

void Measure(std::uint32_t count, unsigned threads, int repeat)
{
    const Clock::time_point made = Clock::now();
    const SyntheticRows rows(count, 1);
    std::fprintf(stderr, "%u rows made in %.0f ms\n", count,
                 std::chrono::duration<double, std::milli>(Clock::now() - made).count());
    const OrderColumns columns = rows.Columns();

    SortRanks ranks;
    // Emptying the ranks first keeps the release of the previous run's memory out of the timing,
    // and keeps two sets from being held at once. The ranks of the last single-threaded run remain
    // for the sorts below.
    const auto clear = [&] { ranks = SortRanks(); };
    const double many = BestMs(repeat, clear, [&] { ranks = ComputeSortRanks(columns, threads); });
    const double one = BestMs(repeat, clear, [&] { ranks = ComputeSortRanks(columns, 1); });
    std::printf("ranks\t%u\t%u threads\t%.1f\t1 thread\t%.1f\n", count, threads, many, one);

    std::vector<std::uint32_t> all(count);
    for (std::uint32_t row = 0; row < count; ++row)
        all[row] = row;
    MeasureSort("all", all, ranks, count, repeat);
    std::vector<std::uint32_t> tenth;
    for (std::uint32_t row = 0; row < count; row += 10)
        tenth.push_back(row);
    MeasureSort("tenth", tenth, ranks, count, repeat);
    std::vector<std::uint32_t> few;
    // A count of 1000000 steps by 200 and gives 5000 rows; 12000 steps by 2 and gives 6000. Below
    // 5000 the division yields 0, and without the minimum of 1 the loop would not end.
    for (std::uint32_t row = 0; row < count; row += std::max(1u, count / 5000))
        few.push_back(row);
    MeasureSort("few", few, ranks, count, repeat);
    std::printf("peak\t%u\t%ld\n", count, PeakMib());
}

} // namespace

int main(int argc, char** argv)
{
    unsigned threads = 2;
    int repeat = 3;
    std::vector<std::uint32_t> counts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc)
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            counts.push_back(static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    }
    if (counts.empty())
        counts = {1000000, 10000000};
    for (const std::uint32_t count : counts)
        Measure(count, threads, repeat);
    return 0;
}
