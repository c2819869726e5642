#include "query/QueryParser.h"

#include "query/QueryValues.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

enum class Word { None, Case, Path, Exact, Regex, File, Folder, Ext, Size, Dm, Parent };

// The known word and its colon at the start of `text` (any case), and how
// many characters they take.
std::pair<Word, std::size_t> KnownWord(std::string_view text)
{
    static constexpr std::pair<std::string_view, Word> kWords[] = {
        {"case", Word::Case}, {"path", Word::Path}, {"exact", Word::Exact}, {"regex", Word::Regex},
        {"file", Word::File}, {"folder", Word::Folder}, {"ext", Word::Ext},   {"size", Word::Size},
        {"dm", Word::Dm},     {"parent", Word::Parent},
    };
    const std::size_t colon = text.substr(0, 7).find(':'); // no known word is longer than six letters
    if (colon == kNone)
        return {Word::None, 0};
    std::string name;
    for (char c : text.substr(0, colon))
        name += Lower(c);
    for (const auto& [word, kind] : kWords)
        if (name == word)
            return {kind, colon + 1};
    return {Word::None, 0};
}

// What the modifiers before a term ask of its text.
struct Modifiers {
    bool matchCase = false;
    bool path = false;
    bool exact = false;
    bool regex = false;
};

// A term's characters once quotes are gone, each marked when a backslash
// made it plain. A regular expression keeps its backslashes instead.
struct RawTerm {
    std::string text;
    std::vector<bool> escaped;

    void Add(char c, bool plain)
    {
        text += c;
        escaped.push_back(plain);
    }
};

template <typename Term>
QueryNode Leaf(QueryNode::Kind kind, Term term)
{
    QueryNode node;
    node.kind = kind;
    node.term = std::move(term);
    return node;
}

// `parts` joined by And or Or, flat: a part of the same kind gives its own
// parts, and a part that takes every row is left out of an And and makes an
// Or take every row. One part left is itself, none every row.
QueryNode Join(QueryNode::Kind kind, std::vector<QueryNode> parts)
{
    QueryNode joined;
    joined.kind = kind;
    for (QueryNode& part : parts) {
        if (part.kind == QueryNode::Kind::All) {
            if (kind == QueryNode::Kind::Or)
                return std::move(part);
        } else if (part.kind == kind) {
            for (QueryNode& child : part.children)
                joined.children.push_back(std::move(child));
        } else {
            joined.children.push_back(std::move(part));
        }
    }
    if (joined.children.empty())
        return QueryNode{};
    if (joined.children.size() == 1)
        return std::move(joined.children[0]);
    return joined;
}

QueryNode Negate(QueryNode node)
{
    if (node.kind == QueryNode::Kind::Not)
        return std::move(node.children[0]);
    QueryNode negated;
    negated.kind = QueryNode::Kind::Not;
    negated.children.push_back(std::move(node));
    return negated;
}

// The matcher's pattern: '*' becomes '%', and a character made plain by a
// backslash stays plain in the pattern's own escapes.
std::string Pattern(const RawTerm& raw, bool exact)
{
    std::string pattern = exact ? "" : "%";
    for (std::size_t i = 0; i < raw.text.size(); ++i) {
        const char c = raw.text[i];
        if (!raw.escaped[i])
            pattern += c == '*' ? '%' : c;
        else if (c == '%' || c == '_' || c == '\\')
            (pattern += '\\') += c;
        else
            pattern += c;
    }
    if (!exact)
        pattern += '%';
    return pattern;
}

std::vector<std::string> Extensions(std::string_view value)
{
    std::vector<std::string> extensions;
    while (!value.empty()) {
        const std::size_t end = std::min(value.find(';'), value.size());
        std::string_view extension = value.substr(0, end);
        if (extension.starts_with('.'))
            extension.remove_prefix(1);
        if (!extension.empty())
            extensions.emplace_back(extension);
        value.remove_prefix(std::min(end + 1, value.size()));
    }
    return extensions;
}

// An absolute folder as the index writes it: "~" for home, single slashes,
// none at the end but for "/" itself.
std::optional<std::string> Folder(std::string_view value, const std::string& home)
{
    std::string path;
    if (value == "~" || value.starts_with("~/"))
        path = home, value.remove_prefix(1);
    path += value;
    if (!path.starts_with('/'))
        return std::nullopt;
    std::string folder;
    for (char c : path)
        if (c != '/' || folder.empty() || folder.back() != '/')
            folder += c;
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

class Parser {
public:
    Parser(std::string_view text, const QueryContext& context)
        : m_text(text), m_context(context), m_groupClose(text.size(), kNone)
    {
        FindGroups();
    }

    Result<ParsedQuery> Parse()
    {
        Modifiers modifiers;
        modifiers.matchCase = m_context.matchCase;
        modifiers.path = m_context.matchPath;
        QueryNode root = Sequence(m_text.size(), modifiers);
        if (m_error)
            return Error(*m_error, ErrorCode::BadQuery);
        return ParsedQuery{std::move(root), IsPlain() && !m_context.matchCase && !m_context.matchPath};
    }

private:
    // Terms apart up to `end`, all required.
    QueryNode Sequence(std::size_t end, const Modifiers& modifiers)
    {
        std::vector<QueryNode> terms;
        for (SkipSpaces(end); m_at < end && !m_error; SkipSpaces(end))
            terms.push_back(Either(end, modifiers));
        return Join(QueryNode::Kind::And, std::move(terms));
    }

    // Terms joined by '|', spaces around it allowed; an empty side (a|, |b)
    // is left out.
    QueryNode Either(std::size_t end, const Modifiers& modifiers)
    {
        std::vector<QueryNode> alternatives;
        for (;;) {
            if (m_at < end && m_text[m_at] != '|') {
                alternatives.push_back(Unary(end, modifiers));
                if (m_error)
                    return {};
            }
            std::size_t next = m_at;
            while (next < end && IsSpace(m_text[next]))
                ++next;
            if (next == end || m_text[next] != '|')
                break;
            m_at = next + 1;
            SkipSpaces(end);
        }
        return Join(QueryNode::Kind::Or, std::move(alternatives));
    }

    // '!' negates what follows it when something does; alone it is text.
    QueryNode Unary(std::size_t end, const Modifiers& modifiers)
    {
        bool negated = false;
        for (; m_text[m_at] == '!' && m_at + 1 < end && !IsSpace(m_text[m_at + 1]) && m_text[m_at + 1] != '|'; ++m_at)
            negated = !negated;
        QueryNode node = Primary(end, modifiers);
        if (negated)
            return Negate(std::move(node));
        return node;
    }

    // Modifiers, then a function, a group or a term.
    QueryNode Primary(std::size_t end, Modifiers modifiers)
    {
        std::vector<QueryNode> parts; // file: and folder:, then what they restrict
        for (;;) {
            const std::size_t start = m_at;
            const auto [word, length] = KnownWord(m_text.substr(m_at, end - m_at));
            m_at += length;
            switch (word) {
            case Word::None:
                parts.push_back(Operand(end, modifiers));
                return Join(QueryNode::Kind::And, std::move(parts));
            case Word::Case:
                modifiers.matchCase = true;
                break;
            case Word::Path:
                modifiers.path = true;
                break;
            case Word::Exact:
                modifiers.exact = true;
                break;
            case Word::Regex:
                modifiers.regex = true;
                break;
            case Word::File:
            case Word::Folder:
                parts.push_back(Leaf(QueryNode::Kind::FileKind, KindTerm{word == Word::Folder}));
                break;
            default:
                parts.push_back(Function(word, start, end));
                return Join(QueryNode::Kind::And, std::move(parts));
            }
        }
    }

    // A group when a parenthesis opens one here, else a term; an empty term
    // (a modifier standing alone) takes every row.
    QueryNode Operand(std::size_t end, const Modifiers& modifiers)
    {
        if (m_at < end && m_groupClose[m_at] < end && m_depth < kDeepest) {
            const std::size_t close = m_groupClose[m_at];
            ++m_at, ++m_depth;
            QueryNode group = Sequence(close, modifiers);
            m_at = close + 1, --m_depth;
            return group;
        }
        const RawTerm raw = ReadTerm(end, modifiers.regex);
        if (raw.text.empty())
            return QueryNode{};
        if (modifiers.regex)
            return Leaf(QueryNode::Kind::Regex,
                        RegexTerm{raw.text, modifiers.matchCase, modifiers.path, modifiers.exact});
        return Leaf(QueryNode::Kind::Text,
                    TextTerm{Pattern(raw, modifiers.exact), modifiers.matchCase, modifiers.path, modifiers.exact});
    }

    // The function named at `start`, its value read up to the term's end.
    QueryNode Function(Word word, std::size_t start, std::size_t end)
    {
        const std::string value = ReadTerm(end, false).text;
        const std::string_view source = m_text.substr(start, m_at - start);
        switch (word) {
        case Word::Ext:
            if (auto extensions = Extensions(value); !extensions.empty())
                return Leaf(QueryNode::Kind::Extension, ExtensionTerm{std::move(extensions)});
            return Fail(source, "expected extensions such as pdf or pdf;docx");
        case Word::Size:
            if (const auto size = ReadSizeValue(value))
                return Leaf(QueryNode::Kind::Size, *size);
            return Fail(source, "expected a size such as 10m, >1g or 4k..1m");
        case Word::Dm:
            if (const auto time = ReadTimeValue(value, m_context.now))
                return Leaf(QueryNode::Kind::Time, *time);
            return Fail(source, "expected a date such as 2024-03-31, 2024, today, thisweek or last7days, "
                                "or a range such as >=2024-03 or 2023..2024");
        default:
            if (auto folder = Folder(value, m_context.home))
                return Leaf(QueryNode::Kind::Parent, ParentTerm{std::move(*folder)});
            return Fail(source, "expected a full folder path such as /home/me or ~/Documents");
        }
    }

    QueryNode Fail(std::string_view source, std::string_view expected)
    {
        m_error = std::string(source) + ": " + std::string(expected);
        return {};
    }

    // The term from here to the first space outside quotes (or '|', save in
    // a regular expression, where it is the expression's own), at most to
    // `end`. A quote with no partner runs to `end`.
    RawTerm ReadTerm(std::size_t end, bool regex)
    {
        RawTerm raw;
        bool quoted = false;
        while (m_at < end) {
            const char c = m_text[m_at];
            if (c == '"') {
                quoted = !quoted;
                ++m_at;
            } else if (!quoted && (IsSpace(c) || (c == '|' && !regex))) {
                break;
            } else if (c != '\\') {
                raw.Add(c, false);
                ++m_at;
            } else if (m_at + 1 == end) {
                raw.Add(c, true); // a lone backslash at the end is itself
                ++m_at;
            } else {
                if (regex)
                    raw.Add(c, false);
                raw.Add(m_text[m_at + 1], true);
                m_at += 2;
            }
        }
        return raw;
    }

    // Pairs each parenthesis that opens a group with the one that closes it,
    // in one pass. A pair groups when the closing one ends a term and what
    // lies between holds more than one term (a space or '|' outside quotes),
    // so that "(1)", "file(1).pdf" and "report(final)" stay names. Escapes and
    // quotes are skipped as ReadTerm skips them, so both agree on where a
    // term starts and on which parenthesis is a partner.
    void FindGroups()
    {
        struct Open {
            std::size_t at;
            bool terms; // a space or '|' since
        };
        std::vector<Open> opens;
        bool quoted = false;
        for (std::size_t i = 0; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                quoted = !quoted;
            } else if (quoted) {
                continue;
            } else if (IsSpace(c) || c == '|') {
                if (!opens.empty())
                    opens.back().terms = true;
            } else if (c == '(') {
                opens.push_back({i, false});
            } else if (c == ')' && !opens.empty()) {
                const Open open = opens.back();
                opens.pop_back();
                const std::size_t next = i + 1;
                const bool endsTerm = next == m_text.size() || IsSpace(m_text[next]) || m_text[next] == '|' ||
                                      m_text[next] == ')';
                if (endsTerm && open.terms)
                    m_groupClose[open.at] = i;
                if (!opens.empty() && open.terms)
                    opens.back().terms = true;
            }
        }
    }

    void SkipSpaces(std::size_t end)
    {
        while (m_at < end && IsSpace(m_text[m_at]))
            ++m_at;
    }

    // Whether the text is one term that means what a plain search for it
    // always meant.
    bool IsPlain() const
    {
        if (m_text.starts_with('!') || KnownWord(m_text).first != Word::None)
            return false;
        for (char c : m_text)
            if (IsSpace(c) || c == '\\' || c == '|' || c == '"')
                return false;
        return true;
    }

    // Groups nest at most this deep; a parenthesis deeper still is a plain
    // character, so that no text, however long, runs the stack out.
    static constexpr int kDeepest = 64;

    std::string_view m_text;
    const QueryContext& m_context;
    std::vector<std::size_t> m_groupClose; // by a '(' that opens a group, where it closes
    std::size_t m_at = 0;
    int m_depth = 0;
    std::optional<std::string> m_error; // the first value that could not be read
};

} // namespace

Result<ParsedQuery> ParseQuery(std::string_view text, const QueryContext& context)
{
    return Parser(text, context).Parse();
}
