#include "search/Ranking.h"

#include "search/CaseFold.h"
#include "search/QueryParser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool IsAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Spaces and ASCII punctuation part words; every byte from 0x80 up belongs
// to a letter of some script.
bool IsSeparator(unsigned char c) { return c < 0x80 && !IsAsciiAlnum(c); }
bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// A text term's pattern without the '%' the parser puts around a word that
// may stand anywhere in a name: "%report%" is the word "report".
std::string_view Unwrapped(std::string_view pattern)
{
    while (!pattern.empty() && pattern.front() == '%')
        pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.back() == '%') {
        std::size_t backslashes = 0;
        while (backslashes + 1 < pattern.size() && pattern[pattern.size() - 2 - backslashes] == '\\')
            ++backslashes;
        if (backslashes % 2 != 0)
            break; // an escaped '%' is the name's own character
        pattern.remove_suffix(1);
    }
    return pattern;
}

// The words a name must contain: the name text terms ANDed at the top.
void AppendWords(const QueryNode& node, std::string& words)
{
    if (node.kind == QueryNode::Kind::And) {
        for (const QueryNode& child : node.children)
            AppendWords(child, words);
        return;
    }
    if (node.kind != QueryNode::Kind::Text)
        return;
    const auto& term = std::get<TextTerm>(node.term);
    if (term.path)
        return;
    const std::string_view word = Unwrapped(term.pattern);
    if (word.empty())
        return;
    if (!words.empty())
        words += ' ';
    words += word;
}

NamePattern WordsPattern(std::string_view pattern, bool open)
{
    std::string text(pattern);
    if (open)
        text += '%';
    return NamePattern(text, {.fold = true, .escapes = true});
}

// The row's key: what decides its place, best first.
struct Placed {
    bool hidden;
    Ranking::NameRank rank;
    std::int64_t mdate;
    std::size_t pathLength;
    std::size_t position;
};

bool Better(const Placed& a, const Placed& b)
{
    if (a.hidden != b.hidden)
        return !a.hidden;
    if (a.rank != b.rank)
        return a.rank < b.rank;
    if (a.mdate != b.mdate)
        return a.mdate > b.mdate;
    if (a.pathLength != b.pathLength)
        return a.pathLength < b.pathLength;
    return a.position < b.position;
}

// The length of a row's full path, without making it: a folder's folder,
// one '/' and its name is its stored path.
std::size_t PathLength(std::string_view folder, std::string_view name)
{
    if (folder.empty())
        return name.size();
    return folder.size() + (folder.back() == '/' ? 0 : 1) + name.size();
}

} // namespace

Ranking::Ranking(std::string_view pattern)
    : m_empty(pattern.empty()), m_whole(WordsPattern(pattern, false)), m_start(WordsPattern(pattern, true))
{
    const char first = pattern.empty() ? '%' : pattern.front();
    if (first != '%' && first != '_' && first != '\\') {
        std::string folded;
        AppendFolded(pattern.substr(0, CharLength(reinterpret_cast<const unsigned char*>(pattern.data()),
                                                  reinterpret_cast<const unsigned char*>(pattern.data()) +
                                                      pattern.size())),
                     folded);
        m_firstByte = static_cast<unsigned char>(folded.front());
    }
}

Ranking Ranking::OfQuery(std::string_view query)
{
    // The clock and home folder matter only to terms that ranking ignores.
    const auto parsed = ParseQuery(query, QueryContext{0, {}});
    std::string words;
    if (parsed)
        AppendWords(parsed->root, words);
    return Ranking(words);
}

bool Ranking::StartsWithWords(std::string_view folded) const
{
    if (m_firstByte >= 0 && (folded.empty() || static_cast<unsigned char>(folded.front()) != m_firstByte))
        return false;
    return m_start.Matches(folded);
}

Ranking::NameRank Ranking::RankName(std::string_view folded, std::string_view name) const
{
    if (m_empty)
        return NameRank::Other;
    if (m_whole.Matches(folded))
        return NameRank::Equal;
    // "report" is the name of "report.pdf" as much as of "report"; a name
    // that starts with its only dot (".bashrc") has no extension.
    if (const std::size_t dot = folded.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                                    m_whole.Matches(folded.substr(0, dot)))
        return NameRank::Equal;
    if (StartsWithWords(folded))
        return NameRank::Start;

    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    const auto* original = reinterpret_cast<const unsigned char*>(name.data());
    // Folding keeps ASCII in place: while the name is ASCII, its bytes and the
    // folded ones line up, and its case tells where a word of "camelCase" starts.
    std::size_t ascii = 0;
    while (ascii < name.size() && original[ascii] < 0x80)
        ++ascii;
    for (std::size_t at = 1; at < folded.size(); ++at) {
        if (m_firstByte >= 0) {
            const void* found = std::memchr(bytes + at, m_firstByte, folded.size() - at);
            if (!found)
                break;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        }
        const bool afterSeparator = IsSeparator(bytes[at - 1]) && !IsSeparator(bytes[at]);
        const bool camel = at < ascii && IsLower(original[at - 1]) && IsUpper(original[at]);
        if ((afterSeparator || camel) && m_start.Matches(folded.substr(at)))
            return NameRank::WordStart;
    }
    return NameRank::Other;
}

bool Ranking::IsHidden(std::string_view folder, std::string_view name)
{
    // A root row is named by its mount path.
    if (folder.empty() && name.starts_with('/'))
        std::swap(folder, name);
    if (name.starts_with('.'))
        return true;
    for (std::size_t at = folder.find("/."); at != std::string_view::npos; at = folder.find("/.", at + 1)) {
        // "/." alone, or "/./", is the folder itself, not a hidden one.
        const std::size_t next = at + 2;
        if (next < folder.size() && folder[next] != '/')
            return true;
    }
    return false;
}

std::vector<std::size_t> Ranking::Best(const ResultList& results, std::size_t limit) const
{
    std::vector<Placed> best; // a heap whose top is the worst kept
    if (limit == 0)
        return {};
    best.reserve(std::min(limit, results.size()) + 1);
    // Rows come in table order, a folder's files side by side: its path is
    // looked at once for all of them.
    std::string_view lastFolder;
    bool lastFolderHidden = false;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string_view folder = results.Folder(i);
        if (folder.data() != lastFolder.data() || folder.size() != lastFolder.size()) {
            lastFolder = folder;
            lastFolderHidden = IsHidden(folder, {});
        }
        const std::string_view name = results.Name(i);
        const bool hidden = lastFolderHidden || IsHidden(folder.empty() ? folder : std::string_view(), name);
        const bool full = best.size() == limit;
        if (full && hidden && !best.front().hidden)
            continue; // every row kept comes before any hidden one
        Placed placed{hidden, RankName(results.FoldedName(i), name), results.Mdate(i), PathLength(folder, name), i};
        if (full) {
            if (!Better(placed, best.front()))
                continue;
            std::pop_heap(best.begin(), best.end(), Better);
            best.pop_back();
        }
        best.push_back(placed);
        std::push_heap(best.begin(), best.end(), Better);
    }
    std::sort_heap(best.begin(), best.end(), Better);
    std::vector<std::size_t> positions;
    positions.reserve(best.size());
    for (const Placed& placed : best)
        positions.push_back(placed.position);
    return positions;
}
