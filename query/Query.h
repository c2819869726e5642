#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// A search as the parser leaves it: a tree of terms joined by and, or and
// not, for the evaluator to plan and match.

// A text pattern ready for the matcher, LIKE-like: '%' any run of characters,
// '_' any one character, and a backslash before any character makes it
// literal (a literal %, _ or \ is "\%", "\_" or "\\").
struct TextTerm {
    std::string pattern;
    bool matchCase = false; // letters only as typed
    bool path = false;      // against the row's full path, not its own name
    bool exact = false;     // the pattern is the whole name (or path), not a part of it
};

// A regular expression, compiled by Regex.
struct RegexTerm {
    std::string expression;
    bool matchCase = false;
    bool path = false;
    bool exact = false; // the expression must match the whole name (or path)
};

// Files whose own name ends in a dot and one of these, in any case.
struct ExtensionTerm {
    std::vector<std::string> extensions; // without the dot, as typed
};

// Files by size: bytes from min to max, both included.
struct SizeTerm {
    std::int64_t min;
    std::int64_t max;
};

// Rows by modification time: FILETIME ticks from `from` up to, not
// including, `to`. An open end is the int64 limit on its side.
struct TimeTerm {
    std::int64_t from;
    std::int64_t to;
};

// Rows directly in one folder.
struct ParentTerm {
    std::string folder; // absolute, no trailing '/' (save "/" itself)
};

// Only files, or only folders.
struct KindTerm {
    bool folders;
};

struct QueryNode {
    enum class Kind { All, And, Or, Not, Text, Regex, Extension, Size, Time, Parent, FileKind };
    Kind kind = Kind::All;
    std::vector<QueryNode> children; // And, Or, Not (one child)
    std::variant<std::monostate, TextTerm, RegexTerm, ExtensionTerm, SizeTerm, TimeTerm, ParentTerm, KindTerm> term;
};

// The tree as a compact s-expression, e.g. (and (text "%a%") (not (text "%b%" case))),
// strings between quotes as they are, for tests and diagnostics.
std::string ToString(const QueryNode& node);
