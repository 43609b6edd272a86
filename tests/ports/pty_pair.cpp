/*
 * Opens a pseudo-terminal pair and moves raw bytes through its master end while the link under
 * test uses the slave by its path. The object owns both descriptors: the master may be closed
 * early to play a hang-up, and whatever is still open is closed with the object. Receiving and
 * waiting for pending input are bounded by a steady-clock deadline, while sending has no time
 * limit.
 */
#include "tests/ports/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

CPtyPair::CPtyPair() {
    char name[256] = {};
    if (openpty(&Master, &Slave, name, nullptr, nullptr) == 0) {
        Path = name;
    }
}

CPtyPair::~CPtyPair() {
    CloseMaster();
    if (Slave >= 0) {
        close(Slave);
    }
}

// Resetting Master to -1 lets the destructor call this again after a test has, without closing a
// descriptor number that may have been reused since.
void CPtyPair::CloseMaster() {
    if (Master >= 0) {
        close(Master);
        Master = -1;
    }
}

bool CPtyPair::Send(const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = write(Master, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns whatever came by the deadline, so the result can be shorter than count. It can also be
// longer, as one read takes up to 4096 bytes: asking for 10 while 50 wait may return all 50.
std::vector<std::uint8_t> CPtyPair::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> received;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t chunk[4096];
    while (received.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd master{Master, POLLIN, 0};
        if (poll(&master, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        const ssize_t n = read(Master, chunk, sizeof chunk);
        if (n > 0) {
            received.insert(received.end(), chunk, chunk + n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    return received;
}

bool CPtyPair::WaitUntilPending(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int pending = 0;
        if (ioctl(Slave, FIONREAD, &pending) == 0 && pending >= 0 &&
            static_cast<std::size_t>(pending) >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The descriptor held by the directory iteration is counted too, so a result means something only
// against another one.
std::size_t OpenDescriptorCount() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}
