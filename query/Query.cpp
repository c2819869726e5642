/*
 * Writes a query tree as an s-expression, depth first. Append picks the form by the node's kind,
 * reads the matching alternative of its term and adds to one output string, which ToString owns
 * and returns. And, Or and Not nodes recurse into their children, in order.
 */
#include "query/Query.h"

#include <limits>

namespace {

// A quote inside `text` is not escaped, so the result is for reading, not for parsing back.
void AppendQuoted(std::string_view text, std::string& out)
{
    out += '"';
    out += text;
    out += '"';
}

// The int64 limits are open ends: "min" and "max" read better than 19 digits.
void AppendBound(std::int64_t value, std::string& out)
{
    out += ' ';
    if (value == std::numeric_limits<std::int64_t>::min())
        out += "min";
    else if (value == std::numeric_limits<std::int64_t>::max())
        out += "max";
    else
        out += std::to_string(value);
}

void AppendFlag(bool set, const char* name, std::string& out)
{
    // The space comes with the name, so an unset flag leaves no gap.
    if (set)
        (out += ' ') += name;
}

void Append(const QueryNode& node, std::string& out)
{
    // Calls Append again for each child, so the stack grows with the depth of the tree.
    auto children = [&](const char* name) {
        (out += '(') += name;
        for (const QueryNode& child : node.children) {
            out += ' ';
            Append(child, out);
        }
        out += ')';
    };
    switch (node.kind) {
    case QueryNode::Kind::All:
        out += "(all)";
        return;
    case QueryNode::Kind::And:
        return children("and");
    case QueryNode::Kind::Or:
        return children("or");
    case QueryNode::Kind::Not:
        return children("not");
    case QueryNode::Kind::Text: {
        // std::get throws std::bad_variant_access when the term holds another alternative, so
        // whoever builds a node must set `kind` and `term` to agree.
        const auto& text = std::get<TextTerm>(node.term);
        out += "(text ";
        AppendQuoted(text.pattern, out);
        AppendFlag(text.matchCase, "case", out);
        AppendFlag(text.path, "path", out);
        AppendFlag(text.exact, "exact", out);
        out += ')';
        return;
    }
    case QueryNode::Kind::Regex: {
        const auto& regex = std::get<RegexTerm>(node.term);
        out += "(regex ";
        AppendQuoted(regex.expression, out);
        AppendFlag(regex.matchCase, "case", out);
        AppendFlag(regex.path, "path", out);
        AppendFlag(regex.exact, "exact", out);
        out += ')';
        return;
    }
    case QueryNode::Kind::Extension:
        out += "(ext";
        for (const std::string& extension : std::get<ExtensionTerm>(node.term).extensions) {
            out += ' ';
            AppendQuoted(extension, out);
        }
        out += ')';
        return;
    case QueryNode::Kind::Size: {
        const auto& size = std::get<SizeTerm>(node.term);
        // Both bounds are written even when open: a min of 10 with no upper limit gives (size 10
        // max).
        out += "(size";
        AppendBound(size.min, out);
        AppendBound(size.max, out);
        out += ')';
        return;
    }
    case QueryNode::Kind::Time: {
        const auto& time = std::get<TimeTerm>(node.term);
        // `to` is printed as stored, though that tick itself is outside the range.
        out += "(time";
        AppendBound(time.from, out);
        AppendBound(time.to, out);
        out += ')';
        return;
    }
    case QueryNode::Kind::Parent:
        out += "(parent ";
        AppendQuoted(std::get<ParentTerm>(node.term).folder, out);
        out += ')';
        return;
    case QueryNode::Kind::FileKind:
        out += std::get<KindTerm>(node.term).folders ? "(folder)" : "(file)";
        return;
    }
}

} // namespace

std::string ToString(const QueryNode& node)
{
    std::string out;
    Append(node, out);
    return out;
}
