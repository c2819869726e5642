// lumidex-bench-search: the search in-process, on an open index.
//
//   lumidex-bench-search --db FILE [--repeat N] [--no-sql] NEEDLE...
//   lumidex-bench-search --synthetic ROWS --db FILE
//
// Opening the index with its search image (best of N), the check of the
// image's sections against their sums (best of N), then for each needle
// (any query of the search language) the best of N runs of Query from the
// image, split into its scan and the making of the list, the best of N runs
// of Query and a sort of its rows (the slowest of the four columns), and one
// run of the SQL search the index falls back to without an image (rows must
// agree). Then the sorting of a list of every row by each column both ways,
// the bytes the image's orders take per row, the bytes a list of every row
// holds per row, and the process's peak memory. With --synthetic, writes an
// index of ROWS rows and its image at FILE, without a tree, and ends. Output
// is one tab-separated record per line, for bench/run to tabulate.

#include "SyntheticIndex.h"
#include "image/SortOrders.h"
#include "index/IndexFiles.h"
#include "search/Searcher.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's peak resident memory, in KiB.
long PeakKib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

void MeasureOpen(const std::string& path, int repeat)
{
    double best = std::numeric_limits<double>::max();
    bool image = false;
    std::size_t bytes = 0;
    for (int i = 0; i < repeat; ++i) {
        const Clock::time_point start = Clock::now();
        Searcher searcher(path);
        (void)searcher.Follow();
        best = std::min(best, MillisecondsSince(start));
        image = searcher.Image() != nullptr;
        bytes = image ? searcher.Image()->ByteSize() : 0;
    }
    std::printf("open\t%.2f\t%d\t%zu\n", best, image ? 1 : 0, bytes);
}

// The best of `repeat` checks of the image's sections against their sums,
// each of a new mapping of the file (as a searcher that checks reads it the
// first time), the file in the page cache.
void MeasureVerify(const std::string& path, int repeat)
{
    double best = std::numeric_limits<double>::max();
    bool verifiable = false, sound = false;
    for (int i = 0; i < repeat; ++i) {
        const auto image = SearchImage::Open(ImagePathOf(path));
        if (!image) {
            std::printf("verify\t-\t0\t0\n");
            return;
        }
        const Clock::time_point start = Clock::now();
        sound = (*image)->Verify().Ok();
        best = std::min(best, MillisecondsSince(start));
        verifiable = (*image)->Verifiable();
    }
    std::printf("verify\t%.2f\t%d\t%d\n", best, verifiable ? 1 : 0, sound ? 1 : 0);
}

constexpr SortColumn kColumns[] = {SortColumn::Name, SortColumn::Folder, SortColumn::Size, SortColumn::Modified};

// The best of `repeat` runs of Query and a sort of its rows by `column`.
double SearchAndSortMs(Searcher& db, const std::string& needle, SortColumn column, int repeat)
{
    double best = std::numeric_limits<double>::max();
    for (int i = 0; i < repeat; ++i) {
        const Clock::time_point start = Clock::now();
        const auto results = db.Query(needle, 0);
        if (results)
            (void)(*results)->Sorted(column, false);
        best = std::min(best, MillisecondsSince(start));
    }
    return best;
}

void MeasureNeedle(Searcher& db, Searcher* sql, const std::string& needle, int repeat)
{
    double best = std::numeric_limits<double>::max();
    std::size_t rows = 0;
    std::uint32_t scanMs = 0;
    std::uint32_t listMs = 0;
    for (int i = 0; i < repeat; ++i) {
        const Clock::time_point start = Clock::now();
        const auto results = db.Query(needle, 0);
        best = std::min(best, MillisecondsSince(start));
        rows = results ? (*results)->size() : 0;
        scanMs = db.Timings()[3].elapsed;
        listMs = db.Timings()[2].elapsed;
    }
    long long sqlRows = -1;
    double sqlMs = -1;
    if (sql) {
        const Clock::time_point start = Clock::now();
        const auto results = sql->Query(needle, 0);
        sqlMs = MillisecondsSince(start);
        sqlRows = results ? static_cast<long long>((*results)->size()) : -1;
    }
    double sortedMs = 0;
    for (const SortColumn column : kColumns)
        sortedMs = std::max(sortedMs, SearchAndSortMs(db, needle, column, repeat));
    std::printf("search\t%s\t%zu\t%lld\t%.2f\t%.1f\t%u\t%u\t%.2f\n", needle.c_str(), rows, sqlRows, best, sqlMs,
                scanMs, listMs, sortedMs);
}

// A list of every row put in each column's order, both ways: the best of
// `repeat` for each, the slowest of them and each column's slower way.
void MeasureSortAll(Searcher& db, int repeat)
{
    const auto found = db.Query("", 0);
    if (!found || (*found)->empty())
        return;
    const ResultList& all = **found;
    double slowest = 0;
    std::string columns;
    for (const SortColumn column : kColumns) {
        double slower = 0;
        for (const bool descending : {false, true}) {
            double best = std::numeric_limits<double>::max();
            for (int i = 0; i < repeat; ++i) {
                const Clock::time_point start = Clock::now();
                (void)all.Sorted(column, descending);
                best = std::min(best, MillisecondsSince(start));
            }
            slower = std::max(slower, best);
        }
        slowest = std::max(slowest, slower);
        char field[32];
        std::snprintf(field, sizeof field, "\t%.2f", slower);
        columns += field;
    }
    std::printf("sortall\t%zu\t%.2f%s\n", all.size(), slowest, columns.c_str());
    // Each column's order is a rank of four bytes a row.
    int kept = 0;
    if (const std::shared_ptr<const SearchImage> image = db.Image())
        for (const SortColumn column : kColumns)
            kept += image->Ranks(column) != nullptr;
    std::printf("orders\t%d\t%d\n", kept, 4 * kept);
}

void MeasureMemory(Searcher& db)
{
    const auto found = db.Query("", 0);
    if (!found || (*found)->empty())
        return;
    const ResultList& results = **found;
    const double perRow = static_cast<double>(results.ByteSize()) / static_cast<double>(results.size());
    std::printf("memory\t%zu\t%.2f\t%ld\n", results.size(), perRow, PeakKib());
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    int repeat = 5;
    bool withSql = true;
    std::uint64_t synthetic = 0;
    std::vector<std::string> needles;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--db" && i + 1 < argc)
            path = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--synthetic" && i + 1 < argc)
            synthetic = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--no-sql")
            withSql = false;
        else
            needles.emplace_back(arg);
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: lumidex-bench-search [--synthetic ROWS] --db FILE [--repeat N] [--no-sql] NEEDLE...\n");
        return 2;
    }
    if (synthetic > 0) {
        std::string error;
        const Clock::time_point start = Clock::now();
        if (!WriteSyntheticIndex(path, synthetic, 1, error)) {
            std::fprintf(stderr, "lumidex-bench-search: %s\n", error.c_str());
            return 1;
        }
        std::printf("synthetic\t%llu\t%.1f\n", static_cast<unsigned long long>(synthetic), MillisecondsSince(start) / 1000);
        return 0;
    }

    MeasureOpen(path, repeat);
    MeasureVerify(path, repeat);
    Searcher db(path);
    if (Status opened = db.Follow(); !opened) {
        std::fprintf(stderr, "lumidex-bench-search: cannot open %s: %s\n", path.c_str(), opened.Reason().c_str());
        return 1;
    }
    if (!db.Image())
        std::fprintf(stderr, "lumidex-bench-search: %s has no image of its own (%s)\n", path.c_str(),
                     db.ImageProblem().c_str());
    std::unique_ptr<Searcher> sql;
    if (withSql) {
        sql = std::make_unique<Searcher>(path);
        sql->SetUseImage(false);
        (void)sql->Query("", 0); // the table into the page cache, as the image is below
    }
    // One search that reads the whole image, so every timed search runs warm.
    if (!db.Query("", 0)) {
        std::fprintf(stderr, "lumidex-bench-search: cannot search %s\n", path.c_str());
        return 1;
    }
    for (const std::string& needle : needles)
        MeasureNeedle(db, sql.get(), needle, repeat);
    MeasureSortAll(db, repeat);
    MeasureMemory(db);
    return 0;
}
