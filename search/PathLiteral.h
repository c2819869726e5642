#pragma once

#include "image/SearchImage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Plain text looked for in whole paths (a row's folder, '/', its own name)
// without spelling out a single path: a path is its folders' own names
// joined by '/', so the text matches where one name ends with the part before
// its first '/', the names after it are the parts between, and the last name
// starts with the part after its last '/' — or, without a '/', where one name
// holds it. Each folder of an image is told once, from its parent's state,
// which of those beginnings it continues; a row then needs its parent's state
// and its own name only.
//
// A folder with no parent row (a root, or a folder copied into an overlay
// without its ancestors) is its stored full path, cut at its '/'.
//
// An image that keeps its rows in depth-first order is not told row by row
// when the text's last part is a literal its filter knows: the rows whose
// own name continues the text there (found through the filter, each one's
// few folders above read to see that they lead up to it) and the roots whose
// path holds it head the stretches of that order that hold every answer.
class PathLiteral {
public:
    // At most this many '/' in the text: the state of a folder is a bit for each.
    static constexpr std::size_t kMostSlashes = 30;

    // `text` (folded already when `folded`, and then matched against folded
    // names; as it is otherwise), with at most kMostSlashes '/'.
    PathLiteral(std::string_view text, bool folded);

    // The text has no '/': a path holds it where one of its names does.
    bool InOneName() const { return m_parts.size() == 1; }
    const std::string& Text() const { return m_text; }

    // The folders' states over one image, made before its rows are told.
    class Prepared {
    public:
        Prepared() = default;
        Prepared(Prepared&&) noexcept = default;
        Prepared& operator=(Prepared&&) noexcept = default;
        ~Prepared();

        // Whether the full path of `row` holds the text.
        bool Holds(std::uint32_t row) const;
        // Whether it holds it without the row's own name: in the path of
        // its folder (a folder row: in its own path).
        bool HoldsAbove(std::uint32_t row) const;
        // Every findable row of `category` (0: any) whose full path holds the
        // text, in table order: the rows listed when they were found through
        // the depth-first order; otherwise one pass over the rows, each told
        // by its folder's state, a name read only where that state leaves it
        // open.
        std::vector<std::uint32_t> Rows(int category) const;
        // The rows were found through the depth-first order, and Rows()
        // costs no more than the answers it lists.
        bool Listed() const { return m_listed; }

    private:
        friend class PathLiteral;
        const PathLiteral* m_literal = nullptr;
        const SearchImage* m_image = nullptr;
        std::vector<std::uint32_t> m_states; // by row: bit 31 the whole text, bit j its first j parts
        BlockFilter::Stretches m_lastCandidates; // the rows whose names may hold the last part
        bool m_listed = false;
        std::vector<std::uint32_t> m_holding; // when listed: every row whose path holds the text, rising
    };
    // The text's states over `image`, its filter's candidates read on up to
    // `threads` threads.
    Prepared Prepare(const SearchImage& image, unsigned threads = 1) const;

private:
    static constexpr std::uint32_t kWhole = 1u << 31;

    // The state of a name whose parent's state is `state`: the text whole,
    // or the parts it ends with so far. `mayHold` has bit j set unless the
    // name cannot hold part j (the filter says so).
    template <class ReadName>
    std::uint32_t Step(std::uint32_t state, std::uint32_t mayHold, const ReadName& nameOf) const;
    std::uint32_t Next(std::uint32_t state, std::string_view name) const;
    // The same for the name of `row`, read only if a part needs it.
    std::uint32_t Next(std::uint32_t state, const SearchImage& image, std::uint32_t row, std::uint32_t mayHold) const;
    std::uint32_t RootState(std::string_view storedPath) const;
    // What finding the rows through the depth-first order knows of an image.
    struct Heads {
        std::vector<std::uint32_t> roots;               // the rows that head its trees, rising
        std::vector<BlockFilter::Stretches> candidates; // by part: the rows whose names may hold it
        bool IsRoot(std::uint32_t row) const;
        bool MayHold(std::size_t part, std::uint32_t row) const;
    };
    // The state of the folder of `row` (not a root), as far as the text's
    // parts before its last go: read from the few folders above, not from
    // the root down.
    std::uint32_t StateAbove(const SearchImage& image, std::uint32_t row, const Heads& heads) const;
    // Prepares `prepared` through the image's depth-first order; false when
    // the image or the text leaves the rows to be told one by one.
    bool ListThroughSubtrees(const SearchImage& image, unsigned threads, Prepared& prepared) const;
    std::string_view NameOf(const SearchImage& image, std::uint32_t row) const;
    // The stretches of rows whose names may hold `part`.
    BlockFilter::Stretches Candidates(const SearchImage& image, std::string_view part) const;

    bool m_fold;
    std::string m_text;
    std::vector<std::string_view> m_parts; // split at '/'
};
