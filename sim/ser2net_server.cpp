/*
 * Runs a ser2net child process with its own configuration and log in a temporary folder, and tears
 * it down again. Start makes several attempts; each StartOnce picks ports, writes the
 * configuration, forks, and polls until both ports listen, the child ends or time runs out. Stop
 * and Kill share End, which signals and reaps the child under Lock. The destructor stops the child
 * before deleting the folder it uses.
 */
#include "sim/ser2net_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::seconds(2);
constexpr int kStartTries = 3;  // a port taken between choosing it and ser2net binding it

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the child to end, up to limit; true when it has.
bool Reaped(pid_t child, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const pid_t done = waitpid(child, nullptr, WNOHANG);
        // ECHILD means there is no such child left to wait for, so it counts as ended; after other
        // errors the loop polls again.
        if (done == child || (done < 0 && errno == ECHILD)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

// Binds to port 0 so that the kernel picks a free port, reads the number back and closes the
// socket. Nothing holds the port afterwards, so another process can take it before it is used.
// Returns 0 on failure.
unsigned FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        close(probe);
    }
    return port;
}

CSer2netServer::CSer2netServer(std::string devicePath, std::string deviceSettings)
    : Device(std::move(devicePath)), DeviceSettings(std::move(deviceSettings)) {
    // mkdtemp fills in the X's in place and gives only the owner access; if it fails, Folder stays
    // empty and Start refuses to run.
    char folder[] = "/tmp/varnel-ser2net-XXXXXX";
    if (mkdtemp(folder) != nullptr) {
        Folder = folder;
    }
}

CSer2netServer::~CSer2netServer() {
    Stop();
    if (!Folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
}

std::string CSer2netServer::Rfc2217Url() const {
    return "rfc2217://127.0.0.1:" + std::to_string(TelnetPort);
}

std::string CSer2netServer::SocketUrl() const {
    return "socket://127.0.0.1:" + std::to_string(RawPort);
}

std::string CSer2netServer::Output() const {
    return ReadFile(Folder + "/ser2net.log");
}

bool CSer2netServer::Start() {
    if (Folder.empty()) {
        Error = "no temporary folder";
        return false;
    }
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        if (StartOnce()) {
            return true;
        }
        // Ends a child that started but did not listen in time, so the next attempt begins with
        // Child at -1; Error keeps the last reason.
        Stop();
    }
    return false;
}

bool CSer2netServer::StartOnce() {
    TelnetPort = FreeLoopbackPort();
    RawPort = FreeLoopbackPort();
    // The first probe is closed before the second runs, so the kernel may hand out the same number
    // twice.
    if (TelnetPort == 0 || RawPort == 0 || TelnetPort == RawPort) {
        Error = "no free loopback port";
        return false;
    }
    // Loopback only, both accepters; the device is opened when a client connects.
    const std::string config = Folder + "/ser2net.yaml";
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before the child reads it.
    std::ofstream(config) << "%YAML 1.1\n---\n"
                          << "connection: &rfc2217\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << TelnetPort << "\n"
                          << "  connector: serialdev," << Device << "," << DeviceSettings
                          << ",local\n"
                          << "connection: &raw\n"
                          << "  accepter: tcp,127.0.0.1," << RawPort << "\n"
                          << "  connector: serialdev," << Device << "," << DeviceSettings
                          << ",local\n";
    const std::string log = Folder + "/ser2net.log";
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        Error = "cannot write " + log;
        return false;
    }
    // Everything the child needs is made before fork: after it, only exec and plain calls.
    std::vector<std::string> arguments = {"ser2net", "-d", "-c", config};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Ends with the test program, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid reveals that case.
        if (getppid() != parent) {
            _exit(127);
        }
        // dup2 leaves close-on-exec off on the copies, so they survive exec while logFd itself
        // closes there.
        dup2(logFd, STDOUT_FILENO);
        dup2(logFd, STDERR_FILENO);
        const int nothing = open("/dev/null", O_RDONLY);
        if (nothing >= 0) {
            dup2(nothing, STDIN_FILENO);
        }
        // A successful exec does not return: this path is tried first, then a search of PATH, and
        // exit status 127 tells StartOnce that neither worked.
        execv("/usr/sbin/ser2net", argv.data());
        execvp("ser2net", argv.data());
        _exit(127);
    }
    close(logFd);
    if (child < 0) {
        Error = "fork failed";
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(Lock);
        Child = child;
    }
    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            {
                std::lock_guard<std::mutex> guard(Lock);
                // The pid has been reaped and may be reused, so End must not signal it any more.
                Child = -1;
            }
            Error = WIFEXITED(status) && WEXITSTATUS(status) == 127
                        ? "ser2net not found (scripts/deps.sh installs it)"
                        : "ser2net ended at start: " + Output();
            return false;
        }
        if (Listening(TelnetPort) && Listening(RawPort)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Error = "ser2net did not listen within 10 s: " + Output();
    return false;
}

// Whether a socket listens on 127.0.0.1:port, as the kernel's table shows it: a probe
// connection would make ser2net open the device.
bool CSer2netServer::Listening(unsigned port) const {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // 0A is the kernel's code for the listening state; established connections on the same
        // port carry another code.
        if (local == wanted && state == "0A") {
            return true;
        }
    }
    return false;
}

void CSer2netServer::Kill() {
    End(SIGKILL);
}

void CSer2netServer::Stop() {
    End(SIGTERM);
}

// Lock is held through the wait, about 4 s if both grace periods run out, so a second caller
// blocks and then finds Child at -1.
void CSer2netServer::End(int signal) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Child < 0) {
        return;
    }
    kill(Child, signal);
    if (!Reaped(Child, std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace))) {
        kill(Child, SIGKILL);
        Reaped(Child, std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace));
    }
    Child = -1;
}
