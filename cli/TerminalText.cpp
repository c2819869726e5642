/*
 * Rewrites control characters as visible escapes. One function, ControlLength, decides what counts
 * as a control, and both the check and the rewriting step through the text with it, so they agree
 * on which names change.
 */
#include "cli/TerminalText.h"

namespace {

constexpr unsigned char kUtf8C1Lead = 0xc2; // U+0080..U+009F are C2 80..C2 9F

bool IsC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Length of the sequence starting at `text[i]` that is shown escaped: 1 for
// C0, DEL and the backslash, 2 for a C1 control, 0 for anything else.
std::size_t ControlLength(std::string_view text, std::size_t i)
{
    const auto byte = static_cast<unsigned char>(text[i]);
    if (IsC0OrDelete(byte) || byte == '\\')
        return 1;
    // The second byte decides: C2 9B is a control, while C2 A0, a no-break space, is kept. A C2
    // that ends the text is kept too.
    if (byte == kUtf8C1Lead && i + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (next >= 0x80 && next <= 0x9f)
            return 2;
    }
    return 0;
}

void AppendByteEscape(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case '\\': out += "\\\\"; return;
    default: break;
    }
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    // High half first: 0x1b gives '1' and then 'b', so always two digits.
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

} // namespace

bool HasControlCharacters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ControlLength(text, i) != 0)
            return true;
    return false;
}

void AppendEscaped(std::string& out, std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t length = ControlLength(text, i);
        if (length == 0) {
            out += text[i++];
            continue;
        }
        // A C1 control is escaped byte by byte: C2 9B becomes "\xc2\x9b".
        for (std::size_t k = 0; k < length; ++k)
            AppendByteEscape(out, static_cast<unsigned char>(text[i + k]));
        i += length;
    }
}
