#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include "platform/Result.h"

// A regular expression of a regex: term, compiled once (just in time to
// machine code where the processor allows) and matched against names and
// paths from any number of threads at once.
//
// Names need not be UTF-8: bytes that are not never match a character of the
// expression, and never make a match fail or hang. Every match is held to a
// budget of steps, so an expression that backtracks without end stops with
// TooLong instead of holding the search.
class Regex {
public:
    struct Options {
        bool matchCase = false; // letters only as written
        bool whole = false;     // the match must take the whole subject
    };
    // The bytes [begin, end) of a match in its subject.
    struct Span {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    enum class Outcome { Found, NotFound, TooLong };

    // The expression compiled; BadQuery with PCRE2's message and where it
    // found the fault ("regex:(: missing closing parenthesis at offset 1")
    // when it cannot be.
    static Result<Regex> Compile(std::string_view expression, Options options);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    // Looks for the first match in `subject`; when found and `where` is
    // given, it gets the match's bytes.
    Outcome Match(std::string_view subject, Span* where = nullptr) const;

    // What to tell when Match gave TooLong.
    std::string TooLongMessage() const;

    // A run of bytes that every match contains, for a block filter to look
    // for first; empty when the expression does not say for sure. Case-folded
    // (see CaseFold.h) unless the expression matches case.
    std::string RequiredLiteral() const;

private:
    struct Compiled;
    explicit Regex(std::unique_ptr<Compiled> compiled);

    std::unique_ptr<Compiled> m_compiled;
};
