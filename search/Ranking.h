#pragma once

#include "query/NamePattern.h"
#include "search/ResultList.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Puts the rows a search found best first, for a place that shows only the
// first few of them (the desktop's search, `lumidex-cli search --rank`).
//
// A name is compared with the query's words as one text, in either case:
// a name that is the words (with or without its extension) comes first,
// then names that start with them, then names with a word that starts with
// them (after a space, a punctuation mark, or where a lower-case letter
// meets an upper-case one), then the rest. Within a rank, rows changed more
// recently come first, then shorter full paths. Hidden rows — a name that
// starts with '.', or anything below such a folder — come after all others,
// whatever their rank.
class Ranking {
public:
    // How a name compares with the words, best first.
    enum class NameRank : std::uint8_t { Equal, Start, WordStart, Other };

    // Ranks by `pattern`, in the matcher's syntax (see NamePattern.h, with
    // backslash escapes): the words as the query's text terms hold them. An
    // empty pattern ranks every name as Other.
    explicit Ranking(std::string_view pattern);
    // Ranks by the words of `query` (the search box's language) that a
    // name must contain: its text terms that are neither negated, nor
    // alternatives, nor about the path, joined by one space. A query
    // without any (only ext:, or one that cannot be read) ranks every name
    // as Other.
    static Ranking OfQuery(std::string_view query);

    // The rank of the name `name`, whose case-folded form is `folded`.
    NameRank RankName(std::string_view folded, std::string_view name) const;
    // Whether a row named `name` in the folder `folder` is hidden.
    static bool IsHidden(std::string_view folder, std::string_view name);

    // The positions of the best rows of `results`, best first, at most
    // `limit`; a long list is ranked on up to `threads` threads (on fewer,
    // down to the calling thread alone, when no more can be had: the same
    // rows either way).
    std::vector<std::size_t> Best(const ResultList& results, std::size_t limit, unsigned threads = 1) const;

private:
    // A row's key: what decides its place, best first.
    struct Placed {
        bool hidden;
        NameRank rank;
        std::int64_t mdate;
        std::size_t pathLength;
        std::size_t position;
    };
    static bool Better(const Placed& a, const Placed& b);

public:
    // The best rows of a list, gathered a stretch at a time, by one thread:
    // a search that marks a list's rows stretch by stretch ranks those it
    // keeps while their names are at hand. Put together by Best(pickers).
    class Picker {
    public:
        Picker(const Ranking& ranking, const ResultList& results, std::size_t limit);
        // Ranks the rows from `begin` to `end`; when `taken` is given, only
        // those whose `taken[i]` is set.
        void Add(std::size_t begin, std::size_t end, const char* taken = nullptr);

    private:
        friend class Ranking;
        const Ranking* m_ranking;
        const ResultList* m_results;
        std::size_t m_limit;
        std::vector<Placed> m_best; // a heap whose top is the worst kept
        // Rows come in table order, a folder's files side by side: its path is
        // looked at once for all of them.
        std::string_view m_lastFolder;
        bool m_lastFolderHidden = false;
    };
    // The positions of the best rows the pickers found, best first, at most
    // `limit`: the best of all is among each one's best.
    static std::vector<std::size_t> Best(const std::vector<Picker>& pickers, std::size_t limit);

private:
    bool IsWholeName(std::string_view folded) const;
    // Whether the name is the words and an extension.
    bool IsWholeStem(std::string_view folded) const;
    bool StartsWithWords(std::string_view folded) const;
    // The rank of a folded name, the name as it is from `nameOf()` when the
    // case must be looked at. A name ranked below `worst` gets some rank below
    // it, found without looking further.
    template <class NameOf>
    NameRank Rank(std::string_view folded, NameOf nameOf, NameRank worst) const;

    bool m_empty;
    NamePattern m_whole; // the words and nothing else
    NamePattern m_start; // the words and then anything
    // The folded first byte of the words, when they start with a plain
    // character: only where a name has it can they start.
    int m_firstByte = -1;
    // The words hold no wildcard: m_literal is them folded, unescaped.
    bool m_plain = false;
    std::string m_literal;
};
