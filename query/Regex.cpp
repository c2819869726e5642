#include "query/Regex.h"

#include "query/CaseFold.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>

namespace {

// Steps a match may take before it is given up. A name or a path is short:
// an honest expression needs a few thousand at most, and one that backtracks
// without end reaches this within milliseconds. The depth (nested
// backtracking points, each a frame on the heap) is bounded the same way.
constexpr std::uint32_t kMatchLimit = 1'000'000;
constexpr std::uint32_t kDepthLimit = 50'000;

struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// A compiled expression and its match context are only read while matching;
// what a match writes (its match data and, for compiled code, its stack) is
// each thread's own, kept for the thread's next match.
pcre2_match_data* ThreadMatchData()
{
    // One pair of offsets is the whole match, all a search wants; groups
    // beyond it are left out of the match data without failing the match.
    thread_local const std::unique_ptr<pcre2_match_data, MatchDataFree> data(pcre2_match_data_create(1, nullptr));
    return data.get();
}

pcre2_jit_stack* ThreadJitStack(void*)
{
    // Null (no memory) leaves the match to a small stack of PCRE2's own.
    thread_local const std::unique_ptr<pcre2_jit_stack, JitStackFree> stack(
        pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr));
    return stack.get();
}

PCRE2_SPTR Bytes(std::string_view text)
{
    return reinterpret_cast<PCRE2_SPTR>(text.data() ? text.data() : "");
}

std::string ErrorText(int code)
{
    PCRE2_UCHAR text[256];
    const int length = pcre2_get_error_message(code, text, sizeof text);
    return length < 0 ? "error " + std::to_string(code) : std::string(reinterpret_cast<const char*>(text), length);
}

// Reads an expression's top level for the longest run of plain characters
// that every match holds. Whatever it does not follow for sure ends a run, or
// gives up on the whole: the run it gives may be shorter than one every match
// holds, never longer.
class RequiredRun {
public:
    explicit RequiredRun(std::string_view expression) : m_text(expression) {}

    std::string Longest()
    {
        std::string best;
        std::string run;
        const auto flush = [&] {
            if (run.size() > best.size())
                best = run;
            run.clear();
        };
        while (m_at < m_text.size()) {
            std::string_view literal;
            if (!NextAtom(literal))
                return {};
            const int least = Repeats();
            if (least == kNotQuantified && !literal.empty()) {
                run += literal;
                continue;
            }
            if (least > 0) // "a+", "a{2,}": the run holds one, but what follows may not come right after it
                run += literal;
            flush();
        }
        flush();
        return best;
    }

private:
    static constexpr int kNotQuantified = -1;

    // Reads the atom at m_at: `literal` gets its bytes when it is one plain
    // character, stays empty when it is anything else. False when the
    // expression is beyond what this follows.
    bool NextAtom(std::string_view& literal)
    {
        const std::size_t start = m_at;
        switch (m_text[m_at]) {
        case '|': // either side may match: neither is required
        case ')':
        case '*':
        case '+':
        case '?':
            return false;
        case '\\':
            return Escape(literal);
        case '[':
            return SkipClass();
        case '(':
            return SkipGroup();
        case '.':
        case '^':
        case '$':
        case '{':
            ++m_at;
            return true;
        default:
            m_at += CharLength(Byte(m_at), Byte(m_text.size()));
            literal = m_text.substr(start, m_at - start);
            return true;
        }
    }

    bool Escape(std::string_view& literal)
    {
        if (m_at + 1 >= m_text.size())
            return false;
        const char c = m_text[m_at + 1];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || !std::isalnum(byte)) {
            const std::size_t length = CharLength(Byte(m_at + 1), Byte(m_text.size()));
            literal = m_text.substr(m_at + 1, length);
            m_at += 1 + length;
            return true;
        }
        // Back references and octal numbers, quoting, subroutines and control
        // characters are left alone.
        if (std::isdigit(byte) || c == 'Q' || c == 'g' || c == 'k' || c == 'c')
            return false;
        m_at += 2;
        if ((c == 'x' || c == 'o' || c == 'p' || c == 'P' || c == 'N') && m_at < m_text.size() &&
            m_text[m_at] == '{') {
            const std::size_t close = m_text.find('}', m_at);
            if (close == std::string_view::npos)
                return false;
            m_at = close + 1;
        } else if (c == 'x') {
            for (int digits = 0; digits < 2 && m_at < m_text.size() && std::isxdigit(Byte(m_at)[0]); ++digits)
                ++m_at;
        } else if (c == 'p' || c == 'P') {
            ++m_at;
        }
        return true;
    }

    bool SkipClass()
    {
        std::size_t i = m_at + 1;
        if (i < m_text.size() && m_text[i] == '^')
            ++i;
        if (i < m_text.size() && m_text[i] == ']')
            ++i; // a ']' first is itself
        while (i < m_text.size()) {
            const char c = m_text[i];
            if (c == '\\') {
                if (i + 1 < m_text.size() && m_text[i + 1] == 'Q')
                    return false;
                i += 2;
            } else if (c == '[' && i + 1 < m_text.size() &&
                       (m_text[i + 1] == ':' || m_text[i + 1] == '.' || m_text[i + 1] == '=')) {
                const std::size_t close = m_text.find(std::string{m_text[i + 1], ']'}, i + 2);
                if (close == std::string_view::npos)
                    return false;
                i = close + 2;
            } else if (c == ']') {
                m_at = i + 1;
                return true;
            } else {
                ++i;
            }
        }
        return false;
    }

    bool SkipGroup()
    {
        // A verb such as (*ACCEPT) ends a match where it stands, and an
        // option such as (?i) or (?x) changes what the rest means.
        if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '*')
            return false;
        if (m_text.substr(m_at).starts_with("(?")) {
            std::size_t i = m_at + 2;
            while (i < m_text.size() && (std::isalpha(Byte(i)[0]) || m_text[i] == '-' || m_text[i] == '^'))
                ++i;
            if (i < m_text.size() && m_text[i] == ')')
                return false;
            if (m_text.substr(m_at).starts_with("(?#")) {
                const std::size_t close = m_text.find(')', m_at);
                if (close == std::string_view::npos)
                    return false;
                m_at = close + 1;
                return true;
            }
        }
        int depth = 0;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            if (c == '\\') {
                if (m_at + 1 < m_text.size() && m_text[m_at + 1] == 'Q')
                    return false;
                m_at += 2;
            } else if (c == '[') {
                if (!SkipClass())
                    return false;
            } else if (c == '(') {
                if (m_at + 1 < m_text.size() && m_text[m_at + 1] == '*')
                    return false;
                ++depth, ++m_at;
            } else if (c == ')') {
                ++m_at;
                if (--depth == 0)
                    return true;
            } else {
                ++m_at;
            }
        }
        return false;
    }

    // Reads a quantifier after an atom: the fewest times it lets the atom
    // match, or kNotQuantified.
    int Repeats()
    {
        if (m_at >= m_text.size())
            return kNotQuantified;
        int least = kNotQuantified;
        const char c = m_text[m_at];
        if (c == '?' || c == '*' || c == '+') {
            least = c == '+' ? 1 : 0;
            ++m_at;
        } else if (c == '{') {
            std::size_t i = m_at + 1;
            bool low = false;
            bool high = false;
            bool some = false; // the low count is not 0
            for (; i < m_text.size() && std::isdigit(Byte(i)[0]); ++i)
                low = true, some = some || m_text[i] != '0';
            if (i < m_text.size() && m_text[i] == ',')
                for (++i; i < m_text.size() && std::isdigit(Byte(i)[0]); ++i)
                    high = true;
            if (i >= m_text.size() || m_text[i] != '}' || (!low && !high))
                return kNotQuantified; // not a quantifier: a plain '{', read as the next atom
            least = some ? 1 : 0;
            m_at = i + 1;
        }
        if (least != kNotQuantified && m_at < m_text.size() && (m_text[m_at] == '?' || m_text[m_at] == '+'))
            ++m_at; // lazy or possessive
        return least;
    }

    const unsigned char* Byte(std::size_t at) const { return reinterpret_cast<const unsigned char*>(m_text.data()) + at; }

    std::string_view m_text;
    std::size_t m_at = 0;
};

} // namespace

struct Regex::Compiled {
    std::string expression;
    bool matchCase = false;
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context;
};

Regex::Regex(std::unique_ptr<Compiled> compiled) : m_compiled(std::move(compiled)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

Result<Regex> Regex::Compile(std::string_view expression, Options options)
{
    auto compiled = std::make_unique<Compiled>();
    compiled->expression = expression;
    compiled->matchCase = options.matchCase;
    // Names need not be UTF-8; PCRE2_MATCH_INVALID_UTF lets bad bytes simply
    // not match. \C could split a character and is refused. \w, \d and [[:alpha:]]
    // take in letters and digits beyond ASCII, as names hold them.
    std::uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C;
    if (!options.matchCase)
        flags |= PCRE2_CASELESS;
    if (options.whole)
        flags |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
    int code = 0;
    PCRE2_SIZE offset = 0;
    compiled->code.reset(pcre2_compile(Bytes(expression), expression.size(), flags, &code, &offset, nullptr));
    if (!compiled->code)
        return Error("regex:" + compiled->expression + ": " + ErrorText(code) + " at offset " + std::to_string(offset),
                     ErrorCode::BadQuery);
    compiled->context.reset(pcre2_match_context_create(nullptr));
    if (!compiled->context)
        return Error("regex:" + compiled->expression + ": " + ErrorText(PCRE2_ERROR_NOMEMORY));
    pcre2_set_match_limit(compiled->context.get(), kMatchLimit);
    pcre2_set_depth_limit(compiled->context.get(), kDepthLimit);
    // Where the processor has no JIT compiler, the interpreter matches.
    if (pcre2_jit_compile(compiled->code.get(), PCRE2_JIT_COMPLETE) == 0)
        pcre2_jit_stack_assign(compiled->context.get(), ThreadJitStack, nullptr);
    return Regex(std::move(compiled));
}

Regex::Outcome Regex::Match(std::string_view subject, Span* where) const
{
    pcre2_match_data* data = ThreadMatchData();
    const int result =
        pcre2_match(m_compiled->code.get(), Bytes(subject), subject.size(), 0, 0, data, m_compiled->context.get());
    if (result == PCRE2_ERROR_NOMATCH)
        return Outcome::NotFound;
    // Every other failure is a budget spent: steps, depth, heap, stack.
    if (result < 0)
        return Outcome::TooLong;
    if (where) {
        const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
        *where = {offsets[0], offsets[1]};
    }
    return Outcome::Found;
}

std::string Regex::TooLongMessage() const
{
    return "the regular expression regex:" + m_compiled->expression + " takes too long";
}

std::string Regex::RequiredLiteral() const
{
    std::string literal = RequiredRun(m_compiled->expression).Longest();
    if (m_compiled->matchCase)
        return literal;
    std::string folded;
    AppendFolded(literal, folded);
    return folded;
}
