#pragma once

#include <QString>

#include <string_view>

// A name or path of the index (its own bytes) as text to show on the desktop:
// every byte that is not part of valid UTF-8, and every control character (a
// newline, an escape), shows as U+FFFD, so that what is shown is one line of
// text and valid UTF-8, as D-Bus requires. Only for showing: the file itself
// is always reached by its bytes.
QString DisplayText(std::string_view bytes);
