/*
 * Starts the program under test with its standard output and standard error redirected, gathers
 * both into a CFlashRun and waits for its end. RunFlash makes the pipes or the pseudo-terminal,
 * spawns the child, closes its own copies of the write ends and hands the read ends to
 * DrainUntilClosed, which polls them under one deadline. After each read that loop calls back,
 * which is where the caller's signal is sent. The child is reaped only after draining, so its
 * process id stays its own while signals go out.
 */
#include "tests/cli/flash_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct CReadEnd {
    int Fd = -1;
    std::string* Text = nullptr;
};

// Reads every end until each is at its end (EOF, or EIO on a pty whose slave closed) or the
// deadline passes, calling afterRead after each read. False on the deadline.
bool DrainUntilClosed(std::vector<CReadEnd> ends, Clock::time_point deadline,
                      const std::function<void()>& afterRead) {
    while (!ends.empty()) {
        // Truncated to whole milliseconds, so the last fraction of one counts as past the
        // deadline. When poll times out it returns 0, no entry has events, and the next turn ends
        // here.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<pollfd> watched;
        for (const CReadEnd& end : ends) {
            watched.push_back({end.Fd, POLLIN, 0});
        }
        if (poll(watched.data(), watched.size(), static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // Goes from the last end to the first, so that an erase moves only entries already handled
        // and watched[i] still belongs to ends[i].
        for (std::size_t i = ends.size(); i-- > 0;) {
            if (watched[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t n = read(ends[i].Fd, buffer, sizeof buffer);
            if (n > 0) {
                ends[i].Text->append(buffer, static_cast<std::size_t>(n));
                afterRead();
            } else if (n == 0 || errno != EINTR) {
                ends.erase(ends.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

}  // namespace

// A closing newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives
// no lines.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> CFlashRun::OutLines() const {
    return SplitLines(Out);
}

// Gives "" for a file that cannot be opened as well as for an empty one.
std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

CFlashRun RunFlash(const std::vector<std::string>& arguments, EStandardError errorKind,
                   std::chrono::milliseconds timeout, const CSignalWhen& signal) {
    CFlashRun run;
    int outPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return run;
    }
    int errRead = -1;
    int errWrite = -1;
    if (errorKind == EStandardError::Pipe) {
        int errPipe[2];
        if (pipe2(errPipe, O_CLOEXEC) != 0) {
            return run;
        }
        errRead = errPipe[0];
        errWrite = errPipe[1];
    } else {
        // The child gets the slave side as its standard error, so that the stream is a terminal to
        // it; the master side is read here.
        if (openpty(&errRead, &errWrite, nullptr, nullptr, nullptr) != 0) {
            return run;
        }
        fcntl(errRead, F_SETFD, FD_CLOEXEC);
        fcntl(errWrite, F_SETFD, FD_CLOEXEC);
    }

    std::vector<std::string> argvText{VARNEL_FLASH_PATH};
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argvText) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, the read ends would never reach their end and draining
    // would last until the deadline.
    close(outPipe[1]);
    close(errWrite);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errRead);
        return run;
    }

    const auto sendSignal = [&] {
        if (signal.Signal != 0 && !run.Signalled && signal.When(run.Out, run.Err)) {
            kill(child, signal.Signal);
            run.Signalled = true;
        }
    };
    const bool drained = DrainUntilClosed({{outPipe[0], &run.Out}, {errRead, &run.Err}},
                                          Clock::now() + timeout, sendSignal);
    if (!drained) {
        kill(child, SIGKILL);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    run.Ended = Clock::now();
    close(outPipe[0]);
    close(errRead);
    // A child killed by a signal, or one that outlasted the deadline, keeps the -1; one that
    // catches the signal and exits itself gives its own code, for example 130.
    if (drained && WIFEXITED(status)) {
        run.ExitCode = WEXITSTATUS(status);
    }
    return run;
}
