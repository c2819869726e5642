#pragma once

#include "cli/CommandLine.h"
#include "store/ResultItem.h"

#include <string>

// `lumidex-cli search`: the window's search, printed as one full path per
// result. Exit status 0 when something matched, 1 when nothing did, 2 when
// the search could not run.
int RunSearch(const CommandLine& line);

// Appends the full path `item` stands for: a folder row's own name (a
// folder's name is its full path), else its folder and its name joined by
// one '/' ("/" and "etc" give "/etc").
void AppendFullPath(std::string& out, const ResultItem& item);
