// lumidex_on_tree TREE [OPTION...] — Lumidex itself, the very application
// object and window, with one difference: its indexing runs walk TREE instead
// of the computer's drives, and its first index check comes after one second.
// The options are the program's own. The desktop tests run it; the program
// people run has no such setting.

#include "app/Application.h"

#include "platform/DriveList.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumidex_on_tree TREE [OPTION...]\n");
        return 2;
    }
    const std::string tree = argv[1];
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + 2, argv + argc);
    arguments.push_back(nullptr);
    IndexSchedule::Intervals intervals;
    intervals.firstCheck = std::chrono::seconds(1);
    return RunApplication(static_cast<int>(arguments.size()) - 1, arguments.data(),
                          [tree] { return FixedRootList({tree}); }, IndexSchedule(&IndexSchedule::Now, intervals));
}
