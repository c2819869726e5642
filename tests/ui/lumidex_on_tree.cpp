// lumidex_on_tree TREE — Lumidex itself, the very application object and
// window, with one difference: its indexing runs walk TREE instead of the
// computer's drives, and its first index check comes after one second. The
// desktop test runs it; the program people run has no such setting.

#include "app/Application.h"

#include "platform/DriveList.h"

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumidex_on_tree TREE\n");
        return 2;
    }
    const std::string tree = argv[1];
    IndexSchedule::Intervals intervals;
    intervals.firstCheck = std::chrono::seconds(1);
    return RunApplication(1, argv, [tree] { return FixedRootList({tree}); },
                          IndexSchedule(&IndexSchedule::Now, intervals));
}
