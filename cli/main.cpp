/*
 * Turns the command line into one action and its exit status: a parse error or an absent command
 * is reported and ends with 2, the help and version texts go through PrintText, and indexing and
 * searching return whatever their own runners return.
 */
#include "cli/CommandLine.h"
#include "cli/Diagnostics.h"
#include "cli/IndexCommand.h"
#include "cli/OutputBuffer.h"
#include "cli/SearchCommand.h"
#include "cli/Usage.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 2;

int PrintText(const std::string& text)
{
    OutputBuffer out(STDOUT_FILENO);
    out.Append(text);
    // The status hangs on this flush: text that could not be written ends with 1, not 0.
    if (out.Flush())
        return 0;
    PrintError(std::string("write error: ") + std::strerror(out.Error()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const CommandLine line = ParseCommandLine(argc, argv);
    if (!line.error.empty()) {
        PrintUsageError(line.error);
        return kExitUsage;
    }
    switch (line.command) {
    case CommandLine::Command::Help: return PrintText(HelpText());
    case CommandLine::Command::Version: return PrintText(VersionText());
    case CommandLine::Command::Index: return RunIndex(line);
    case CommandLine::Command::Search: return RunSearch(line);
    case CommandLine::Command::None: break;
    }
    PrintUsageError("missing command");
    return kExitUsage;
}
