#pragma once

#include "platform/Result.h"

#include <string>
#include <vector>

// Indexes `roots` in one run, as lumidex-cli index does, and puts the new
// index in place at `database` (its scratch file beside it). The benches'
// one way of making the index they then measure.
Status IndexRootsInto(const std::vector<std::string>& roots, const std::string& database);
