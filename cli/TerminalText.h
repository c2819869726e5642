#pragma once

#include <string>
#include <string_view>

// Names on a terminal. A file name may hold any byte but '/' and NUL, so a
// name printed raw could move the cursor, clear the screen or retitle the
// window. On a terminal the control characters (C0, DEL, and the C1 range
// U+0080..U+009F in UTF-8) are shown as C-style escapes instead: "\n",
// "\x1b", "\xc2\x9b"; a backslash is doubled, so that a name's own "\n" never
// reads as an escaped line break. Every other byte, valid UTF-8 or not, is
// kept as it is.

// True when `text` holds a byte AppendEscaped would change.
bool HasControlCharacters(std::string_view text);

// Appends `text` to `out` with its control characters and backslashes escaped.
void AppendEscaped(std::string& out, std::string_view text);
