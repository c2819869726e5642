/*
 * Compiles a query tree into nodes and tells which rows it takes, in an image or from bare facts.
 * CompileNode gives plain path text and parent terms a slot number, and ImageRun fills those slots
 * for one image before any row is tested. Rows then come from scans for literals where the query
 * allows it, and otherwise from a test of every row. Matches tests a single row's facts without
 * image or states, so a change to what a term means belongs in both Test and TestFacts. A regular
 * expression that runs too long is noted in an Overrun, which turns the whole answer into an
 * error.
 */
#include "search/QueryEvaluator.h"

#include "index/Schema.h"
#include "platform/Paths.h"
#include "query/CaseFold.h"
#include "query/Regex.h"
#include "query/SuffixSet.h"
#include "search/ImageScan.h"
#include "search/PathLiteral.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <mutex>
#include <optional>
#include <variant>

namespace {

using Kind = QueryNode::Kind;

std::string Folded(std::string_view text)
{
    std::string folded;
    AppendFolded(text, folded);
    return folded;
}

} // namespace

// One compiled term or operator. Which fields count depends on `kind`; the rest keep their
// defaults. Nodes stay where they were allocated, because prepared states point back into them.
struct QueryEvaluator::Node {
    Kind kind = Kind::All;
    std::vector<std::unique_ptr<Node>> children;

    // Text: matched against the own name, or with `path` the full path.
    std::optional<NamePattern> pattern;
    bool path = false;
    bool fold = true;
    std::optional<PathLiteral> pathLiteral; // a path: text of plain characters, found through the folders
    // Regex
    std::optional<Regex> regex;
    // Extension: ".pdf" and the like, folded.
    SuffixSet suffixes;
    // Size (both ends included) and Time ([low, high)).
    std::int64_t low = 0;
    // One pair of bounds serves two kinds with different ends: a size equal to `high` is taken, a
    // time equal to `high` is not.
    std::int64_t high = 0;
    // Parent
    std::string folder;
    // FileKind
    bool folders = false;

    // The plain characters, folded, that the own name of every row this term
    // takes holds: what a scan can look for. Empty when there is none.
    std::string literal;
    // Where this term's state over an image is kept, or -1.
    int prepared = -1;
};

namespace {

using Node = QueryEvaluator::Node;

// Works depth first: `prepared` is a counter shared by the whole tree, so that each term with
// states gets a slot of its own, and `needsFolder` is only ever set, not cleared. The sole source
// of failure is a regular expression that does not compile, and it ends the compilation of the
// whole tree.
Result<std::unique_ptr<Node>> CompileNode(const QueryNode& query, int& prepared, bool& needsFolder)
{
    auto node = std::make_unique<Node>();
    node->kind = query.kind;
    for (const QueryNode& child : query.children) {
        auto compiled = CompileNode(child, prepared, needsFolder);
        if (!compiled)
            return compiled.Failure();
        node->children.push_back(std::move(*compiled));
    }
    switch (query.kind) {
    case Kind::Text: {
        const auto& text = std::get<TextTerm>(query.term);
        node->fold = !text.matchCase;
        node->path = text.path;
        node->pattern.emplace(text.pattern, NamePattern::Options{node->fold, true});
        const NamePattern& pattern = *node->pattern;
        if (!text.path) {
            // Scans look in folded names, so a literal that must match in its own case is folded
            // too. The scan then finds too much and the test decides: for "Report" it looks for
            // "report", also finds "REPORT", and the pattern turns that one down on the unfolded
            // name.
            node->literal = node->fold ? std::string(pattern.LongestLiteral()) : Folded(pattern.LongestLiteral());
            break;
        }
        needsFolder = true;
        const std::string_view literal = pattern.LongestLiteral();
        // A folder's state has one bit for each '/', so text with more of them than kMostSlashes
        // gets no states and is matched against the row's spelled-out path.
        if (pattern.IsPlainLiteral() &&
            static_cast<std::size_t>(std::count(literal.begin(), literal.end(), '/')) <= PathLiteral::kMostSlashes) {
            // Built in place, since its parts are views into its own text: copying or moving it
            // could leave them pointing at the old one.
            node->pathLiteral.emplace(literal, node->fold);
            node->prepared = prepared++;
        } else if (pattern.IsWholeLiteral()) {
            // The whole path: its own name is what follows the last '/'.
            const std::string_view name = BaseName(literal);
            // For the path "/home/a.txt" a scan can look for "a.txt"; the folder part is then
            // checked by the full test.
            node->literal = node->fold ? std::string(name) : Folded(name);
        }
        break;
    }
    case Kind::Regex: {
        const auto& term = std::get<RegexTerm>(query.term);
        auto regex = Regex::Compile(term.expression, {term.matchCase, term.exact});
        if (!regex)
            return regex.Failure();
        node->regex.emplace(std::move(*regex));
        node->path = term.path;
        needsFolder = needsFolder || term.path;
        // With `path` the required text may lie in a folder's name instead of the row's own, so no
        // literal is set and a scan cannot miss such rows.
        if (!term.path)
            node->literal = term.matchCase ? Folded(node->regex->RequiredLiteral()) : node->regex->RequiredLiteral();
        break;
    }
    case Kind::Extension: {
        std::vector<std::string> suffixes;
        for (const std::string& extension : std::get<ExtensionTerm>(query.term).extensions)
            suffixes.push_back(Folded("." + extension));
        // "PDF" becomes ".pdf", which every taken name holds. With two or more suffixes no single
        // one has to be there, so the literal stays empty.
        if (suffixes.size() == 1)
            node->literal = suffixes.front();
        node->suffixes = SuffixSet(std::move(suffixes));
        break;
    }
    case Kind::Size: {
        const auto& size = std::get<SizeTerm>(query.term);
        node->low = size.min, node->high = size.max;
        break;
    }
    case Kind::Time: {
        const auto& time = std::get<TimeTerm>(query.term);
        node->low = time.from, node->high = time.to;
        break;
    }
    case Kind::Parent:
        node->folder = std::get<ParentTerm>(query.term).folder;
        // The slot will hold one bit for each row of the image, set for the folder asked for.
        node->prepared = prepared++;
        needsFolder = true;
        break;
    case Kind::FileKind:
        node->folders = std::get<KindTerm>(query.term).folders;
        break;
    case Kind::All:
    case Kind::And:
    case Kind::Or:
    case Kind::Not:
        break;
    }
    return node;
}

// What a regular expression that took too long says; the first one counts.
class Overrun {
public:
    // The flag goes up just before the message is written, both under the lock, so a thread may
    // see the flag while the text is still being made. Message() takes no lock and is to be read
    // only once the threads that may call this are done.
    void Note(const Regex& regex)
    {
        std::lock_guard lock(m_mutex);
        if (!m_set.exchange(true))
            m_message = regex.TooLongMessage();
    }
    bool IsSet() const { return m_set.load(std::memory_order_relaxed); }
    const std::string& Message() const { return m_message; }

private:
    std::mutex m_mutex;
    std::atomic<bool> m_set{false};
    std::string m_message;
};

// A match that took too long counts as not found, which under a NOT would turn into a match. That
// does no harm to the answer, because Rows, Mark and Matches look at `overrun` at the end and
// return an error in its place.
bool RegexMatches(const Regex& regex, std::string_view subject, Overrun& overrun)
{
    switch (regex.Match(subject)) {
    case Regex::Outcome::Found: return true;
    case Regex::Outcome::NotFound: return false;
    case Regex::Outcome::TooLong: overrun.Note(regex); return false;
    }
    return false;
}

// A row's full path and own name, folded when asked, made once a row.
class RowText {
public:
    // The result is a view into the buffer and lasts until the next call. `text` must not itself
    // lie in that buffer, which is cleared first; a path made in Path() may be passed, as it has a
    // buffer of its own.
    std::string_view Folded(std::string_view text)
    {
        m_folded.clear();
        AppendFolded(text, m_folded);
        return m_folded;
    }
    std::string& Path() { return m_path; }

private:
    std::string m_folded;
    std::string m_path;
};

} // namespace

// One query over one image: the terms' states over it, and the test of a row.
class QueryEvaluator::ImageRun {
public:
    // All slots are filled here, before the first test. From then on tests only read them, the
    // text buffers belong to each thread and Overrun locks its message, so that several threads
    // can test rows of one run.
    ImageRun(const QueryEvaluator& query, const SearchImage& image, unsigned threads)
        : m_image(image), m_states(query.m_preparedCount)
    {
        Prepare(*query.m_root, threads);
    }

    // Tells one row by walking the tree, stopping at the first child that settles an AND or OR. An
    // AND without children takes every row, an OR without children none, and a NOT must have a
    // child.
    bool Test(const Node& node, std::uint32_t row)
    {
        switch (node.kind) {
        case Kind::All: return true;
        case Kind::And:
            return std::all_of(node.children.begin(), node.children.end(), [&](const auto& c) { return Test(*c, row); });
        case Kind::Or:
            return std::any_of(node.children.begin(), node.children.end(), [&](const auto& c) { return Test(*c, row); });
        case Kind::Not: return !Test(*node.children.front(), row);
        case Kind::Text:
            if (!node.path)
                return node.pattern->Matches(node.fold ? m_image.FoldedName(row) : m_image.OwnName(row));
            // The folder states answer this without spelling out the path; only path patterns that
            // have no states go on to the costlier match below.
            if (node.pathLiteral)
                return std::get<PathLiteral::Prepared>(m_states[node.prepared]).Holds(row);
            return node.pattern->Matches(node.fold ? Text().Folded(FullPath(row)) : FullPath(row));
        case Kind::Regex:
            // The expression gets the text unfolded, since case was settled when it was compiled.
            return RegexMatches(*node.regex, node.path ? FullPath(row) : m_image.OwnName(row), m_overrun);
        case Kind::Extension:
            // A folder named "old.pdf" is not taken by an extension term, just as folders are left
            // out by size.
            return m_image.Type(row) != schema::kFolderType && node.suffixes.EndsAny(m_image.FoldedName(row));
        case Kind::Size:
            return m_image.Type(row) != schema::kFolderType && m_image.Size(row) >= node.low &&
                   m_image.Size(row) <= node.high;
        case Kind::Time: return m_image.Mdate(row) >= node.low && m_image.Mdate(row) < node.high;
        case Kind::Parent: {
            const std::uint32_t parent = m_image.Parent(row);
            // The row's folder is looked up by row number, so the path was compared once for each
            // folder in Prepare and not again here. A row without a parent is in no folder and is
            // not taken.
            return parent != image_format::kNoRow && std::get<std::vector<bool>>(m_states[node.prepared])[parent];
        }
        case Kind::FileKind: return (m_image.Type(row) == schema::kFolderType) == node.folders;
        }
        return false;
    }

    // The driving term, on a row where the scan found its literal at `within`.
    bool TestDriver(const Node& node, std::uint32_t row, std::size_t within)
    {
        // Shortcuts that can only say yes. When the literal does not fit at `within`, it may still
        // stand in the name a second time where it does, so the answer is left to the full test.
        if (node.kind == Kind::Text && !node.path && node.fold && within != std::string_view::npos) {
            const NamePattern& pattern = *node.pattern;
            if (pattern.AnyFindMatches())
                return true;
            const std::string_view name = m_image.FoldedName(row);
            if (pattern.IsPlainLiteral() && within < name.size() && pattern.LiteralFitsAt(name, within))
                return true;
        }
        return Test(node, row);
    }

    const Overrun& Overruns() const { return m_overrun; }

    // The rows `node` takes, found by scans for what its terms must hold
    // rather than by telling every row: a term with a literal through the
    // image's filter, an AND driven by its longest literal (its other terms
    // told on those finds alone), an OR as the union of its alternatives'
    // finds, a NOT as what its term's finds leave. Null when the node has
    // nothing to look for, and every row must be told.
    std::optional<std::vector<std::uint32_t>> Find(const Node& node, int category, unsigned threads)
    {
        // Whatever is returned must be exact and in rising row order, not a list of candidates:
        // NOT takes the complement, where a row too many would hide a real answer, and Union and
        // Complement walk their lists in step.
        switch (node.kind) {
        case Kind::And: return FindAll(node, category, threads);
        case Kind::Or: {
            std::vector<std::uint32_t> rows;
            for (const auto& child : node.children) {
                std::optional<std::vector<std::uint32_t>> found = Find(*child, category, threads);
                // One alternative that cannot be looked for spoils the whole OR, as its rows would
                // be missing from the union.
                if (!found)
                    return std::nullopt;
                rows = Union(rows, *found);
            }
            return rows;
        }
        case Kind::Not: {
            // The search inside is held to the same category as the complement, so both speak of
            // the same set of rows.
            const std::optional<std::vector<std::uint32_t>> found = Find(*node.children.front(), category, threads);
            if (!found)
                return std::nullopt;
            return Complement(*found, category);
        }
        case Kind::Text:
            if (node.pathLiteral) {
                const auto& prepared = std::get<PathLiteral::Prepared>(m_states[node.prepared]);
                if (node.pathLiteral->InOneName() && !prepared.Listed())
                    return FindInOneName(node, category, threads);
                return prepared.Rows(category);
            }
            break;
        default: break;
        }
        // Size, time, parent and kind terms end here with no literal, as does an extension term
        // with several suffixes.
        if (node.literal.empty())
            return std::nullopt;
        ImageScan::Test test = [&](std::uint32_t row, std::size_t within) { return TestDriver(node, row, within); };
        if (node.kind == Kind::Text && node.fold && !node.path && node.pattern->AnyFindMatches())
            test = {}; // every find of the literal is a match
        return Scan(node.literal, category, threads, std::move(test));
    }

private:
    // An AND: driven by its child with the longest literal, else by a child
    // that can be found otherwise (an OR of literals); the other children
    // told on the driver's finds.
    std::optional<std::vector<std::uint32_t>> FindAll(const Node& node, int category, unsigned threads)
    {
        const Node* driver = nullptr;
        // The comparison is strict and starts from zero, so an empty literal cannot drive and the
        // first of equals wins. With ".pdf" and "report" the scan looks for "report", and the
        // extension is tested on its finds alone.
        for (const auto& child : node.children)
            if (child->literal.size() > (driver ? driver->literal.size() : 0))
                driver = child.get();
        // Reads `driver` by reference when called, so it leaves out whichever child is the driver
        // at that time; for an OR it must be set before the finds are filtered.
        const auto others = [&](std::uint32_t row) {
            return std::all_of(node.children.begin(), node.children.end(),
                               [&](const auto& child) { return child.get() == driver || Test(*child, row); });
        };
        if (driver)
            return Scan(driver->literal, category, threads, [&](std::uint32_t row, std::size_t within) {
                return TestDriver(*driver, row, within) && others(row);
            });
        for (const auto& child : node.children) {
            if (child->kind != Kind::Or)
                continue;
            std::optional<std::vector<std::uint32_t>> found = Find(*child, category, threads);
            // An OR that cannot be searched is still tested as one of the others if a later OR can
            // drive.
            if (!found)
                continue;
            driver = child.get();
            std::erase_if(*found, [&](std::uint32_t row) { return !others(row); });
            return found;
        }
        return std::nullopt;
    }

    // A path: text without '/': the rows whose own name holds it, found
    // through the filter, and those below a folder whose path holds it, told
    // by the folder's state alone; no row's name is searched one by one.
    std::vector<std::uint32_t> FindInOneName(const Node& node, int category, unsigned threads)
    {
        const auto& prepared = std::get<PathLiteral::Prepared>(m_states[node.prepared]);
        const std::string& text = node.pathLiteral->Text();
        // The text is folded for the scan even when case matters; Holds then checks the name as it
        // is written.
        const std::string literal = node.fold ? text : Folded(text);
        std::vector<std::uint32_t> named = Scan(literal, category, threads, [&](std::uint32_t row, std::size_t) {
            return prepared.Holds(row);
        });
        // The second scan has no literal and so visits the rows of the category, asking only for a
        // state. For "docs" the file "/docs/docs.txt" comes from both scans, and the union lists
        // it once.
        return Union(named, Scan({}, category, threads, [&](std::uint32_t row, std::size_t) {
                         return prepared.HoldsAbove(row);
                     }));
    }

    std::vector<std::uint32_t> Scan(std::string_view literal, int category, unsigned threads, ImageScan::Test test)
    {
        return ScanImage({m_image, literal, category, std::move(test)}, threads);
    }

    static std::vector<std::uint32_t> Union(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
    {
        if (a.empty())
            return b;
        std::vector<std::uint32_t> both;
        both.reserve(a.size() + b.size());
        // Needs both lists rising: {1, 4} and {4, 6} give {1, 4, 6}.
        std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
        return both;
    }

    // The findable rows of `category` that `taken` (sorted) does not hold.
    std::vector<std::uint32_t> Complement(const std::vector<std::uint32_t>& taken, int category) const
    {
        std::vector<std::uint32_t> rows;
        // The smaller of the two counts is taken off, so that the unsigned subtraction cannot wrap
        // around.
        rows.reserve(m_image.RowCount() - std::min<std::size_t>(taken.size(), m_image.RowCount()));
        const std::uint8_t* flags = m_image.Flags();
        const std::int32_t* types = m_image.Types();
        auto next = taken.begin();
        for (std::uint32_t row = 0; row < m_image.RowCount(); ++row) {
            // `taken` must be rising and without repeats, or `next` would get stuck on a row
            // already passed. Of five findable rows with {1, 3} taken, this leaves 0, 2 and 4.
            if (next != taken.end() && *next == row) {
                ++next;
                continue;
            }
            if ((flags[row] & image_format::kFlagFindable) && (category == 0 || types[row] == category))
                rows.push_back(row);
        }
        return rows;
    }

    // Walks the whole tree, including terms that a search may later not need, so that Test can
    // rely on each slot being filled.
    void Prepare(const Node& node, unsigned threads)
    {
        for (const auto& child : node.children)
            Prepare(*child, threads);
        if (node.prepared < 0)
            return;
        if (node.pathLiteral) {
            m_states[node.prepared] = node.pathLiteral->Prepare(m_image, threads);
            return;
        }
        // parent: the folder rows whose full path is the one asked for.
        std::vector<bool> folders(m_image.RowCount(), false);
        // The path is compared byte for byte with the stored one, without folding case or trimming
        // a '/' at the end.
        for (std::uint32_t row = 0; row < m_image.RowCount(); ++row)
            if (m_image.Type(row) == schema::kFolderType && m_image.StoredName(row) == node.folder)
                folders[row] = true;
        m_states[node.prepared] = std::move(folders);
    }

    // Each scanning thread has its own.
    static RowText& Text()
    {
        thread_local RowText text;
        return text;
    }

    // The view points into this thread's path buffer and is overwritten by the next call on the
    // same thread. A folder's stored name is its full path already, and a row without a parent has
    // nothing to be joined to.
    std::string_view FullPath(std::uint32_t row)
    {
        std::string& path = Text().Path();
        const std::uint32_t parent = m_image.Parent(row);
        if (m_image.Type(row) == schema::kFolderType || parent == image_format::kNoRow)
            path.assign(m_image.StoredName(row));
        else
            JoinPath(m_image.StoredName(parent), m_image.StoredName(row), path);
        return path;
    }

    // Held by reference: the image has to outlive the run.
    const SearchImage& m_image;
    // Indexed by Node::prepared. The alternative held follows from the term, path states for a
    // PathLiteral and a bit per row for a parent term; std::get throws if the two ever disagree.
    std::vector<std::variant<std::monostate, PathLiteral::Prepared, std::vector<bool>>> m_states;
    Overrun m_overrun;
};

QueryEvaluator::QueryEvaluator() = default;
// Node is a complete type only in this file, and destroying the tree needs it complete.
QueryEvaluator::~QueryEvaluator() = default;

// The evaluator carries no state of any image, so that one compiled query can be run over several,
// as a search over a base and its overlay does. Category 0 stands for any type.
Result<std::shared_ptr<const QueryEvaluator>> QueryEvaluator::Compile(const QueryNode& root, int category)
{
    std::shared_ptr<QueryEvaluator> evaluator(new QueryEvaluator);
    auto compiled = CompileNode(root, evaluator->m_preparedCount, evaluator->m_needsFolder);
    if (!compiled)
        return compiled.Failure();
    evaluator->m_root = std::move(*compiled);
    evaluator->m_category = category;
    return std::shared_ptr<const QueryEvaluator>(std::move(evaluator));
}

// Builds a fresh run for each call. `skip`, when given, is indexed by row number and must be as
// long as the image has rows.
Result<std::vector<std::uint32_t>> QueryEvaluator::Rows(const SearchImage& image, unsigned threads,
                                                         const std::vector<bool>* skip) const
{
    ImageRun run(*this, image, threads);
    const Node& root = *m_root;
    std::vector<std::uint32_t> rows;
    if (std::optional<std::vector<std::uint32_t>> found = run.Find(root, m_category, threads)) {
        rows = std::move(*found);
        // Find knows nothing of `skip`, so its rows are taken out afterwards; a full scan below
        // checks it first and saves the test.
        if (skip)
            std::erase_if(rows, [&](std::uint32_t row) { return (*skip)[row]; });
    } else {
        // Nothing to look for: every row is told.
        ImageScan::Test test;
        // A query for everything with nothing to skip leaves the test empty, and the scan takes
        // each row of the category without a call.
        if (root.kind != Kind::All || skip)
            test = [&](std::uint32_t row, std::size_t) { return !(skip && (*skip)[row]) && run.Test(root, row); };
        rows = ScanImage({image, {}, m_category, test}, threads);
    }
    // Checked before the rows are handed out, as those found are wrong wherever a match was cut
    // short.
    if (run.Overruns().IsSet())
        return Error(run.Overruns().Message(), ErrorCode::BadQuery);
    return rows;
}

// The states are prepared once here and serve all later calls of Mark. The run refers to the image
// and to the query's nodes, so both must outlive the marker.
QueryEvaluator::Marker::Marker(const QueryEvaluator& query, const SearchImage& image)
    : m_query(query), m_image(image), m_run(std::make_unique<ImageRun>(query, image, 1))
{
}

QueryEvaluator::Marker::~Marker() = default;

// An entry of `rows` is a row number with a tag in the bits of `mask`. With mask 0x80000000 and
// want 0, entry 5 is tested as row 5, while 0x80000005 is passed over and its place in `taken`
// left as it was. `taken` must reach to `end`. After an overrun the places already written stay
// written, and later calls fail too, since the run keeps the note.
Status QueryEvaluator::Marker::Mark(const std::vector<std::uint32_t>& rows, std::size_t begin, std::size_t end,
                                    std::uint32_t mask, std::uint32_t want, std::vector<char>& taken)
{
    // The rows lie apart in the image: each one's folded name, what most
    // terms read first, is asked for a few rows ahead rather than waited for.
    constexpr std::size_t kReadAhead = 16;
    for (std::size_t i = begin; i < end; ++i) {
        // The entry ahead has not been checked yet, so its tag and range are tested before its
        // name is looked up: at i = 0 that is entry 16.
        if (i + kReadAhead < end && (rows[i + kReadAhead] & mask) == want &&
            (rows[i + kReadAhead] & ~mask) < m_image.RowCount())
            __builtin_prefetch(m_image.FoldedName(rows[i + kReadAhead] & ~mask).data());
        if ((rows[i] & mask) != want)
            continue;
        const std::uint32_t row = rows[i] & ~mask;
        // The range check comes first, so a number beyond the image is marked as not taken without
        // being read.
        taken[i] = row < m_image.RowCount() && (m_query.m_category == 0 || m_image.Type(row) == m_query.m_category) &&
                   m_run->Test(*m_query.m_root, row);
    }
    if (m_run->Overruns().IsSet())
        return Error(m_run->Overruns().Message(), ErrorCode::BadQuery);
    return Status::Done();
}

namespace {

// The counterpart of ImageRun::Test for a row known only by its facts. With no states to ask, path
// text is matched by its pattern against the spelled-out path, and a parent term compares the
// folder's path itself.
bool TestFacts(const Node& node, const RowFacts& row, std::string_view own, RowText& text, Overrun& overrun)
{
    const auto fullPath = [&]() -> std::string_view {
        if (row.type == schema::kFolderType)
            return row.storedName;
        JoinPath(row.folder, row.storedName, text.Path());
        return text.Path();
    };
    switch (node.kind) {
    case Kind::All: return true;
    case Kind::And:
        return std::all_of(node.children.begin(), node.children.end(),
                           [&](const auto& c) { return TestFacts(*c, row, own, text, overrun); });
    case Kind::Or:
        return std::any_of(node.children.begin(), node.children.end(),
                           [&](const auto& c) { return TestFacts(*c, row, own, text, overrun); });
    case Kind::Not: return !TestFacts(*node.children.front(), row, own, text, overrun);
    case Kind::Text: {
        const std::string_view subject = node.path ? fullPath() : own;
        // `subject` may be a view into the path buffer; folding writes to the other one, so it
        // stays valid meanwhile.
        return node.pattern->Matches(node.fold ? text.Folded(subject) : subject);
    }
    case Kind::Regex: return RegexMatches(*node.regex, node.path ? fullPath() : own, overrun);
    case Kind::Extension:
        return row.type != schema::kFolderType && node.suffixes.EndsAny(text.Folded(own));
    case Kind::Size: return row.type != schema::kFolderType && row.size >= node.low && row.size <= node.high;
    case Kind::Time: return row.mdate >= node.low && row.mdate < node.high;
    case Kind::Parent: return row.folder == node.folder;
    case Kind::FileKind: return (row.type == schema::kFolderType) == node.folders;
    }
    return false;
}

// Gathers spans as offsets into `own`, unsorted and possibly overlapping. Terms on paths add none,
// since their match may lie outside the name.
void CollectHighlights(const Node& node, std::string_view own, std::vector<NamePattern::Span>& spans)
{
    switch (node.kind) {
    case Kind::And:
    case Kind::Or:
        for (const auto& child : node.children)
            CollectHighlights(*child, own, spans);
        return;
    case Kind::Text: {
        if (node.path)
            return;
        if (!node.fold) {
            for (const NamePattern::Span& span : node.pattern->MatchedSpans(own))
                spans.push_back(span);
            return;
        }
        std::string folded;
        AppendFolded(own, folded);
        // Folding can change the length of the text, so each end found in the folded name is
        // carried back to its place in the name as written.
        for (const NamePattern::Span& span : node.pattern->MatchedSpans(folded))
            spans.push_back({TextOffsetOfFolded(own, folded, span.begin), TextOffsetOfFolded(own, folded, span.end)});
        return;
    }
    case Kind::Regex: {
        Regex::Span span;
        // An empty match has nothing to show, and one that took too long is passed over here
        // without an error.
        if (!node.path && node.regex->Match(own, &span) == Regex::Outcome::Found && span.end > span.begin)
            spans.push_back({span.begin, span.end});
        return;
    }
    default: return; // what is negated matched nothing to show
    }
}

} // namespace

Result<bool> QueryEvaluator::Matches(const RowFacts& row) const
{
    if (m_category != 0 && row.type != m_category)
        return false;
    // The buffers are kept from call to call to save allocations, while the overrun is new each
    // time, so one row's failure does not reach the next.
    thread_local RowText text;
    Overrun overrun;
    const bool matched = TestFacts(*m_root, row, schema::OwnName(row.storedName, row.type), text, overrun);
    if (overrun.IsSet())
        return Error(overrun.Message(), ErrorCode::BadQuery);
    return matched;
}

std::vector<NamePattern::Span> QueryEvaluator::Highlights(std::string_view ownName) const
{
    std::vector<NamePattern::Span> spans;
    CollectHighlights(*m_root, ownName, spans);
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    // Overlapping runs become one.
    std::vector<NamePattern::Span> merged;
    for (const NamePattern::Span& span : spans) {
        // Spans that merely touch are joined as well: 0 to 3 and 3 to 5 become 0 to 5. The larger
        // end is kept because a later span may lie inside the one before, as 2 to 3 does in 1 to
        // 4. This relies on the sort by begin above.
        if (!merged.empty() && span.begin <= merged.back().end)
            merged.back().end = std::max(merged.back().end, span.end);
        else
            merged.push_back(span);
    }
    return merged;
}
