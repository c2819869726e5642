// lumidex-bench-search: the search in-process, on an open index, against
// what SQLite alone costs for the same rows.
//
//   lumidex-bench-search --db FILE [--repeat N] NEEDLE...
//
// For each needle: the best of N runs of Query (the window's search, rows
// copied into a result list) and of a SELECT count(*) with the same FROM and
// WHERE clause (SQLite finding the same rows and copying nothing). Then the
// memory a list of every row holds beyond the bytes of the names in it.
// Output is one tab-separated record per line, for bench/run to tabulate.

#include "store/IndexDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <malloc.h>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct SqlFree {
    void operator()(char* text) const { sqlite3_free(text); }
};
struct Finalize {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};

// The count of the rows Query would return for `needle`, found the way Query
// finds them: same pattern, same join, same WHERE clause.
long long CountRows(sqlite3* db, std::string needle)
{
    IndexDatabase::ReplaceStars(needle);
    const std::string pattern = "%" + needle + "%";
    const std::unique_ptr<char, SqlFree> sql(sqlite3_mprintf(
        "SELECT count(*) FROM files AS a JOIN files AS b ON a.parent = b.id WHERE a.filename LIKE '%q'",
        pattern.c_str()));
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.get(), -1, &raw, nullptr) != SQLITE_OK)
        return -1;
    const std::unique_ptr<sqlite3_stmt, Finalize> stmt(raw);
    return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : -1;
}

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void MeasureNeedle(IndexDatabase& db, const std::string& needle, int repeat)
{
    double bestQuery = std::numeric_limits<double>::max();
    double bestCount = std::numeric_limits<double>::max();
    std::size_t rows = 0;
    long long counted = 0;
    std::uint32_t stepMs = 0;
    std::uint32_t processMs = 0;
    for (int i = 0; i < repeat; ++i) {
        Clock::time_point start = Clock::now();
        std::unique_ptr<ResultList> results = db.Query(needle, 0);
        bestQuery = std::min(bestQuery, MillisecondsSince(start));
        rows = results ? results->size() : 0;
        results.reset();
        // Query's own split of its last run: time in SQLite, time copying rows.
        stepMs = db.Timings()[3].elapsed;
        processMs = db.Timings()[2].elapsed;

        start = Clock::now();
        counted = CountRows(db.Handle(), needle);
        bestCount = std::min(bestCount, MillisecondsSince(start));
    }
    std::printf("search\t%s\t%zu\t%lld\t%.1f\t%.1f\t%u\t%u\n", needle.c_str(), rows, counted, bestQuery, bestCount,
                stepMs, processMs);
}

// The heap a list of every row holds: the list itself, beyond the image it
// refers to.
void MeasureMemory(IndexDatabase& db)
{
    const std::size_t before = HeapInUse();
    const std::unique_ptr<ResultList> results = db.Query("", 0);
    const std::size_t after = HeapInUse();
    if (!results || results->empty())
        return;
    const double perRow = static_cast<double>(results->ByteSize()) / static_cast<double>(results->size());
    std::printf("memory\t%zu\t%zu\t%zu\t%.1f\t%zu\n", results->size(), after - before, std::size_t{0}, perRow,
                sizeof(std::uint32_t));
}

} // namespace

int main(int argc, char** argv)
{
    std::string path;
    int repeat = 5;
    std::vector<std::string> needles;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--db" && i + 1 < argc)
            path = argv[++i];
        else if (arg == "--repeat" && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
        else
            needles.emplace_back(arg);
    }
    if (path.empty()) {
        std::fprintf(stderr, "usage: lumidex-bench-search --db FILE [--repeat N] NEEDLE...\n");
        return 2;
    }

    IndexDatabase db;
    if (!db.Open(path)) {
        std::fprintf(stderr, "lumidex-bench-search: cannot open %s\n", path.c_str());
        return 1;
    }
    // As the window does at start: one search that reads the whole table
    // into the page cache, so every timed search runs warm.
    if (!db.Query("", 0)) {
        std::fprintf(stderr, "lumidex-bench-search: cannot search %s\n", path.c_str());
        return 1;
    }
    for (const std::string& needle : needles)
        MeasureNeedle(db, needle, repeat);
    MeasureMemory(db);
    return 0;
}
