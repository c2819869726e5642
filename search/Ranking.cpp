#include "search/Ranking.h"

#include "query/CaseFold.h"
#include "platform/ForkJoin.h"
#include "query/QueryParser.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

bool IsLower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool IsLetter(unsigned char c) { return IsLower(c) || IsUpper(c); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
// Spaces and ASCII punctuation part words; every byte from 0x80 up belongs
// to a letter of some script.
bool IsSeparator(unsigned char c) { return c < 0x80 && !IsLetter(c) && !IsDigit(c); }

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
    // Words without a wildcard (nearly always) are compared as bytes.
    std::string literal;
    m_plain = true;
    for (std::size_t i = 0; i < pattern.size() && m_plain; ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            literal += pattern[++i];
        else if (pattern[i] == '%' || pattern[i] == '_')
            m_plain = false;
        else
            literal += pattern[i];
    }
    if (m_plain)
        AppendFolded(literal.substr(0, literal.find('\0')), m_literal);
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

bool Ranking::IsWholeName(std::string_view folded) const
{
    return m_plain ? folded == m_literal : m_whole.Matches(folded);
}

bool Ranking::IsWholeStem(std::string_view folded) const
{
    // "report" is the name of "report.pdf" as much as of "report"; a name
    // that starts with its only dot (".bashrc") has no extension.
    if (m_plain) {
        // Only a name with a dot just after the words can be them and an
        // extension: nearly every name is told by one byte, not a search
        // for its last dot.
        const std::size_t length = m_literal.size();
        return length > 0 && folded.size() > length && folded[length] == '.' &&
               folded.find('.', length + 1) == std::string_view::npos && folded.starts_with(m_literal);
    }
    const std::size_t dot = folded.rfind('.');
    return dot != std::string_view::npos && dot > 0 && m_whole.Matches(folded.substr(0, dot));
}

bool Ranking::StartsWithWords(std::string_view folded) const
{
    if (m_plain)
        return folded.starts_with(m_literal);
    if (m_firstByte >= 0 && (folded.empty() || static_cast<unsigned char>(folded.front()) != m_firstByte))
        return false;
    return m_start.Matches(folded);
}

Ranking::NameRank Ranking::RankName(std::string_view folded, std::string_view name) const
{
    return Rank(folded, [name] { return name; }, NameRank::Other);
}

template <class NameOf>
Ranking::NameRank Ranking::Rank(std::string_view folded, NameOf nameOf, NameRank worst) const
{
    if (m_empty)
        return NameRank::Other;
    if (IsWholeName(folded) || IsWholeStem(folded))
        return NameRank::Equal;
    if (worst == NameRank::Equal)
        return NameRank::Other; // no better than the worst that counts: how much worse does not matter
    if (StartsWithWords(folded))
        return NameRank::Start;
    if (worst == NameRank::Start)
        return NameRank::Other;

    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    // The name as it is, only where the folded one could hold the words at a
    // word's start: folding keeps ASCII in place, so while the name is ASCII
    // its bytes and the folded ones line up, and its case tells where a word
    // of "camelCase" starts.
    std::string_view name;
    std::size_t ascii = std::string_view::npos;
    const auto startsWord = [&](std::size_t at) {
        if (IsSeparator(bytes[at - 1]) && !IsSeparator(bytes[at]))
            return true;
        // Only between two ASCII letters can the case part words.
        if (!IsLetter(bytes[at - 1]) || !IsLetter(bytes[at]))
            return false;
        if (ascii == std::string_view::npos) {
            name = nameOf();
            ascii = 0;
            while (ascii < name.size() && static_cast<unsigned char>(name[ascii]) < 0x80)
                ++ascii;
        }
        return at < ascii && IsLower(static_cast<unsigned char>(name[at - 1])) &&
               IsUpper(static_cast<unsigned char>(name[at]));
    };
    if (m_plain) {
        for (std::size_t at = folded.find(m_literal, 1); at != std::string_view::npos;
             at = folded.find(m_literal, at + 1))
            if (startsWord(at))
                return NameRank::WordStart;
        return NameRank::Other;
    }
    for (std::size_t at = 1; at < folded.size(); ++at) {
        if (m_firstByte >= 0) {
            const void* found = std::memchr(bytes + at, m_firstByte, folded.size() - at);
            if (!found)
                break;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        }
        if (startsWord(at) && m_start.Matches(folded.substr(at)))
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

bool Ranking::Better(const Placed& a, const Placed& b)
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

Ranking::Picker::Picker(const Ranking& ranking, const ResultList& results, std::size_t limit)
    : m_ranking(&ranking), m_results(&results), m_limit(limit)
{
}

void Ranking::Picker::Add(std::size_t begin, std::size_t end, const char* taken)
{
    constexpr std::size_t kReadAhead = 16;
    if (m_limit == 0)
        return;
    const ResultList& results = *m_results;
    if (m_best.capacity() == 0)
        m_best.reserve(std::min(m_limit, results.size()) + 1);
    for (std::size_t i = begin; i < end; ++i) {
        // Each row's name is the first thing read of it, a few rows ahead:
        // the rows lie apart in the image, and waiting for each name in turn
        // cost more than ranking them all.
        if (i + kReadAhead < end && (!taken || taken[i + kReadAhead]))
            __builtin_prefetch(results.FoldedName(i + kReadAhead).data());
        if (taken && !taken[i])
            continue;
        // Once the list is full, a row that ranks below its worst (when that
        // is not hidden) cannot come in: nothing more of it is read.
        const Placed* worst = m_best.size() == m_limit ? &m_best.front() : nullptr;
        const bool worstShown = worst && !worst->hidden;
        const NameRank rank = m_ranking->Rank(results.FoldedName(i), [&] { return results.Name(i); },
                                              worstShown ? worst->rank : NameRank::Other);
        if (worstShown && rank > worst->rank)
            continue;
        // The same for the time and the path, before the folders are looked
        // at for a hidden one: a row that ties with the worst comes later in
        // the table, so it cannot come in either.
        const std::int64_t mdate = results.Mdate(i);
        if (worstShown && rank == worst->rank && mdate < worst->mdate)
            continue;
        const std::string_view folder = results.Folder(i);
        const std::string_view name = results.Name(i);
        Placed placed{false, rank, mdate, PathLength(folder, name), i};
        if (worstShown && !Better(placed, *worst))
            continue;
        if (folder.data() != m_lastFolder.data() || folder.size() != m_lastFolder.size()) {
            m_lastFolder = folder;
            m_lastFolderHidden = IsHidden(folder, {});
        }
        placed.hidden = m_lastFolderHidden || IsHidden(folder.empty() ? folder : std::string_view(), name);
        if (worstShown && placed.hidden)
            continue; // every row kept comes before any hidden one
        if (worst) {
            if (!Better(placed, *worst))
                continue;
            std::pop_heap(m_best.begin(), m_best.end(), Better);
            m_best.pop_back();
        }
        m_best.push_back(placed);
        std::push_heap(m_best.begin(), m_best.end(), Better);
    }
}

std::vector<std::size_t> Ranking::Best(const std::vector<Picker>& pickers, std::size_t limit)
{
    std::vector<Placed> best;
    for (const Picker& picker : pickers)
        best.insert(best.end(), picker.m_best.begin(), picker.m_best.end());
    std::sort(best.begin(), best.end(), Better);
    best.resize(std::min(best.size(), limit));
    std::vector<std::size_t> positions;
    positions.reserve(best.size());
    for (const Placed& placed : best)
        positions.push_back(placed.position);
    return positions;
}

std::vector<std::size_t> Ranking::Best(const ResultList& results, std::size_t limit, unsigned threads) const
{
    if (limit == 0 || results.empty())
        return {};
    // A long list is cut into stretches ranked side by side, whose best are
    // then put together.
    constexpr std::size_t kRowsPerThread = 32768;
    const StretchPlan plan(results.size(), threads, kRowsPerThread);
    std::vector<Picker> pickers(plan.Count(), Picker(*this, results, limit));
    SpreadOverThreads(plan, [&](std::size_t part, std::size_t begin, std::size_t end) { pickers[part].Add(begin, end); });
    return Best(pickers, limit);
}
