// lumidex_on_tree TREE [HOLD_MS] [OPTION...] — Lumidex itself, the very
// application object and window, with one difference: its indexing runs walk
// TREE instead of the computer's drives, and its first index check comes after
// one second. With HOLD_MS, each run is held that long with its scratch file
// made, before its walk, so that a test can act on a run under way. The
// options are the program's own. The desktop and signal tests run it; the
// program people run has no such setting.

#include "app/Application.h"

#include "platform/DriveList.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

class HeldRoots : public DriveList {
public:
    HeldRoots(std::string tree, std::chrono::milliseconds hold) : m_tree(std::move(tree)), m_hold(hold) {}
    Result<std::vector<std::string>> FixedDrives() override
    {
        std::this_thread::sleep_for(m_hold);
        return FixedRootList({m_tree})->FixedDrives();
    }

private:
    std::string m_tree;
    std::chrono::milliseconds m_hold;
};

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumidex_on_tree TREE [HOLD_MS] [OPTION...]\n");
        return 2;
    }
    const std::string tree = argv[1];
    int next = 2;
    std::chrono::milliseconds hold(0);
    if (argc > next && std::isdigit(static_cast<unsigned char>(argv[next][0])))
        hold = std::chrono::milliseconds(std::atoi(argv[next++]));
    std::vector<char*> arguments{argv[0]};
    arguments.insert(arguments.end(), argv + next, argv + argc);
    arguments.push_back(nullptr);
    IndexSchedule::Intervals intervals;
    intervals.firstCheck = std::chrono::seconds(1);
    return RunApplication(static_cast<int>(arguments.size()) - 1, arguments.data(),
                          [tree, hold] { return std::make_unique<HeldRoots>(tree, hold); },
                          IndexSchedule(&IndexSchedule::Now, intervals));
}
