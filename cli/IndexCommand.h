#pragma once

#include "cli/CommandLine.h"

// `lumidex-cli index`: walks every fixed drive (or the --root folders) into a
// new index and puts it in place of the old one (or at --db). Exit status 0
// when the new index is in place, even without its search image (which a
// warning tells); 1 when the run failed, leaving the old index as it was;
// 128 + the signal when it was interrupted.
int RunIndex(const CommandLine& line);
