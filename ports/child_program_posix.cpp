/*
 * Runs a program with its output on a pipe and returns the first line, under one deadline that
 * covers both reading and exit. Control goes through spawning, reading until the output closes,
 * waiting for the exit, and then judging the status before the text. A timeout in either loop
 * leads to the same kill. The child is waited for before the result is built, so no zombie is left
 * behind.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ports/child_program.h"

extern char** environ;

namespace {

// Takes the error number as an argument because the two callers get it differently: pipe2 sets
// errno, posix_spawnp returns it.
std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The most of a program's output that is kept: a value is one short line.
constexpr std::size_t kMaxOutput = 64 * 1024;

}  // namespace

CProgramLine RunProgramForLine(const std::string& program,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               std::chrono::milliseconds timeout) {
    CProgramLine result;
    std::vector<std::string> variables;
    // Inherited variables that the caller also sets are dropped first, so the program does not see
    // an old value beside the new one.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& added : environment) {
            replaced = replaced || added.first == name;
        }
        if (!replaced) {
            variables.push_back(text);
        }
    }
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    // These pointers lead into the strings of variables, which must not grow or change until the
    // spawn is done.
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    std::string programText = program;
    char* argv[] = {programText.data(), nullptr};

    int pipeEnds[2];
    // Close-on-exec keeps both pipe ends out of the program; the copy that dup2 makes as
    // descriptor 1 does not carry the flag and stays open.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        result.Reason = SystemReason(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        result.Reason = "cannot run it: " + SystemReason(spawned);
        return result;
    }
    // The parent's copy of the write end is closed by now; were it open, the read below would
    // never see the end of the output.
    std::string output;
    bool timedOut = false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed each round, so output arriving in small pieces cannot stretch the time. The
        // cast cuts fractions: 0.6 ms left counts as 0 and is a timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd watched{pipeEnds[0], POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // 0 from poll means the time ran out; a negative value is an error, which ends the reading
        // without counting as a timeout.
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the program closed its output
        }
        // Output beyond the limit is still read but thrown away, otherwise the program would block
        // on a full pipe and never exit. The last piece is added whole, so the text may pass the
        // limit by just under 4096 bytes.
        if (output.size() < kMaxOutput) {
            output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(pipeEnds[0]);
    // A program that closed its output may still run: it has what is left of the time.
    int status = 0;
    while (!timedOut) {
        // WNOHANG returns 0 while the program runs, which lets the loop check the deadline between
        // short sleeps.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            break;
        }
        ::usleep(5000);
    }
    if (timedOut) {
        ::kill(child, SIGKILL);
        // SIGKILL cannot be caught, so this wait without a time limit ends; a signal to this
        // process merely repeats it.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (timedOut) {
        result.Reason = "gave no answer within " + std::to_string(timeout.count() / 1000) + " s";
        return result;
    }
    // Asked before the exit code, which has a meaning only for a program that ended by itself.
    if (WIFSIGNALED(status)) {
        result.Reason = std::string("ended by signal ") + std::to_string(WTERMSIG(status));
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.Reason = "exited with " + std::to_string(WEXITSTATUS(status));
        return result;
    }
    // Without a line end find gives npos and the whole output is the line. "A17\r\nmore" is cut to
    // "A17\r" and then to "A17".
    result.Line = output.substr(0, output.find('\n'));
    if (!result.Line.empty() && result.Line.back() == '\r') {
        result.Line.pop_back();
    }
    if (result.Line.empty()) {
        result.Reason = "printed nothing";
        return result;
    }
    result.Succeeded = true;
    return result;
}
