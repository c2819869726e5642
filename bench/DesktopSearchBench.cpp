// lumidex-bench-desktop: the desktop's search as the shell and KRunner see it,
// over a private session bus, against the lumidex program on a bench index.
//
//   lumidex-bench-desktop --db FILE [--lumidex PROGRAM] [--calls N] [--starts N] [WORD...]
//
// FILE (an index with its search image beside it, such as
// `lumidex-bench-search --synthetic 1000000 --db FILE` writes) is copied into
// a temporary data folder, and a private bus is started whose service folder
// starts PROGRAM (the built lumidex by default) with --hidden, offscreen. Then:
//   start      the time from the shell's first GetInitialResultSet, with no
//              Lumidex running, to its answer (Lumidex started on demand),
//              --starts times (default 3), Lumidex ended in between
//   initial    GetInitialResultSet, N calls (default 100) over the words
//   subsearch  GetSubsearchResultSet narrowing the answer for the word less
//              its last character to the word, N calls
//   match      KRunner's Match, N calls
// each with its p50, p90 and max in milliseconds, over all words and per
// word, once the started Lumidex is at rest (its files beside the index
// unchanged for two seconds). The words default to the bench set. One
// tab-separated record a line.

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const QString kName = QStringLiteral("com.zelsoftware.Lumidex");
const QString kShellPath = QStringLiteral("/com/zelsoftware/Lumidex/SearchProvider");
const QString kShell = QStringLiteral("org.gnome.Shell.SearchProvider2");
const QString kRunnerPath = QStringLiteral("/com/zelsoftware/Lumidex/Runner");
const QString kRunner = QStringLiteral("org.kde.krunner1");
constexpr int kCallTimeoutMs = 30000;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "lumidex-bench-desktop: %s\n", what.c_str());
    std::exit(1);
}

struct Timed {
    QDBusMessage reply;
    double ms;
};

class Bench {
public:
    explicit Bench(QDBusConnection bus) : m_bus(std::move(bus)) {}

    Timed Call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kName, path, interface, method);
        call.setArguments(arguments);
        const Clock::time_point start = Clock::now();
        QDBusMessage reply = m_bus.call(call, QDBus::Block, kCallTimeoutMs);
        const double ms = MillisecondsSince(start);
        if (reply.type() != QDBusMessage::ReplyMessage)
            Fail(method.toStdString() + " failed: " + reply.errorMessage().toStdString());
        return {reply, ms};
    }

    QStringList Initial(const QString& word, double* ms = nullptr)
    {
        const Timed timed = Call(kShellPath, kShell, QStringLiteral("GetInitialResultSet"), {QStringList{word}});
        if (ms)
            *ms = timed.ms;
        return timed.reply.arguments().value(0).toStringList();
    }

    bool Owned() { return m_bus.interface()->isServiceRegistered(kName).value(); }

    // Ends the Lumidex that owns the name, and waits until the name is free.
    void EndLumidex()
    {
        const QDBusReply<uint> pid = m_bus.interface()->servicePid(kName);
        if (!pid.isValid())
            return;
        kill(static_cast<pid_t>(pid.value()), SIGTERM);
        const Clock::time_point start = Clock::now();
        while (Owned()) {
            if (MillisecondsSince(start) > 20000)
                Fail("Lumidex did not end");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    QDBusConnection m_bus;
};

// Waits until no file in `folder` has changed for two seconds (thirty at most).
void WaitForRest(const fs::path& folder)
{
    const auto state = [&] {
        std::vector<std::pair<std::string, fs::file_time_type>> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder))
            files.emplace_back(entry.path().string(), entry.last_write_time());
        std::sort(files.begin(), files.end());
        return files;
    };
    const Clock::time_point start = Clock::now();
    auto last = state();
    Clock::time_point still = Clock::now();
    while (MillisecondsSince(still) < 2000 && MillisecondsSince(start) < 30000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto now = state();
        if (now != last) {
            last = std::move(now);
            still = Clock::now();
        }
    }
}

void Report(const char* what, const std::string& word, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
    std::printf("%s\t%s\t%zu\tp50 %.2f\tp90 %.2f\tmax %.2f\n", what, word.c_str(), ms.size(), at(0.5), at(0.9),
                ms.back());
}

// Runs `call` `calls` times over the words in turn; reports all and per word.
template <class Call>
void Measure(const char* what, const QStringList& words, int calls, Call call)
{
    std::vector<double> all;
    std::map<QString, std::vector<double>> perWord;
    for (int i = 0; i < calls; ++i) {
        const QString& word = words[i % words.size()];
        const double ms = call(word);
        all.push_back(ms);
        perWord[word].push_back(ms);
    }
    Report(what, "all", all);
    for (const QString& word : words)
        Report(what, word.toStdString(), perWord[word]);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::string db;
    std::string lumidex = LUMIDEX_PROGRAM;
    int calls = 100;
    int starts = 3;
    QStringList words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--db" && i + 1 < argc)
            db = argv[++i];
        else if (arg == "--lumidex" && i + 1 < argc)
            lumidex = argv[++i];
        else if (arg == "--calls" && i + 1 < argc)
            calls = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--starts" && i + 1 < argc)
            starts = std::max(1, std::atoi(argv[++i]));
        else
            words << QString::fromUtf8(argv[i]);
    }
    if (db.empty())
        Fail("usage: lumidex-bench-desktop --db FILE [--lumidex PROGRAM] [--calls N] [--starts N] [WORD...]");
    if (words.isEmpty())
        words = {QStringLiteral("con"), QStringLiteral("quetzalcoatl"), QStringLiteral(".txt"),
                 QString::fromUtf8("Übersicht"), QStringLiteral("re")};

    // A data folder, home and service folder of the bench's own.
    char scratch[] = "/tmp/lumidex-bench-desktop.XXXXXX";
    if (!mkdtemp(scratch))
        Fail("cannot make a scratch folder");
    const fs::path work = scratch;
    fs::create_directories(work / "data/Lumidex");
    fs::create_directories(work / "home");
    fs::create_directories(work / "services");
    fs::copy_file(db, work / "data/Lumidex/Lumidex.db");
    fs::copy_file(db + ".image", work / "data/Lumidex/Lumidex.db.image");
    std::ofstream(work / "services/com.zelsoftware.Lumidex.service")
        << "[D-BUS Service]\nName=com.zelsoftware.Lumidex\nExec=" << fs::absolute(lumidex).string() << " --hidden\n";
    std::ofstream(work / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>\n"
           "<servicedir>"
        << (work / "services").string()
        << "</servicedir>\n<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
           "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy>\n</busconfig>\n";

    // The index's rows name folders that are not on this disk: kept live, the
    // started Lumidex would take them out as gone, and the calls would
    // measure an empty index. So it keeps the index as it is, and never
    // rebuilds it.
    fs::create_directories(work / "config/ZelSoftware");
    std::ofstream(work / "config/ZelSoftware/Lumidex.conf") << "[Index]\nLive=false\nRebuildDays=365\n";

    // What the bus starts inherits this environment.
    setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    setenv("HOME", (work / "home").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP"})
        unsetenv(name);
    QProcess bus;
    // A bench that fails on its way takes its bus with it.
    bus.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const QString config = QString::fromStdString(work / "bus.conf");
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000))
        Fail("the private bus did not start");
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    if (!connection.isConnected())
        Fail("cannot connect to the private bus");
    Bench bench(connection);

    std::vector<double> started;
    for (int i = 0; i < starts; ++i) {
        bench.EndLumidex();
        double ms = 0;
        const QStringList ids = bench.Initial(words.front(), &ms);
        started.push_back(ms);
        std::printf("start\t%d\t%.1f ms\t%lld ids\n", i + 1, ms, static_cast<long long>(ids.size()));
        std::fflush(stdout);
    }
    Report("start", "first answer", started);

    // The measures are of Lumidex at rest: the first time it keeps an index
    // up to date it adds a lookup to it and copies the image beside it, which
    // the searches then take up anew. Warm: every word a few times.
    WaitForRest(work / "data/Lumidex");
    for (int i = 0; i < 3; ++i)
        for (const QString& word : words)
            bench.Initial(word);
    Measure("initial", words, calls, [&](const QString& word) {
        double ms = 0;
        bench.Initial(word, &ms);
        return ms;
    });
    Measure("subsearch", words, calls, [&](const QString& word) {
        const QStringList previous = bench.Initial(word.chopped(1));
        const QVariantList arguments{previous, QStringList{word}};
        return bench.Call(kShellPath, kShell, QStringLiteral("GetSubsearchResultSet"), arguments).ms;
    });
    Measure("match", words, calls, [&](const QString& word) {
        return bench.Call(kRunnerPath, kRunner, QStringLiteral("Match"), {word}).ms;
    });

    bench.EndLumidex();
    QDBusConnection::disconnectFromBus(QStringLiteral("bench"));
    bus.terminate();
    bus.waitForFinished(5000);
    fs::remove_all(work);
    return 0;
}
