// The window with a million results: from Enter in an empty search box to
// the list's first paint, how soon a key typed with Enter shows, scrolling,
// what a result costs a row, and the memory the process holds resident (RSS,
// as top shows it) after start-up and after an empty search, against the
// size of the index's search image.
//
//   build/bench/list_bench [--without-image] [ROWS]
//                                      (default 1000000 rows; offscreen
//                                       unless a platform is chosen)
//
// The benchmark's synthetic index is written directly (no tree is walked)
// into a temporary data folder with its search image beside it, and removed
// at the end. Without
// the image, the window makes it in the background while its first search
// goes through SQL.

#include "SyntheticIndex.h"
#include "index/IndexFiles.h"
#include "ui/CustomListCtrl.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// What the process holds resident now: all of it (RSS), its own memory and
// the pages of the files it maps (the image's among them).
struct Resident {
    long totalKiB = StatusKiB("VmRSS");
    long ownKiB = StatusKiB("RssAnon");
    long filesKiB = StatusKiB("RssFile");
};

double Ms(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Watches a widget for its next paint. The window paints what changed as
// soon as it shows its status text, which may be before the search returns.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintWatch() override { m_widget->removeEventFilter(this); }

    // Runs the event loop until the widget has been painted.
    void Wait()
    {
        while (!m_painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_painted = true;
        return false;
    }

private:
    QWidget* m_widget;
    bool m_painted = false;
};

} // namespace

int main(int argc, char* argv[])
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    bool withImage = true;
    std::size_t rows = 1000000;
    for (int arg = 1; arg < argc; ++arg) {
        if (std::string(argv[arg]) == "--without-image")
            withImage = false;
        else
            rows = std::strtoul(argv[arg], nullptr, 10);
    }

    std::string data = (std::filesystem::temp_directory_path() / "lumidex-list-bench-XXXXXX").string();
    if (!mkdtemp(data.data())) {
        std::perror("list_bench: temporary folder");
        return 1;
    }
    struct Cleanup {
        std::string path;
        ~Cleanup()
        {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } cleanup{data};
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (data + "/config").c_str(), 1); // the window's defaults, not the user's settings
    const std::string folder = data + "/Lumidex";
    mkdir(folder.c_str(), 0700);
    const std::string index = folder + "/Lumidex.db";

    // Written by a child process, so that none of the memory it takes counts
    // against the window's.
    QElapsedTimer timer;
    timer.start();
    const pid_t writer = fork();
    if (writer == 0) {
        // With its search image, as the indexing run writes it beside the index.
        std::string error;
        if (!WriteSyntheticIndex(index, rows, 1, error)) {
            std::fprintf(stderr, "list_bench: cannot write the index: %s\n", error.c_str());
            _exit(1);
        }
        _exit(withImage || unlink(ImagePathOf(index).c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    if (writer < 0 || waitpid(writer, &status, 0) != writer || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    const double writeMs = Ms(timer);
    std::error_code ignored;
    const double indexMiB = static_cast<double>(std::filesystem::file_size(index, ignored)) / (1 << 20);

    QApplication app(argc, argv);
    const long beforeKiB = StatusKiB("VmRSS");
    timer.restart();
    CMainDlg window;
    window.resize(800, 600);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    const double startMs = Ms(timer);
    QTest::qWait(500); // let start-up settle
    const Resident started;

    CCustomListCtrl* list = window.List();
    window.SearchBox()->setFocus();
    window.SearchBox()->clear();
    bool fromImage = false;
    QObject::connect(window.Worker(), &SearchWorker::answered,
                     [&](const SearchAnswer& answer) { fromImage = answer.fromImage; });
    // Enter, then the event loop until the list has painted what it found.
    const auto enterToPaint = [&] {
        PaintWatch paint(list->viewport());
        QElapsedTimer enter;
        enter.start();
        QTest::keyClick(window.SearchBox(), Qt::Key_Return);
        paint.Wait();
        return Ms(enter);
    };
    // The first search, then the best of a few. Without an image the first
    // goes through SQL while the window makes the image, and the others wait
    // for it.
    const double firstSearchMs = enterToPaint();
    const Resident searched;
    const bool firstFromImage = fromImage;
    double imageReadyMs = 0;
    if (!withImage) {
        while (!fromImage) {
            QTest::qWait(20);
            QSignalSpy finished(&window, &CMainDlg::searchFinished);
            window.RunSearch();
            finished.wait(60000);
        }
        imageReadyMs = Ms(timer);
    }
    double bestSearchMs = 1e9;
    for (int run = 0; run < 5; ++run)
        bestSearchMs = std::min(bestSearchMs, enterToPaint());
    const std::size_t shown = static_cast<std::size_t>(list->model()->rowCount());
    const ResultList* results = list->Model()->Results();
    const double bytesPerRow =
        results && results->size() ? static_cast<double>(results->ByteSize()) / results->size() : 0;

    // A key typed right after Enter: how long until the box holds it.
    QKeyEvent* enter = new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QKeyEvent* key = new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
    timer.restart();
    QCoreApplication::postEvent(window.SearchBox(), enter);
    QCoreApplication::postEvent(window.SearchBox(), key);
    while (!window.SearchBox()->text().endsWith('x'))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double keyMs = Ms(timer);

    timer.restart();
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum() / 2);
    list->viewport()->repaint();
    const double scrollMiddleMs = Ms(timer);
    timer.restart();
    list->scrollToBottom();
    list->viewport()->repaint();
    const double scrollEndMs = Ms(timer);

    // Made by now in either case.
    const double imageMiB = static_cast<double>(std::filesystem::file_size(ImagePathOf(index), ignored)) / (1 << 20);
    std::printf("the window over %zu rows (%s)\n", rows, qPrintable(QGuiApplication::platformName()));
    std::printf("  writing the index and its image (not the window) %8.1f ms\n", writeMs);
    std::printf("  index file                                       %8.1f MiB\n", indexMiB);
    std::printf("  its search image                                 %8.1f MiB\n", imageMiB);
    std::printf("  start-up to the window shown                     %8.1f ms\n", startMs);
    std::printf("  Enter, empty text, to the list's first paint     %8.1f ms (first%s), %.1f ms (best of 5)\n",
                firstSearchMs, firstFromImage ? "" : ", through SQL", bestSearchMs);
    if (!withImage)
        std::printf("  the image made in the background, in use after   %8.1f ms from the start\n", imageReadyMs);
    std::printf("  rows shown                                       %8zu (%s)\n", shown,
                fromImage ? "from the image" : "through SQL: no image in use");
    std::printf("  the result list, per row                         %8.2f bytes\n", bytesPerRow);
    std::printf("  a key typed with Enter shows after               %8.1f ms\n", keyMs);
    std::printf("  scroll to the middle + paint                     %8.1f ms\n", scrollMiddleMs);
    std::printf("  scroll to the end + paint                        %8.1f ms\n", scrollEndMs);
    std::printf("  icons looked up (distinct keys drawn)            %8zu\n", list->IconCache().size());
    // The target holds after start-up and after an empty search.
    const auto printResident = [](const char* when, const Resident& resident, const char* target) {
        std::printf("  RSS %-44s %8.1f MiB (%sits own %.1f MiB, files mapped %.1f MiB)\n", when,
                    resident.totalKiB / 1024.0, target, resident.ownKiB / 1024.0, resident.filesKiB / 1024.0);
    };
    std::printf("  RSS before the window                            %8.1f MiB\n", beforeKiB / 1024.0);
    printResident("after start-up", started, "target <= 130 MiB; ");
    printResident(firstFromImage ? "after an empty search" : "after an empty search, through SQL", searched,
                  "target <= 130 MiB; ");
    printResident("showing every row, after 5 searches more", Resident(), "");
    std::printf("  RSS process peak                                 %8.1f MiB\n", StatusKiB("VmHWM") / 1024.0);
    return 0;
}
