#pragma once

#include "platform/Result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// The settings file, read and written here alone, in the form the window's
// settings library (QSettings) has always given it on Linux, so that a file
// it wrote reads the same here and one written here reads the same there: an
// INI file, "[Section]" lines, "Key=value" lines below them, keys of
// [General] at the top level; a value is one text or, comma-separated, a
// list of texts, each possibly in double quotes, with backslash escapes
// (\n, \t, \\, \", \xHH, octal) and "@"-prefixed values for other types
// ("@Invalid()" an empty list, "@@" a text that begins with "@"). A line
// that is no setting is passed over and noted.
//
// Written whole, as that library writes it: [General] first, then the
// sections and, within each, the keys in the order of their names; comments
// and lines that were no setting are not kept. A value of another type read
// from a file is written back as the file held it.
//
// A plain value: copy it, share it read-only; not for two threads to change.
class SettingsFile {
public:
    struct Value {
        enum class Kind {
            Text,  // one text
            List,  // texts apart, as a list of more than one is written
            Empty, // "@Invalid()": nothing, as an empty list is written
            Other, // another type ("@ByteArray(…)", "@Size(…)"…), of no use as a text
        };
        Kind kind = Kind::Text;
        std::string text;               // Text (and the value of Other, escapes undone)
        std::vector<std::string> items; // List
        std::string written;            // Other read from a file: the value as the file held it

        static Value OfText(std::string text);
        static Value OfFlag(bool flag); // "true" or "false"
        static Value OfNumber(long long number);
        // A list of any length: none is written as "@Invalid()", one as a text.
        static Value OfList(std::vector<std::string> items);
        // A value of another type in the library's form, "@Size(640 480)".
        static Value OfOther(std::string text);
    };

    // Reads the file at `path`: NotFound when there is none, the system's
    // reason when it cannot be read.
    static Result<SettingsFile> Read(const std::string& path);
    // The file at `path` to be changed and written again: empty when there
    // is none; when it cannot be read, the reason it is not written, so
    // that nothing it holds is lost.
    static Result<SettingsFile> ReadForChange(const std::string& path);
    // Reads settings from `text`, as a file of that content.
    static SettingsFile Parse(std::string_view text);

    // The value of `key` ("Section/Key", or "Key" for [General]), or null.
    const Value* Find(std::string_view key) const;
    // The lines (counted from 1) that are neither a setting, a section nor a
    // comment.
    const std::vector<int>& BadLines() const { return m_badLines; }

    void Set(std::string_view key, Value value);
    // Where `key` is, for a person: "[Index] Folders", "[General] HotKey".
    static std::string Place(std::string_view key);
    // The file's text with every setting, as it is written.
    std::string Format() const;
    // Puts Format() in place at `path` by rename, so that a reader finds the
    // old file or the whole new one; the folder is made when missing, and a
    // file that is a link to another is written where the link leads.
    Status Write(const std::string& path) const;

private:
    void ReadLine(std::string_view line, int number, std::string& section);

    std::map<std::string, Value, std::less<>> m_values;
    std::vector<int> m_badLines;
};
