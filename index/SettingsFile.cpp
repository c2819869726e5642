/*
 * Turns the text of an INI file into a map from full key to value. Read loads the whole file for
 * Parse, which cuts it into logical lines, and ReadLine takes each as a heading, a setting or a
 * bad line. The section prefix, empty or ending in '/', lives in Parse and is passed by reference,
 * so a heading governs the settings after it. Values go through UnescapeValue and then KindOf,
 * which needs quotes and escapes already resolved.
 */
#include "index/SettingsFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <unistd.h>

#include "platform/UniqueFd.h"

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int OctalDigit(char c) { return c >= '0' && c <= '7' ? c - '0' : -1; }

// The size of `code` picks the length: the first byte holds the top bits under a length mark,
// later ones six bits each under 0x80. So 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code < 0x80) {
        text += static_cast<char>(code);
    } else if (code < 0x800) {
        text += static_cast<char>(0xC0 | (code >> 6));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        text += static_cast<char>(0xE0 | (code >> 12));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        code = code > 0x10FFFF ? 0xFFFD : code;
        text += static_cast<char>(0xF0 | (code >> 18));
        text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// A key as written: "%XX" and "%UXXXX" stand for a character, a backslash
// for the '/' between groups.
std::string UnescapeKey(std::string_view key)
{
    std::string result;
    for (std::size_t i = 0; i < key.size();) {
        if (key[i] == '\\') {
            result += '/';
            ++i;
            continue;
        }
        // `first` is where the digits begin: 2 for "%U00E9", with four to read, and 1 for "%20",
        // with two. If too few characters are left or one is no digit, the '%' is kept as plain
        // text.
        const std::size_t digits = i + 1 < key.size() && key[i + 1] == 'U' ? 4 : 2;
        const std::size_t first = i + 1 + (digits == 4 ? 1 : 0);
        std::uint32_t code = 0;
        bool escape = key[i] == '%' && first + digits <= key.size();
        for (std::size_t d = 0; escape && d < digits; ++d) {
            const int digit = HexDigit(key[first + d]);
            escape = digit >= 0;
            code = code * 16 + static_cast<std::uint32_t>(digit);
        }
        if (!escape) {
            result += key[i++];
            continue;
        }
        AppendUtf8(result, code);
        i = first + digits;
    }
    return result;
}

// Drops the spaces and tabs at the end of `text` from `limit` on: what an
// escape or quotes made stays.
void ChopTrailingSpaces(std::string& text, std::size_t limit)
{
    while (text.size() > limit && (text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
}

// A value: a text, or texts apart (true); quotes keep spaces and commas,
// backslashes escape.
bool UnescapeValue(std::string_view value, std::string& text, std::vector<std::string>& items)
{
    // `text` gathers the item being read and is the result when no comma outside quotes turns up.
    // Otherwise `items` holds everything, the last item included, and `text` has been moved from.
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    skipSpaces();
    // What lies before `chopLimit` is out of reach of the trimming, because an escape or a closing
    // quote came after it. For `one \x20  ` the limit is 5, so just the two spaces after the
    // escape go.
    std::size_t chopLimit = text.size();
    while (i < value.size()) {
        const char c = value[i];
        if (c == '\\') {
            if (++i >= value.size())
                break;
            const char escaped = value[i++];
            static constexpr std::pair<char, char> kEscapes[] = {{'a', '\a'}, {'b', '\b'},  {'f', '\f'},
                                                                 {'n', '\n'}, {'r', '\r'},  {'t', '\t'},
                                                                 {'v', '\v'}, {'"', '"'},   {'?', '?'},
                                                                 {'\'', '\''}, {'\\', '\\'}};
            bool simple = false;
            for (const auto& [letter, meaning] : kEscapes)
                if (escaped == letter) {
                    text += meaning;
                    simple = true;
                    break;
                }
            // The digits have no maximum count: `\x41B` is the one character 0x41B, not "A" and
            // "B". An unknown letter, or an `x` with no digit after it, adds nothing.
            if (!simple && escaped == 'x' && i < value.size() && HexDigit(value[i]) >= 0) {
                std::uint32_t code = 0;
                for (; i < value.size() && HexDigit(value[i]) >= 0; ++i)
                    code = (code << 4) + static_cast<std::uint32_t>(HexDigit(value[i]));
                AppendUtf8(text, code);
            } else if (!simple && OctalDigit(escaped) >= 0) {
                std::uint32_t code = static_cast<std::uint32_t>(OctalDigit(escaped));
                for (; i < value.size() && OctalDigit(value[i]) >= 0; ++i)
                    code = (code << 3) + static_cast<std::uint32_t>(OctalDigit(value[i]));
                AppendUtf8(text, code);
            } else if (!simple && (escaped == '\n' || escaped == '\r')) {
                // A line continued: \n, \r, \r\n and \n\r end a line.
                if (i < value.size() && (value[i] == '\n' || value[i] == '\r') && value[i] != escaped)
                    ++i;
            }
            chopLimit = text.size();
        } else if (c == '"') {
            ++i;
            quoted = true;
            inQuotes = !inQuotes;
            if (!inQuotes) {
                skipSpaces();
                chopLimit = text.size();
            }
        } else if (c == ',' && !inQuotes) {
            // An item with quotes in it is not trimmed, so `"a "` keeps its space.
            if (!quoted)
                ChopTrailingSpaces(text, chopLimit);
            isList = true;
            items.push_back(std::move(text));
            text.clear();
            quoted = false;
            ++i;
            skipSpaces();
            chopLimit = 0;
        } else {
            // The run takes the current character whatever it is, so a comma inside quotes counts
            // as text and `i` moves on: `"a,b"` goes in as "a" and then ",b".
            std::size_t end = i + 1;
            while (end < value.size() && value[end] != '\\' && value[end] != '"' && value[end] != ',')
                ++end;
            text.append(value.substr(i, end - i));
            i = end;
        }
    }
    if (!quoted)
        ChopTrailingSpaces(text, chopLimit);
    // No comma follows the last item, so it is added here; `x,` gives "x" and an empty text.
    if (isList)
        items.push_back(std::move(text));
    return isList;
}

// What a text stands for: "@@…" a text beginning with "@", "@String(…)" a
// text, "@Invalid()" nothing, "@ByteArray(…)", "@Size(…)" and the library's
// other types a value of that type; any other text itself.
SettingsFile::Value::Kind KindOf(std::string& text)
{
    using Kind = SettingsFile::Value::Kind;
    if (!text.starts_with('@'))
        return Kind::Text;
    if (text.ends_with(')')) {
        if (text == "@Invalid()")
            return Kind::Empty;
        if (text.starts_with("@String(")) {
            text = text.substr(8, text.size() - 9);
            return Kind::Text;
        }
        for (const char* type : {"@ByteArray(", "@Variant(", "@DateTime(", "@Rect(", "@Size(", "@Point("})
            if (text.starts_with(type))
                return Kind::Other;
    }
    // Texts ending in ")" come here too when no type fits: "@@f(x)" becomes "@f(x)".
    if (text.starts_with("@@"))
        text.erase(0, 1);
    return Kind::Text;
}

} // namespace

Result<SettingsFile> SettingsFile::Read(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return Error::FromErrno(errno, "Cannot read " + path);
    std::string content;
    char buffer[65536];
    for (;;) {
        // A read may bring less than the whole file, so only a return of 0 marks the end; one
        // broken off by a signal is tried again.
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            break;
        else if (errno != EINTR)
            return Error::FromErrno(errno, "Cannot read " + path);
    }
    return Parse(content);
}

SettingsFile SettingsFile::Parse(std::string_view data)
{
    SettingsFile file;
    // A byte order mark would otherwise stand before the first '[' and keep that line from being
    // seen as a heading.
    if (data.starts_with("\xEF\xBB\xBF"))
        data.remove_prefix(3);
    std::string section;
    // The number of the line at a position, counted as the reading goes.
    std::size_t counted = 0;
    int number = 1;
    // Counting resumes where the last call stopped, which keeps the reading linear but means that
    // positions must not go backwards.
    const auto lineAt = [&](std::size_t position) {
        for (; counted < position; ++counted)
            number += data[counted] == '\n';
        return number;
    };
    std::size_t at = 0;
    for (;;) {
        std::size_t start = at;
        while (start < data.size() && IsSpace(data[start]))
            ++start;
        // One line: up to a line end outside quotes, or up to a ';' outside
        // quotes after something, which begins a comment; a ';' first makes
        // the whole line one.
        bool inQuotes = false;
        std::size_t i = start;
        while (i < data.size()) {
            const char c = data[i++];
            // The line end is left for the next round's skipping of spaces. Inside quotes it
            // belongs to the value, so an unclosed quote draws in the lines after it.
            if ((c == '\n' || c == '\r') && !inQuotes) {
                --i;
                break;
            }
            // The escaped character is stepped over, so `\"` does not switch the quotes and a
            // backslash at a line end joins the next line.
            if (c == '\\' && i < data.size()) {
                const char next = data[i++];
                if (i < data.size() && ((next == '\n' && data[i] == '\r') || (next == '\r' && data[i] == '\n')))
                    ++i;
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';' && i == start + 1) {
                while (i < data.size() && data[i] != '\n' && data[i] != '\r')
                    ++i;
                while (i < data.size() && IsSpace(data[i]))
                    ++i;
                start = i;
            } else if (c == ';' && !inQuotes) {
                // The next round starts on the ';' and skips the comment: `a=1 ; note` yields the
                // line `a=1 `.
                --i;
                break;
            }
        }
        if (i <= start)
            break;
        file.ReadLine(data.substr(start, i - start), lineAt(start), section);
        at = i;
    }
    return file;
}

void SettingsFile::ReadLine(std::string_view line, int number, std::string& section)
{
    if (line.starts_with('[')) {
        const std::size_t close = line.find(']');
        // Without a ']' the line is noted as bad but still opens a section, named by the rest of
        // the line.
        if (close == std::string_view::npos)
            m_badLines.push_back(number);
        std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
        while (!name.empty() && IsSpace(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && IsSpace(name.back()))
            name.remove_suffix(1);
        std::string lower(name);
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // [General] means no prefix, while [%General] is a section really called General, its
        // letter case kept. Under [View], `Zoom=2` is stored as "View/Zoom".
        if (lower == "general")
            section.clear();
        else
            section = (lower == "%general" ? std::string(name.substr(1)) : UnescapeKey(name)) + "/";
        return;
    }
    // The first '=' outside quotes.
    std::size_t equals = std::string_view::npos;
    bool inQuotes = false;
    for (std::size_t i = 0; i < line.size() && equals == std::string_view::npos; ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == '"')
            inQuotes = !inQuotes;
        else if (line[i] == '=' && !inQuotes)
            equals = i;
    }
    if (equals == std::string_view::npos) {
        if (!line.starts_with(';'))
            m_badLines.push_back(number);
        return;
    }
    std::string_view key = line.substr(0, equals);
    // The front needs no trimming, since Parse begins a line at its first non-space character.
    // Trimming before the unescaping lets a final %20 stay.
    while (!key.empty() && IsSpace(key.back()))
        key.remove_suffix(1);
    Value value;
    if (UnescapeValue(line.substr(equals + 1), value.text, value.items)) {
        value.kind = Value::Kind::List;
        // The loop does not stop at the first item that is no text, because KindOf also rewrites
        // items in place. One such item makes the whole list Other.
        for (std::string& item : value.items)
            if (KindOf(item) != Value::Kind::Text)
                value.kind = Value::Kind::Other;
    } else {
        value.kind = KindOf(value.text);
    }
    // A key that comes twice keeps its last value.
    m_values[section + UnescapeKey(key)] = std::move(value);
}

const SettingsFile::Value* SettingsFile::Find(std::string_view key) const
{
    // Letter case counts here. The pointer leads into the map and must not outlive it.
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : &found->second;
}
