#pragma once

#include "platform/Result.h"
#include "query/Query.h"

#include <ctime>
#include <string>
#include <string_view>

// The search box's language, shared by the window, the command line and the
// desktop's search:
//
//   report 2023|2024        terms apart are all required; '|' between two is
//                           either (it binds closer than a space, and may
//                           have spaces around it)
//   !tmp  !(tmp|cache) log  '!' at the start of a term negates it, closest of all
//   x86\_64  "my report"    a backslash makes the next character plain; quotes
//                           make spaces, '|', '!' and parentheses plain
//   case: path: exact:      modifiers, stackable, before a term or a group:
//   regex: file: folder:    case:path:Src, file:(a b)
//   ext:pdf;docx  size:>10m  dm:thisweek  parent:~/Documents     functions
//
// A text term matches a row whose own name contains it, '*' and '%' any run,
// '_' any one character, letters in either case. The parser forgives what it
// can: a quote without a partner runs to the end, a parenthesis that cannot
// group is a plain character, '!' with nothing to negate is one too, and an
// unknown word before ':' leaves the term as text. Only a function's value
// that cannot be read fails the whole search.

// What relative values are taken from (dm:today, parent:~), and the
// modifiers every term has without saying so (the window's "Match case" and
// "Match path" options): as if each text term began with case: or path:.
struct QueryContext {
    std::time_t now;
    std::string home;
    bool matchCase = false;
    bool matchPath = false;
};

struct ParsedQuery {
    QueryNode root;
    // The text is one plain term meaning what a search for it always meant,
    // a name containing it ('*' as '%'): no space, backslash, '|', quote,
    // leading '!' or known word before a ':'.
    bool plainCompatible;
};

// The query of `text`; when a value cannot be read, BadQuery with a message
// that names the term and what it expects.
Result<ParsedQuery> ParseQuery(std::string_view text, const QueryContext& context);
