#pragma once

#include "cli/CommandLine.h"

#include <string>

// `lumidex-cli search`: the window's search, printed as one full path per
// result. Exit status 0 when something matched, 1 when nothing did, 2 when
// the search could not run.
int RunSearch(const CommandLine& line);
