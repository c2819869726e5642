/*
 * Turns argv into a CommandLine value and puts the first mistake into its error text instead of
 * printing it. A request for help or the version is looked for first; otherwise argv[1] chooses
 * the parser for index or search. Both parsers pull their arguments from one ArgumentReader, and a
 * value taken as a separate word moves the same position on, so it is not seen again as an
 * operand. Operands are collected during the loop and judged only after it, when all options are
 * known.
 */
#include "cli/CommandLine.h"

#include "indexer/FileType.h"

#include <charconv>
#include <optional>
#include <utility>
#include <string_view>

namespace {

using Command = CommandLine::Command;

struct Category {
    std::string_view name;
    int code;
};

// Matched exactly, upper and lower case included. The names are repeated in ParseSearch's error
// message, so a new one must be added there too.
constexpr Category kCategories[] = {
    {"all", 0},
    {"documents", FILETYPE_DOCUMENT},
    {"programs", FILETYPE_PROGRAM},
    {"images", FILETYPE_IMAGE},
    {"music", FILETYPE_MUSIC},
    {"archives", FILETYPE_ARCHIVE},
};

// Walks argv once, handing out options (with their values) and operands.
class ArgumentReader {
public:
    ArgumentReader(int argc, const char* const* argv, int first) : m_argc(argc), m_argv(argv), m_next(first) {}

    // The next argument, false when argv is used up; `isOption` tells
    // whether it is to be read as an option.
    bool Next(std::string_view& arg, bool& isOption)
    {
        // Only the first "--" is swallowed; after it everything is an operand, even another "--".
        // So "search -- -l" looks for the text "-l".
        if (!m_optionsEnded && m_next < m_argc && std::string_view(m_argv[m_next]) == "--") {
            m_optionsEnded = true;
            ++m_next;
        }
        if (m_next >= m_argc)
            return false;
        arg = m_argv[m_next++];
        // A lone "-" and an empty argument are operands.
        isOption = !m_optionsEnded && arg.size() > 1 && arg[0] == '-';
        return true;
    }

    // The value of option `name`: after '=' in `arg`, or the next argument.
    std::optional<std::string> Value(std::string_view arg, std::string_view name)
    {
        // "--db=" gives an empty string, not nullopt, which lets callers tell an empty value from
        // an absent one.
        if (arg.size() > name.size() && arg[name.size()] == '=')
            return std::string(arg.substr(name.size() + 1));
        if (m_next >= m_argc)
            return std::nullopt;
        // Taken whatever it looks like: in "--db --settings" the path is "--settings".
        return std::string(m_argv[m_next++]);
    }

private:
    int m_argc;
    const char* const* m_argv;
    int m_next;
    bool m_optionsEnded = false;
};

// "--db" matches "--db" and "--db=…".
bool IsLongOption(std::string_view arg, std::string_view name)
{
    // The second test keeps "--dbx" from passing as "--db". The sizes are compared first, so the
    // index is in range when it is used.
    return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

std::string Quoted(std::string_view text)
{
    std::string quoted = "'";
    quoted += text;
    quoted += '\'';
    return quoted;
}

std::string UnknownOption(std::string_view arg)
{
    // Only the name is quoted: "--foo=bar" is reported as '--foo', and "-xyz" as 'x'. `arg` must
    // start with a dash, since the second form skips one character.
    if (arg.starts_with("--"))
        return "unrecognized option " + Quoted(arg.substr(0, arg.find('=')));
    return "invalid option -- " + Quoted(arg.substr(1, 1));
}

// The non-empty value of option `name` into `value`; false, with the error
// set, when there is none.
bool TakeValue(ArgumentReader& reader, std::string_view arg, std::string_view name, std::string& value,
               CommandLine& line)
{
    std::optional<std::string> given = reader.Value(arg, name);
    if (!given || given->empty()) {
        line.error = "option " + Quoted(name) + " requires a non-empty argument";
        return false;
    }
    value = std::move(*given);
    return true;
}

// --help or --version anywhere before "--" answers on its own, as in the
// GNU tools; the first one given wins.
Command InformationRequest(int argc, const char* const* argv)
{
    // This looks at the raw arguments, so "--help" counts even where it stands as the value of
    // another option.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--help")
            return Command::Help;
        if (arg == "--version")
            return Command::Version;
    }
    return Command::None;
}

void ParseIndex(ArgumentReader& reader, CommandLine& line)
{
    // Held back because --root may come after them: "index A --root B" is accepted and gives the
    // roots B, A.
    std::vector<std::string> operands;
    std::string_view arg;
    bool isOption = false;
    while (line.error.empty() && reader.Next(arg, isOption)) {
        if (!isOption) {
            operands.emplace_back(arg);
            continue;
        }
        if (IsLongOption(arg, "--root")) {
            std::string root;
            if (TakeValue(reader, arg, "--root", root, line))
                line.roots.push_back(std::move(root));
        } else if (IsLongOption(arg, "--db")) {
            TakeValue(reader, arg, "--db", line.databasePath, line);
        } else if (IsLongOption(arg, "--exclude")) {
            std::string excluded;
            if (TakeValue(reader, arg, "--exclude", excluded, line))
                line.excluded.push_back(std::move(excluded));
        } else if (arg == "--settings") {
            line.useSettings = true;
        } else {
            line.error = UnknownOption(arg);
        }
    }
    if (!line.error.empty())
        return;
    // Further folders may follow --root (--root A B C); without it an
    // operand is a mistake, not a request to index something else.
    if (line.roots.empty() && !operands.empty()) {
        line.error = "extra operand " + Quoted(operands.front());
        return;
    }
    for (std::string& operand : operands) {
        if (operand.empty()) {
            line.error = "empty folder name";
            return;
        }
        line.roots.push_back(std::move(operand));
    }
}

// A count of one or more, in decimal digits alone.
bool ParseLimit(const std::string& text, std::size_t& limit)
{
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "10k" stops before the end, "-1" and "+1" do not parse as unsigned, and a number too large
    // sets the error. `limit` is written only on success, so a bad value leaves it alone.
    if (error != std::errc() || end != text.data() + text.size() || value == 0)
        return false;
    limit = value;
    return true;
}

void ParseSearch(ArgumentReader& reader, CommandLine& line)
{
    std::vector<std::string> operands;
    std::string_view arg;
    bool isOption = false;
    while (line.error.empty() && reader.Next(arg, isOption)) {
        if (!isOption) {
            operands.emplace_back(arg);
            continue;
        }
        if (arg == "-0" || arg == "--null") {
            line.nulSeparated = true;
        } else if (arg == "-l" || arg == "--long") {
            line.longFormat = true;
        } else if (arg == "--reverse") {
            line.reverse = true;
        } else if (IsLongOption(arg, "--sort")) {
            // Read without TakeValue, so "--sort=" reaches the lookup and is reported as an
            // invalid key. The lookup's result is stored and tested in one step, as with
            // --category below.
            const std::optional<std::string> value = reader.Value(arg, "--sort");
            if (!value)
                line.error = "option '--sort' requires an argument";
            else if (!(line.sort = SortColumnOfName(*value)))
                line.error = "invalid sort key " + Quoted(*value) + " (one of: name, folder, size, modified)";
        } else if (IsLongOption(arg, "--category")) {
            const std::optional<std::string> value = reader.Value(arg, "--category");
            if (!value)
                line.error = "option '--category' requires an argument";
            else if ((line.category = CategoryOfName(*value)) < 0)
                line.error = "invalid category " + Quoted(*value) +
                             " (one of: all, documents, programs, images, music, archives)";
        } else if (IsLongOption(arg, "--db")) {
            TakeValue(reader, arg, "--db", line.databasePath, line);
        } else if (arg == "--rank") {
            line.rank = true;
        } else if (IsLongOption(arg, "--limit")) {
            std::string value;
            if (TakeValue(reader, arg, "--limit", value, line) && !ParseLimit(value, line.limit))
                line.error = "invalid limit " + Quoted(value) + " (a whole number from 1)";
        } else {
            line.error = UnknownOption(arg);
        }
    }
    // Checked after the loop, so the order of the two options does not matter.
    if (line.error.empty() && line.rank && line.sort)
        line.error = "options '--rank' and '--sort' cannot be used together";
    if (!line.error.empty())
        return;
    // This asks for an operand, not for text: search "" passes and leaves the query empty.
    if (operands.empty()) {
        line.error = "missing search text";
        return;
    }
    // Several words are one query, as if typed with spaces between them.
    for (const std::string& operand : operands) {
        // The space depends on the text so far, so leading empty operands add none: "" and "foo"
        // give "foo".
        if (!line.text.empty())
            line.text += ' ';
        line.text += operand;
    }
}

} // namespace

std::optional<SortColumn> SortColumnOfName(const std::string& name)
{
    // The keys are also listed in ParseSearch's error message and must be kept in step with it.
    static constexpr std::pair<std::string_view, SortColumn> kKeys[] = {
        {"name", SortColumn::Name}, {"folder", SortColumn::Folder}, {"size", SortColumn::Size},
        {"modified", SortColumn::Modified}};
    for (const auto& [key, column] : kKeys)
        if (key == name)
            return column;
    return std::nullopt;
}

int CategoryOfName(const std::string& name)
{
    for (const Category& category : kCategories)
        if (category.name == name)
            return category.code;
    // Marks an unknown name, so no category may have a negative code.
    return -1;
}

CommandLine ParseCommandLine(int argc, const char* const* argv)
{
    CommandLine line;
    line.command = InformationRequest(argc, argv);
    if (line.command != Command::None)
        return line;

    if (argc < 2) {
        line.error = "missing command";
        return line;
    }
    const std::string_view command = argv[1];
    // Starts after the command word. Options must therefore follow the command: "--db x index"
    // ends below as an unrecognized option.
    ArgumentReader reader(argc, argv, 2);
    if (command == "index") {
        // Set before parsing and left set if that fails, so the command alone does not show that
        // the line was valid; the error text does.
        line.command = Command::Index;
        ParseIndex(reader, line);
    } else if (command == "search") {
        line.command = Command::Search;
        ParseSearch(reader, line);
    } else if (command.starts_with('-')) {
        line.error = UnknownOption(command);
    } else {
        line.error = "unknown command " + Quoted(command);
    }
    return line;
}
