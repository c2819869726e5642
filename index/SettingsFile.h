#pragma once

#include "platform/Result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

// A settings file in the form the window's settings library writes on Linux
// (an INI file): "[Section]" lines, "Key=value" lines below them, keys of
// [General] at the top level; a value is one text or, comma-separated, a
// list of texts, each possibly in double quotes, with backslash escapes
// (\n, \t, \\, \", \xHH, octal) and "@"-prefixed values for other types
// ("@Invalid()" an empty list, "@@" a text that begins with "@"). Read as
// that library reads it, so that the command line obeys the file the window
// writes: a line that is no setting is passed over and noted.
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
        std::string text;               // Text (and the raw value of Other)
        std::vector<std::string> items; // List
    };

    // Reads the file at `path`: NotFound when there is none, the system's
    // reason when it cannot be read.
    static Result<SettingsFile> Read(const std::string& path);
    // Reads settings from `text`, as a file of that content.
    static SettingsFile Parse(std::string_view text);

    // The value of `key` ("Section/Key", or "Key" for [General]), or null.
    const Value* Find(std::string_view key) const;
    // The lines (counted from 1) that are neither a setting, a section nor a
    // comment.
    const std::vector<int>& BadLines() const { return m_badLines; }

private:
    void ReadLine(std::string_view line, int number, std::string& section);

    std::map<std::string, Value, std::less<>> m_values;
    std::vector<int> m_badLines;
};
