#pragma once

#include <string_view>

// The program's name in its messages, as the GNU tools put theirs.
inline constexpr std::string_view kProgramName = "lumidex-cli";

// "lumidex-cli: MESSAGE" on standard error; on a terminal with any control
// characters of file names in it escaped.
void PrintError(std::string_view message);

// A usage mistake: the message and a pointer to --help.
void PrintUsageError(std::string_view message);
