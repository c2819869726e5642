#pragma once

#include "image/SearchImage.h"
#include "platform/Result.h"
#include "query/NamePattern.h"
#include "query/Query.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A row as a search sees it when it is not read from a search image (a row
// found through SQL, or one whose folder changed since the image was made).
struct RowFacts {
    std::string_view storedName; // as the table holds it: a folder's full path
    std::string_view folder;     // the full path of the folder that holds it
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

// A parsed query made ready to match rows: the one evaluator of the query
// language, for the search image, its overlay and the SQL path alike.
//
// On an image a query is planned: the positive term with the longest plain
// run of characters a matching name must hold drives the scan (the image's
// block filter leaves only the blocks that may hold it, and only the rows
// that hold it are told); the other terms are checked on those rows alone,
// from the image's own arrays where they can be (size, time, type, parent)
// without reading names. A path: text is found through the folders (see
// PathLiteral.h). With no such term every row is told.
class QueryEvaluator {
    class ImageRun; // what the query holds for one image while it tells its rows

public:
    // `root` ANDed with category `category` (0 for all). Fails with BadQuery
    // when a regular expression cannot be compiled.
    static Result<std::shared_ptr<const QueryEvaluator>> Compile(const QueryNode& root, int category);
    ~QueryEvaluator();

    // The findable rows of `image` the query takes, in table order; a row
    // whose `skip` flag is set (when given, one per row) is left out. Fails
    // when a regular expression takes too long on a name.
    Result<std::vector<std::uint32_t>> Rows(const SearchImage& image, unsigned threads,
                                            const std::vector<bool>* skip = nullptr) const;
    // Whether the query takes `row`.
    Result<bool> Matches(const RowFacts& row) const;
    // A search narrowed to the rows an earlier one found, in the rows of one
    // image. What the query prepares for an image (a path: text's folder
    // states, parent:'s folders: a pass over the whole image) is made once,
    // for every stretch the marker is then asked about. One to a thread;
    // markers for stretches apart may run side by side.
    class Marker {
    public:
        Marker(const QueryEvaluator& query, const SearchImage& image);
        ~Marker();
        // For each entry of `rows` from `begin` to `end` whose bits under
        // `mask` are `want`, sets `taken` at its position when the query takes
        // row (the entry without the bits under `mask`) of the image, leaving
        // the other positions as they are.
        Status Mark(const std::vector<std::uint32_t>& rows, std::size_t begin, std::size_t end, std::uint32_t mask,
                    std::uint32_t want, std::vector<char>& taken);

    private:
        const QueryEvaluator& m_query;
        const SearchImage& m_image;
        std::unique_ptr<ImageRun> m_run;
    };
    // A row's folder path is needed to tell it (path:, parent:).
    bool NeedsFolder() const { return m_needsFolder; }
    // Where in a row's own name the query's words matched: the runs of plain
    // characters of its text terms and its regular expressions' matches, in
    // the name's bytes, sorted, for the list to show in bold.
    std::vector<NamePattern::Span> Highlights(std::string_view ownName) const;

    struct Node; // the compiled tree

private:
    QueryEvaluator();

    std::unique_ptr<Node> m_root;
    int m_category = 0;
    bool m_needsFolder = false;
    int m_preparedCount = 0; // nodes that prepare a state per image
};
