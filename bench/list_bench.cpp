// The window with a million results: from Enter in an empty search box to
// the list's first paint, how soon a key typed with Enter shows, scrolling,
// what a result costs a row, and what the process holds after start-up
// against the size of the index's search image.
//
//   build/bench/list_bench [ROWS]      (default 1000000; offscreen unless a
//                                       platform is chosen)
//
// The index is written directly (no tree is walked) into a temporary data
// folder with its search image beside it, and removed at the end.

#include "indexer/FileType.h"
#include "store/IndexDatabase.h"
#include "ui/CustomListCtrl.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <sys/stat.h>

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

// An index shaped like a home folder's: a folder for every ten files or so,
// nested a few deep, files with the usual extensions.
bool WriteIndex(const std::string& path, std::size_t rows)
{
    static const char* const kExtensions[] = {"txt", "pdf", "png", "jpg", "ogg", "zip", "tar.gz", "c", "h", "cpp"};
    IndexDatabase db;
    if (!db.Open(path))
        return false;
    db.UseScratchSettings();
    db.Execute("BEGIN TRANSACTION");
    std::int64_t root = db.InsertRow(0, "/", 0, FILETYPE_FOLDER, nullptr);
    std::int64_t home = db.InsertRow(root, "/home", 0, FILETYPE_FOLDER, nullptr);
    std::string homePath = "/home";
    std::int64_t folder = home;
    std::string folderPath = homePath;
    for (std::size_t row = 2; row < rows; ++row) {
        if (row % 11 == 0) {
            // Every fifth folder starts again near the top; the others go a
            // level deeper.
            const std::string& base = row % 55 == 0 ? homePath : folderPath;
            const std::int64_t parent = row % 55 == 0 ? home : folder;
            folderPath = base + "/dir " + std::to_string(row / 11);
            folder = db.InsertRow(parent, folderPath, 0, FILETYPE_FOLDER, nullptr);
            continue;
        }
        const std::string name = "file_" + std::to_string(row) + "." + kExtensions[row % 10];
        const std::uint64_t mdate = 133000000000000000ULL + row;
        if (db.InsertRow(folder, name, static_cast<std::int64_t>(row * 37 % 10000000), FILETYPE_OTHER, &mdate) < 0)
            return false;
    }
    return db.Execute("COMMIT") && db.Close();
}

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
    const std::size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;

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
    const std::string folder = data + "/Lumidex";
    mkdir(folder.c_str(), 0700);
    const std::string index = folder + "/Lumidex.db";

    QElapsedTimer timer;
    timer.start();
    if (!WriteIndex(index, rows)) {
        std::fprintf(stderr, "list_bench: cannot write the index %s\n", index.c_str());
        return 1;
    }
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
    QTest::qWait(200); // let start-up settle
    const long startedKiB = StatusKiB("VmRSS");

    CCustomListCtrl* list = window.List();
    window.SearchBox()->setFocus();
    window.SearchBox()->clear();
    // The first search, then the best of a few.
    double firstSearchMs = 0;
    double bestSearchMs = 1e9;
    for (int run = 0; run < 5; ++run) {
        PaintWatch paint(list->viewport());
        timer.restart();
        QTest::keyClick(window.SearchBox(), Qt::Key_Return);
        paint.Wait();
        const double ms = Ms(timer);
        if (run == 0)
            firstSearchMs = ms;
        bestSearchMs = std::min(bestSearchMs, ms);
    }
    const std::size_t shown = static_cast<std::size_t>(list->model()->rowCount());
    const long searchedKiB = StatusKiB("VmRSS");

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

    std::printf("the window over %zu rows (%s)\n", rows, qPrintable(QGuiApplication::platformName()));
    std::printf("  writing the index (not the window's cost)        %8.1f ms\n", writeMs);
    std::printf("  index file                                       %8.1f MiB\n", indexMiB);
    std::printf("  start-up to the window shown                     %8.1f ms\n", startMs);
    std::printf("  Enter, empty text, to the list's first paint     %8.1f ms (first), %.1f ms (best of 5)\n",
                firstSearchMs, bestSearchMs);
    std::printf("  rows shown                                       %8zu\n", shown);
    std::printf("  a key typed with Enter shows after               %8.1f ms\n", keyMs);
    std::printf("  scroll to the middle + paint                     %8.1f ms\n", scrollMiddleMs);
    std::printf("  scroll to the end + paint                        %8.1f ms\n", scrollEndMs);
    std::printf("  icons looked up (distinct keys drawn)            %8zu\n", list->IconCache().size());
    std::printf("  memory: before the window                        %8.1f MiB\n", beforeKiB / 1024.0);
    std::printf("  memory: after start-up                           %8.1f MiB\n", startedKiB / 1024.0);
    std::printf("  memory: showing every row                        %8.1f MiB\n", searchedKiB / 1024.0);
    std::printf("  memory: process peak                             %8.1f MiB\n", StatusKiB("VmHWM") / 1024.0);
    return 0;
}
