// How the results list copes with a million results: the time to hand the
// list over and draw it the first time, to scroll, and to replace it, and
// what the process holds while it shows them.
//
//   build/bench/list_bench [ROWS]      (default 1000000; offscreen unless a
//                                       platform is chosen)

#include "indexer/FileType.h"
#include "store/SearchImageBuilder.h"
#include "ui/CustomListCtrl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A line of /proc/self/status in kibibytes, 0 when missing.
long StatusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return 0;
}

// Results shaped like a home folder's: a few thousand folders, their files
// sharing one copy of the folder's path, as a search's image holds them.
std::unique_ptr<ResultList> MakeResults(std::size_t rows, int seed)
{
    static const char* const kExtensions[] = {"txt", "pdf", "png", "jpg", "ogg", "zip", "tar.gz", "c", "h", "cpp"};
    SearchImageBuilder builder;
    std::vector<std::uint32_t> found;
    found.reserve(rows);
    std::uint32_t folder = SearchImageBuilder::kNoRow;
    std::int64_t id = 1;
    for (std::size_t row = 0; row < rows; ++row) {
        if (row % 250 == 0) {
            const std::string path =
                "/home/ann/projects/p" + std::to_string(row / 250) + "/src/module" + std::to_string(seed);
            const std::string_view view = path;
            folder = builder.Add(id++, SearchImageBuilder::kNoRow, &view, FILETYPE_FOLDER, 0, 0);
        }
        const std::string name = "file_" + std::to_string(row) + "." + kExtensions[row % 10];
        const std::string_view view = name;
        found.push_back(builder.Add(id++, folder, &view, row % 250 == 0 ? FILETYPE_FOLDER : FILETYPE_OTHER,
                                    static_cast<std::int64_t>(row * 37 % 10000000), 0));
    }
    return std::make_unique<ResultList>(builder.Build(), std::move(found));
}

double Ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;

    CCustomListCtrl list;
    list.resize(800, 600);
    list.SetupList();
    list.show();
    if (!QTest::qWaitForWindowExposed(&list))
        return 1;
    list.repaint();
    const long baseKiB = StatusKiB("VmRSS");

    QElapsedTimer timer;
    timer.start();
    auto results = MakeResults(rows, 1);
    const double buildMs = Ms(timer);
    const long heldKiB = StatusKiB("VmRSS");

    timer.restart();
    list.SetResults(std::move(results));
    const double setMs = Ms(timer);
    list.viewport()->repaint();
    const double firstPaintMs = Ms(timer);

    timer.restart();
    list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum() / 2);
    list.viewport()->repaint();
    const double scrollMiddleMs = Ms(timer);
    timer.restart();
    list.scrollToBottom();
    list.viewport()->repaint();
    const double scrollEndMs = Ms(timer);
    const long shownKiB = StatusKiB("VmRSS");

    auto next = MakeResults(rows, 2);
    timer.restart();
    list.SetResults(std::move(next));
    list.viewport()->repaint();
    const double replaceMs = Ms(timer);

    std::printf("results list benchmark, %zu rows (%s)\n", rows, qPrintable(QGuiApplication::platformName()));
    std::printf("  building the result list (not the list's cost)  %8.1f ms\n", buildMs);
    std::printf("  SetResults                                      %8.1f ms\n", setMs);
    std::printf("  SetResults + first paint                        %8.1f ms\n", firstPaintMs);
    std::printf("  scroll to the middle + paint                    %8.1f ms\n", scrollMiddleMs);
    std::printf("  scroll to the end + paint                       %8.1f ms\n", scrollEndMs);
    std::printf("  replacing with another %zu rows + paint     %8.1f ms\n", rows, replaceMs);
    std::printf("  icons looked up (distinct keys drawn)           %8zu\n", list.IconCache().size());
    std::printf("  memory: window alone                            %8.1f MiB\n", baseKiB / 1024.0);
    std::printf("  memory: + the result list                       %8.1f MiB\n", (heldKiB - baseKiB) / 1024.0);
    std::printf("  memory: + the list showing it                   %8.1f MiB\n", (shownKiB - heldKiB) / 1024.0);
    std::printf("  memory: process peak                            %8.1f MiB\n", StatusKiB("VmHWM") / 1024.0);
    return 0;
}
