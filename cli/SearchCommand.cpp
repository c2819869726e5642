#include "cli/SearchCommand.h"

#include "index/DataLocations.h"
#include "cli/Diagnostics.h"
#include "cli/OutputBuffer.h"
#include "cli/TerminalText.h"
#include "platform/UsableCores.h"
#include "search/Ranking.h"
#include "search/Searcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <numeric>
#include <optional>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitMatched = 0;
constexpr int kExitNoMatch = 1;
constexpr int kExitError = 2;

// Whether `path` can be searched; says why not when it cannot. Opening a
// missing file would create an empty index and hide the real problem.
bool CheckIndexFile(const std::string& path, bool ownIndex)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            PrintError("cannot read the index '" + path + "': " + std::strerror(errno));
        else if (ownIndex)
            PrintError("no index yet; build one with 'lumidex-cli index'");
        else
            PrintError("no index at '" + path + "'; build one with 'lumidex-cli index --root DIR --db " + path + "'");
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        PrintError("'" + path + "' is a folder, not an index");
        return false;
    }
    return true;
}

// "2024-05-01T12:34:56" in local time for a FILETIME; "-" for none.
void AppendLocalTime(std::int64_t fileTime, std::string& out)
{
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    if (fileTime <= 0) {
        out += '-';
        return;
    }
    const auto seconds = static_cast<std::time_t>(fileTime / kTicksPerSecond - kSecondsFrom1601To1970);
    std::tm local{};
    char text[32];
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) {
        out += '-';
        return;
    }
    out += text;
}

// The positions of the rows to print, when not every row in table order:
// the best first with --rank, at most --limit of them.
std::optional<std::vector<std::size_t>> ChosenRows(const ResultList& results, const CommandLine& line)
{
    const std::size_t limit = line.limit ? std::min(line.limit, results.size()) : results.size();
    if (line.rank)
        return Ranking::OfQuery(line.text).Best(results, limit, UsableCores());
    if (limit == results.size())
        return std::nullopt;
    std::vector<std::size_t> first(limit);
    std::iota(first.begin(), first.end(), std::size_t{0});
    return first;
}

int PrintResults(const ResultList& results, const std::optional<std::vector<std::size_t>>& chosen,
                 const CommandLine& line)
{
    const bool terminal = isatty(STDOUT_FILENO);
    const char separator = line.nulSeparated ? '\0' : '\n';
    OutputBuffer out(STDOUT_FILENO);
    std::string path;
    std::string escaped;
    std::string facts;
    const std::size_t count = chosen ? chosen->size() : results.size();
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t i = chosen ? (*chosen)[k] : k;
        if (line.longFormat) {
            // Size in bytes, time and path, as ls -l puts them.
            char size[24];
            std::snprintf(size, sizeof size, "%12lld ", static_cast<long long>(results.Size(i)));
            facts.assign(size);
            AppendLocalTime(results.Mdate(i), facts);
            facts += ' ';
            out.Append(facts);
        }
        path = results.FullPath(i);
        if (terminal && HasControlCharacters(path)) {
            escaped.clear();
            AppendEscaped(escaped, path);
            out.Append(escaped);
        } else {
            out.Append(path);
        }
        out.Put(separator);
    }
    if (!out.Flush()) {
        PrintError(std::string("write error: ") + std::strerror(out.Error()));
        return kExitError;
    }
    return results.empty() ? kExitNoMatch : kExitMatched;
}

} // namespace

int RunSearch(const CommandLine& line)
{
    const bool ownIndex = line.databasePath.empty();
    const std::string path = ownIndex ? GetDatabasePath(false) : line.databasePath;
    if (path.empty()) {
        PrintError("cannot tell where the index is: neither XDG_DATA_HOME nor HOME is usable");
        return kExitError;
    }
    if (!CheckIndexFile(path, ownIndex))
        return kExitError;

    // Read-only: a search never creates or changes a file, whatever --db names.
    Searcher searcher(path);
    if (Status opened = searcher.Follow(); !opened) {
        PrintError("cannot open the index '" + path + "': " + opened.Reason());
        return kExitError;
    }
    // As in the window, each search of the index leaves its timings beside
    // it; a search of another file (--db) leaves the window's timings alone.
    if (ownIndex)
        searcher.SetTimingsPath(GetTimingsPath());

    const auto results = searcher.Query(line.text, line.category);
    if (!results) {
        // A query that cannot be read says which term and what it expects.
        PrintError(results.Code() == ErrorCode::BadQuery ? results.Reason()
                                                         : "cannot search the index '" + path + "': " + results.Reason());
        return kExitError;
    }
    if (line.sort) {
        const std::unique_ptr<ResultList> sorted = (*results)->Sorted(*line.sort, line.reverse);
        return PrintResults(*sorted, ChosenRows(*sorted, line), line);
    }
    return PrintResults(**results, ChosenRows(**results, line), line);
}
