#pragma once

#include <string>

// The --help text, in the manner of the GNU tools.
std::string HelpText();

// The --version text: program, package and the version set in the build.
std::string VersionText();
