#pragma once

#include "support/ThreadLimit.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

// Runs the built lumidex-cli as a user would, with standard output and error
// captured, either from pipes or from a terminal (a pseudo-terminal in raw
// mode, so that its bytes arrive as written).
struct CliRun {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct CliRunOptions {
    bool stdoutIsTerminal = false;
    bool stderrIsTerminal = false;
    std::string stdoutFile; // write standard output here instead (e.g. /dev/full)
    rlim_t fileLimit = 0;   // the child's descriptor limit, when set
    rlim_t sizeLimit = 0;   // the largest file the child may write, when set: a write past it fails (EFBIG)
    // The child can start no thread (see ForbidNewThreads), and runs as
    // nobody when the test runs as root; it ends with kCannotForbidThreads,
    // before it runs the program, where that cannot be.
    bool withoutThreads = false;
};

inline CliRunOptions WithoutThreads()
{
    CliRunOptions options;
    options.withoutThreads = true;
    return options;
}

inline CliRunOptions OutputOnTerminal()
{
    CliRunOptions options;
    options.stdoutIsTerminal = true;
    return options;
}

inline CliRunOptions ErrorsOnTerminal()
{
    CliRunOptions options;
    options.stderrIsTerminal = true;
    return options;
}

inline CliRunOptions OutputTo(std::string file)
{
    CliRunOptions options;
    options.stdoutFile = std::move(file);
    return options;
}

inline std::string DrainFd(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            bytes.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            return bytes; // a terminal whose other end closed answers EIO
    }
}

// A pipe, or a raw pseudo-terminal; [0] is read by the test, [1] by the child.
inline bool MakeChannel(bool terminal, int fds[2])
{
    if (!terminal)
        return pipe2(fds, O_CLOEXEC) == 0;
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&fds[0], &fds[1], nullptr, &raw, nullptr) != 0)
        return false;
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return true;
}

// A started lumidex-cli: its process and the test's ends of its output.
struct CliChild {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
};

inline CliChild StartCli(const std::vector<std::string>& args, const CliRunOptions& options = {})
{
    CliChild child;
    int out[2], err[2];
    if (!MakeChannel(options.stdoutIsTerminal, out) || !MakeChannel(options.stderrIsTerminal, err))
        return child;

    std::vector<char*> argv{const_cast<char*>(LUMIDEX_CLI_PATH)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    child.pid = fork();
    if (child.pid == 0) {
        int outFd = out[1];
        if (!options.stdoutFile.empty())
            outFd = open(options.stdoutFile.c_str(), O_WRONLY);
        dup2(outFd, STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (options.fileLimit != 0) {
            const rlimit limit{options.fileLimit, options.fileLimit};
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        if (options.sizeLimit != 0) {
            signal(SIGXFSZ, SIG_IGN); // kept across exec: the write fails instead of killing the process
            const rlimit limit{options.sizeLimit, options.sizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.withoutThreads) {
            // The leak check at exit needs a thread of its own, in a build
            // with sanitizers: the program's own exit is what is tested.
            const char* asan = std::getenv("ASAN_OPTIONS");
            setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
            if (!ForbidNewThreads())
                _exit(kCannotForbidThreads);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    child.out = out[0];
    child.err = err[0];
    return child;
}

// Reads what is left of the child's output and waits for it to end.
inline CliRun FinishCli(CliChild& child)
{
    CliRun run;
    if (child.pid < 0)
        return run;
    // Standard output is read to its end while the child runs; what the
    // child writes to standard error is small enough to wait in its pipe.
    run.out = DrainFd(child.out);
    run.err = DrainFd(child.err);
    close(child.out);
    close(child.err);
    int status = 0;
    waitpid(child.pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    child = CliChild();
    return run;
}

inline CliRun RunCli(const std::vector<std::string>& args, const CliRunOptions& options = {})
{
    CliChild child = StartCli(args, options);
    return FinishCli(child);
}
