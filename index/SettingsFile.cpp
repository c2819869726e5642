#include "index/SettingsFile.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The hexadecimal digits at `i` on as one UTF-16 unit (the library keeps the
// last four digits of a longer run), `i` moved past them.
std::uint32_t ReadHexUnit(std::string_view value, std::size_t& i)
{
    std::uint32_t code = 0;
    for (; i < value.size() && HexDigit(value[i]) >= 0; ++i)
        code = ((code << 4) + static_cast<std::uint32_t>(HexDigit(value[i]))) & 0xFFFF;
    return code;
}

void AppendUtf8(std::string& text, std::uint32_t code)
{
    if (code >= 0xD800 && code <= 0xDFFF)
        code = 0xFFFD; // half of a pair, which no UTF-8 can hold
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
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    std::size_t i = 0;
    const auto skipSpaces = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
    };
    skipSpaces();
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
            if (!simple && escaped == 'x' && i < value.size() && HexDigit(value[i]) >= 0) {
                std::uint32_t code = ReadHexUnit(value, i);
                // A character beyond the first 65,536 comes as the two halves
                // of its UTF-16 pair, each escaped.
                if (code >= 0xD800 && code <= 0xDBFF && value.substr(i, 2) == "\\x" && i + 2 < value.size() &&
                    HexDigit(value[i + 2]) >= 0) {
                    std::size_t next = i + 2;
                    const std::uint32_t low = ReadHexUnit(value, next);
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        i = next;
                    }
                }
                AppendUtf8(text, code);
            } else if (!simple && OctalDigit(escaped) >= 0) {
                std::uint32_t code = static_cast<std::uint32_t>(OctalDigit(escaped));
                for (; i < value.size() && OctalDigit(value[i]) >= 0; ++i)
                    code = (code << 3) + static_cast<std::uint32_t>(OctalDigit(value[i]));
                AppendUtf8(text, code & 0xFFFF);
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
            std::size_t end = i + 1;
            while (end < value.size() && value[end] != '\\' && value[end] != '"' && value[end] != ',')
                ++end;
            text.append(value.substr(i, end - i));
            i = end;
        }
    }
    if (!quoted)
        ChopTrailingSpaces(text, chopLimit);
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

namespace {

// The next character of `text` at `i` as a code point, `i` moved past it;
// a byte that begins no UTF-8 character is given as -1 - byte.
std::int32_t NextCharacter(std::string_view text, std::size_t& i)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead < 0x80)
        length = 1, code = lead;
    else if ((lead & 0xE0) == 0xC0)
        length = 2, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, code = lead & 0x07;
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k) {
        whole = (byte(i + k) & 0xC0) == 0x80;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, halves of UTF-16 pairs and codes past the last are no characters.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!whole || code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++i;
        return -1 - static_cast<std::int32_t>(lead);
    }
    i += length;
    return static_cast<std::int32_t>(code);
}

void AppendHex(std::string& out, std::uint32_t code, int digits, bool upper)
{
    const char* const letters = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    do {
        hex.insert(hex.begin(), letters[code & 0xF]);
        code >>= 4;
    } while (code != 0);
    if (hex.size() < static_cast<std::size_t>(digits))
        hex.insert(0, static_cast<std::size_t>(digits) - hex.size(), '0');
    out += hex;
}

bool IsAsciiHexDigit(std::int32_t c) { return c >= 0 && c < 0x80 && HexDigit(static_cast<char>(c)) >= 0; }

// A key or section name as written: letters, digits, '_', '-' and '.' as
// they are, '/' as '\', any other character as "%XX" or, beyond the first
// 256, each UTF-16 unit as "%UXXXX".
void AppendKey(std::string& out, std::string_view key)
{
    for (std::size_t i = 0; i < key.size();) {
        const std::int32_t c = NextCharacter(key, i);
        const auto code = static_cast<std::uint32_t>(c < 0 ? -1 - c : c);
        if (c == '/') {
            out += '\\';
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.') {
            out += static_cast<char>(c);
        } else if (code <= 0xFF) {
            out += '%';
            AppendHex(out, code, 2, true);
        } else if (code <= 0xFFFF) {
            out += "%U";
            AppendHex(out, code, 4, true);
        } else {
            for (const std::uint32_t unit : {0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)}) {
                out += "%U";
                AppendHex(out, unit, 4, true);
            }
        }
    }
}

// One text as written: control characters, quotes and backslashes escaped,
// and the whole in double quotes when it holds a ';', ',' or '=' or begins
// or ends with a space. The library's binary forms keep every character
// below 256 a byte of their own, escaped from 0x7F on.
void AppendText(std::string& out, std::string_view text)
{
    const bool binary = text.starts_with("@ByteArray(") || text.starts_with("@Variant(") ||
                        text.starts_with("@DateTime(");
    const std::size_t start = out.size();
    bool needsQuotes = false;
    // After "\x41" or "\0", a hexadecimal digit would be read as part of the escape.
    bool escapeDigit = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const std::int32_t c = NextCharacter(text, i);
        if (c == ';' || c == ',' || c == '=')
            needsQuotes = true;
        if (escapeDigit && IsAsciiHexDigit(c)) {
            out += "\\x";
            AppendHex(out, static_cast<std::uint32_t>(c), 1, false);
            continue;
        }
        escapeDigit = false;
        static constexpr std::pair<char, const char*> kEscapes[] = {{'\a', "\\a"}, {'\b', "\\b"}, {'\f', "\\f"},
                                                                    {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"},
                                                                    {'\v', "\\v"}, {'"', "\\\""}, {'\\', "\\\\"}};
        const auto escape = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                         [&](const auto& pair) { return c == pair.first; });
        if (c == 0) {
            out += "\\0";
            escapeDigit = true;
        } else if (escape != std::end(kEscapes)) {
            out += escape->second;
        } else if ((c >= 0 && c <= 0x1F) || (binary && c >= 0x7F)) {
            out += "\\x";
            AppendHex(out, static_cast<std::uint32_t>(c), 1, false);
            escapeDigit = true;
        } else if (binary && c >= 0 && c <= 0xFF) {
            out += static_cast<char>(c);
        } else {
            // A character, or a byte of a name that is no UTF-8, as it is.
            out.append(text.substr(at, i - at));
        }
    }
    if (needsQuotes || (out.size() > start && (out[start] == ' ' || out.back() == ' '))) {
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), '"');
        out += '"';
    }
}

// A text as the library stores one: "@@" for a leading "@", so that it is not
// taken for a value of another type, and "@String(…)" around one that holds
// a NUL, which would otherwise end it.
void AppendStoredText(std::string& out, std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        AppendText(out, "@String(" + std::string(text) + ")");
    else if (text.starts_with('@'))
        AppendText(out, "@" + std::string(text));
    else
        AppendText(out, text);
}

void AppendValue(std::string& out, const SettingsFile::Value& value)
{
    using Kind = SettingsFile::Value::Kind;
    switch (value.kind) {
    case Kind::Text:
        AppendStoredText(out, value.text);
        return;
    case Kind::List:
        if (value.items.empty())
            out += "@Invalid()";
        for (std::size_t i = 0; i < value.items.size(); ++i) {
            if (i != 0)
                out += ", ";
            AppendStoredText(out, value.items[i]);
        }
        return;
    case Kind::Empty:
        out += "@Invalid()";
        return;
    case Kind::Other:
        if (!value.written.empty())
            out += value.written;
        else
            AppendText(out, value.text);
        return;
    }
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Makes `folder` and any missing folders above it, with the modes the
// user's umask gives (the settings folder is the desktop's, not ours).
bool MakeFolders(const std::string& folder)
{
    if (mkdir(folder.c_str(), 0777) == 0)
        return true;
    if (errno == EEXIST)
        return true;
    if (errno != ENOENT || folder == "/" || folder == ".")
        return false;
    return MakeFolders(FolderOf(folder)) && (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST);
}

// The process's umask, read without setting it (umask(2) would change it for
// every thread a moment); when the kernel does not tell, a new file is the
// user's alone.
mode_t CurrentUmask()
{
    const UniqueFd fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    const ssize_t got = fd.IsOpen() ? read(fd.Get(), buffer, sizeof buffer - 1) : -1;
    if (got > 0) {
        buffer[got] = '\0';
        if (const char* line = std::strstr(buffer, "\nUmask:"))
            return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8)) & 0777;
    }
    return 0077;
}

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Reads the file at `path` whole into `content`: 0, or the errno of the failure.
int ReadWhole(const std::string& path, std::string& content)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return errno;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.Get(), buffer, sizeof buffer);
        if (got > 0)
            content.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            return 0;
        else if (errno != EINTR)
            return errno;
    }
}

} // namespace

SettingsFile::Value SettingsFile::Value::OfText(std::string text)
{
    Value value;
    value.text = std::move(text);
    return value;
}

SettingsFile::Value SettingsFile::Value::OfFlag(bool flag) { return OfText(flag ? "true" : "false"); }

SettingsFile::Value SettingsFile::Value::OfNumber(long long number) { return OfText(std::to_string(number)); }

SettingsFile::Value SettingsFile::Value::OfList(std::vector<std::string> items)
{
    Value value;
    value.kind = Kind::List;
    value.items = std::move(items);
    return value;
}

SettingsFile::Value SettingsFile::Value::OfOther(std::string text)
{
    Value value;
    value.kind = Kind::Other;
    value.text = std::move(text);
    return value;
}

void SettingsFile::Set(std::string_view key, Value value)
{
    const auto found = m_values.find(key);
    if (found != m_values.end())
        found->second = std::move(value);
    else
        m_values.emplace(std::string(key), std::move(value));
}

std::string SettingsFile::Place(std::string_view key)
{
    const std::size_t slash = key.find('/');
    const std::string_view section = slash == std::string_view::npos ? "General" : key.substr(0, slash);
    std::string place = "[";
    place.append(section).append("] ").append(slash == std::string_view::npos ? key : key.substr(slash + 1));
    return place;
}

std::string SettingsFile::Format() const
{
    // By section, then key: [General] (the keys without one) sorts first.
    std::map<std::string_view, std::map<std::string_view, const Value*>> sections;
    for (const auto& [key, value] : m_values) {
        const std::size_t slash = key.find('/');
        const std::string_view whole(key);
        if (slash == std::string::npos)
            sections[{}][whole] = &value;
        else
            sections[whole.substr(0, slash)][whole.substr(slash + 1)] = &value;
    }
    std::string out;
    for (const auto& [section, keys] : sections) {
        if (!out.empty())
            out += '\n';
        std::string name;
        AppendKey(name, section);
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // A section of its own called General is told from the top level's.
        out += name.empty() ? "[General]" : lower == "general" ? "[%General]" : "[" + name + "]";
        out += '\n';
        for (const auto& [key, value] : keys) {
            AppendKey(out, key);
            out += '=';
            AppendValue(out, *value);
            out += '\n';
        }
    }
    return out;
}

Status SettingsFile::Write(const std::string& path) const
{
    // A link is how a person keeps their settings elsewhere: what it leads to
    // is replaced, and the link stays.
    std::string target = path;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    const std::string folder = FolderOf(target);
    if (!MakeFolders(folder))
        return Error::FromErrno(errno, "Cannot write the settings file " + path);
    std::string temporary = target + ".XXXXXX";
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsOpen())
        return Error::FromErrno(errno, "Cannot write the settings file " + path);
    // The file keeps its mode; a new one gets what the umask leaves of 0666.
    struct stat existing;
    mode_t mode;
    if (stat(target.c_str(), &existing) == 0) {
        mode = existing.st_mode & 07777;
    } else {
        mode = 0666 & ~CurrentUmask();
    }
    if (fchmod(fd.Get(), mode) != 0 || !WriteAll(fd.Get(), Format()) || fsync(fd.Get()) != 0 ||
        rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return Error::FromErrno(error, "Cannot write the settings file " + path);
    }
    return {};
}

Result<SettingsFile> SettingsFile::Read(const std::string& path)
{
    std::string content;
    if (const int error = ReadWhole(path, content))
        return Error::FromErrno(error, "Cannot read " + path);
    return Parse(content);
}

Result<SettingsFile> SettingsFile::ReadForChange(const std::string& path)
{
    std::string content;
    const int error = ReadWhole(path, content);
    // Below a file that is no folder there is no file either; writing says so.
    if (error == ENOENT || error == ENOTDIR)
        return SettingsFile();
    if (error)
        return Error::FromErrno(error, "Cannot write the settings file " + path + " without reading it");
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
    while (!key.empty() && IsSpace(key.back()))
        key.remove_suffix(1);
    Value value;
    const std::string_view written = line.substr(equals + 1);
    if (UnescapeValue(written, value.text, value.items)) {
        value.kind = Value::Kind::List;
        for (std::string& item : value.items)
            if (KindOf(item) != Value::Kind::Text)
                value.kind = Value::Kind::Other;
    } else {
        value.kind = KindOf(value.text);
    }
    if (value.kind == Value::Kind::Other) {
        const std::size_t first = written.find_first_not_of(" \t");
        const std::size_t last = written.find_last_not_of(" \t");
        if (first != std::string_view::npos)
            value.written = written.substr(first, last + 1 - first);
    }
    m_values[section + UnescapeKey(key)] = std::move(value);
}

const SettingsFile::Value* SettingsFile::Find(std::string_view key) const
{
    // Letter case counts here. The pointer leads into the map and must not outlive it.
    const auto found = m_values.find(key);
    return found == m_values.end() ? nullptr : &found->second;
}
