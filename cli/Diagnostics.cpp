/*
 * Builds each message whole in memory, then sends it straight to standard error with write(2). A
 * usage error is two such texts, the message and then the hint.
 */
#include "cli/Diagnostics.h"

#include "cli/TerminalText.h"

#include <string>
#include <unistd.h>

namespace {

void WriteToStandardError(const std::string& text)
{
    // Best effort: there is nowhere left to report a failing standard error.
    std::size_t done = 0;
    // A write may take only part of the text; the next one resumes at `done`.
    while (done < text.size()) {
        const ssize_t written = write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

} // namespace

void PrintError(std::string_view message)
{
    std::string text(kProgramName);
    text += ": ";
    if (isatty(STDERR_FILENO))
        AppendEscaped(text, message);
    else
        text += message;
    // Added after the escaping, which would turn it into a visible "\n".
    text += '\n';
    WriteToStandardError(text);
}

void PrintUsageError(std::string_view message)
{
    PrintError(message);
    WriteToStandardError("Try '" + std::string(kProgramName) + " --help' for more information.\n");
}
