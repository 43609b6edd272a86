// POSIX sockets: getaddrinfo, a non-blocking connect timed with poll(), send with MSG_NOSIGNAL
// (a connection the server has dropped is an error to report, not a SIGPIPE).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "serial/tcp_connection.h"

#ifndef POLLRDHUP
#define POLLRDHUP 0  // Linux's early word of the server's end; POLLIN tells it elsewhere
#endif

namespace {

// Negative on purpose: poll() passes over negative descriptors, so Wait can hand it Socket even
// when there is no connection.
constexpr int kNoSocket = -1;

// Keep-alive: a connection quiet this long is probed every kKeepAliveIntervalS, and given up
// after kKeepAliveProbes unanswered probes. Sent data unacknowledged for kUnackedLimitMs also
// ends it (a server gone without a word while frames go out).
constexpr int kKeepAliveIdleS = 5;
constexpr int kKeepAliveIntervalS = 2;
// With these values a silent peer is given up after roughly 11 s: 5 s of quiet, then 3 probes 2 s
// apart.
constexpr int kKeepAliveProbes = 3;
// In milliseconds, unlike the keep-alive values above, because TCP_USER_TIMEOUT takes
// milliseconds.
constexpr unsigned kUnackedLimitMs = 10000;

// Takes errno values only; getaddrinfo has its own error codes, which Connect turns into text with
// gai_strerror.
std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Rounded up, so 0.3 ms left gives 1 and a poll() never gets 0 while time remains. A passed
// deadline gives 0, never a negative number, which poll() would take as waiting without end.
int MillisecondsUntil(CTcpConnection::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - CTcpConnection::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

std::string AddressText(const sockaddr* address) {
    // The text stays "?" with port 0 for a family other than IPv4 and IPv6.
    char text[INET6_ADDRSTRLEN] = "?";
    unsigned port = 0;
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    } else if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    }
    return std::string(text) + " port " + std::to_string(port);
}

// One non-blocking connect, waited for until the deadline. The socket, or kNoSocket with the
// system's error (noAnswer when the deadline passed first).
int ConnectOne(const addrinfo& address, CTcpConnection::Clock::time_point deadline, int& error,
               bool& noAnswer) {
    // Non-blocking from the start, so connect() below returns at once and the deadline is kept by
    // poll() instead of the kernel's own, much longer, connect time-out.
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        error = errno;
        return kNoSocket;
    }
    if (connect(fd, address.ai_addr, address.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        error = errno;
        close(fd);
        return kNoSocket;
    }
    for (;;) {
        // The socket turns writable when the connect ends, whether it succeeded or failed, so
        // readiness alone proves nothing; SO_ERROR below tells which.
        pollfd watched{fd, POLLOUT, 0};
        const int ready = poll(&watched, 1, MillisecondsUntil(deadline));
        // A signal cut the wait short: the next turn works out the remaining time again, so
        // interruptions don't stretch the deadline.
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            noAnswer = true;
            close(fd);
            return kNoSocket;
        }
        socklen_t length = sizeof error;
        // On success getsockopt stores the connect's result in error, 0 meaning connected. Only
        // when poll or getsockopt itself fails does the reason come from errno.
        if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
        if (error != 0) {
            close(fd);
            return kNoSocket;
        }
        return fd;
    }
}

}  // namespace

CTcpConnection::CTcpConnection() : Socket(kNoSocket) {}

CTcpConnection::~CTcpConnection() {
    Close();
}

bool CTcpConnection::IsConnected() const {
    return Socket != kNoSocket;
}

// May be called repeatedly or without a connection. Peer and Handshake keep their last values.
void CTcpConnection::Close() {
    if (Socket != kNoSocket) {
        close(Socket);
        Socket = kNoSocket;
    }
}

bool CTcpConnection::Connect(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds limit, CTcpFailure& failure) {
    Close();
    // One deadline for the whole attempt, name lookup included: with a 5 s limit, a first address
    // that refuses after 1 s leaves the next one at most 4 s.
    const Clock::time_point deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once per type, and each would be
    // tried again.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        // EAI_SYSTEM means the real cause is in errno; other codes have their text in
        // gai_strerror.
        failure.Reason = "cannot resolve " + host + ": " +
                         (resolved == EAI_SYSTEM ? SystemReason(errno) : gai_strerror(resolved));
        return false;
    }
    // Each address in turn, the first that accepts wins; the last one's reason is told.
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const Clock::time_point tried = Clock::now();
        const std::string peer = AddressText(address->ai_addr);
        bool noAnswer = false;
        int error = 0;
        const int fd = ConnectOne(*address, deadline, error, noAnswer);
        if (fd != kNoSocket) {
            Socket = fd;
            // Counted from this address's own attempt, so the lookup and earlier refused addresses
            // don't inflate the round-trip figure.
            Handshake = Clock::now() - tried;
            Peer = peer;
            break;
        }
        // Rewritten for each address that fails and not cleared when a later one accepts, so
        // failure has meaning only when Connect returns false.
        failure.NoAnswer = noAnswer;
        if (noAnswer) {
            failure.Reason =
                "no answer from " + peer + " within " + std::to_string(limit.count() / 1000) + " s";
            break;  // the time is spent
        }
        failure.Reason = error == ECONNREFUSED
                             ? "nothing listening at " + peer + " (" + SystemReason(error) + ")"
                             : "connect to " + peer + ": " + SystemReason(error);
    }
    // The list is released on success and failure alike; Peer is a copy of the text and doesn't
    // depend on it.
    freeaddrinfo(found);
    if (Socket == kNoSocket) {
        return false;
    }
    SetOptions();
    return true;
}

void CTcpConnection::SetOptions() {
    const int on = 1;
    struct COption {
        int Level;
        int Name;
        int Value;
        const char* Text;
    };
    const COption options[] = {
        {IPPROTO_TCP, TCP_NODELAY, on, "TCP_NODELAY"},
        {SOL_SOCKET, SO_KEEPALIVE, on, "SO_KEEPALIVE"},
#ifdef TCP_KEEPIDLE
        {IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdleS, "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveIntervalS, "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveProbes, "TCP_KEEPCNT"},
#endif
#ifdef TCP_USER_TIMEOUT
        {IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<int>(kUnackedLimitMs), "TCP_USER_TIMEOUT"},
#endif
    };
    for (const COption& option : options) {
        if (setsockopt(Socket, option.Level, option.Name, &option.Value, sizeof option.Value) !=
            0) {
            const std::string reason = SystemReason(errno);
            // A refused option is only logged: the connection stays in use without it.
            Log("[SerialLink] %s: %s refused: %s\n", Peer.c_str(), option.Text, reason.c_str());
        }
    }
}

void CTcpConnection::AcknowledgeAtOnce() {
#ifdef TCP_QUICKACK
    // Linux leaves quick acknowledgement on its own after a while: asked again after each read.
    const int on = 1;
    // The result is ignored, since a refusal costs only speed.
    setsockopt(Socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

// maxCount must be above 0: a zero-length recv can return 0, which is taken here for the server's
// close. After -1 the socket stays open and IsConnected stays true until Close.
long CTcpConnection::Receive(std::uint8_t* buffer, std::size_t maxCount, std::string& reason) {
    if (Socket == kNoSocket) {
        reason = "not connected";
        return -1;
    }
    for (;;) {
        const ssize_t n = recv(Socket, buffer, maxCount, 0);
        if (n > 0) {
            AcknowledgeAtOnce();
            return static_cast<long>(n);
        }
        if (n == 0) {
            reason = "connection closed by the server";
            return -1;
        }
        if (errno == EINTR) {
            continue;
        }
        // Nothing has arrived yet on a live connection, unlike recv's own 0, which is the end of
        // the stream.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        reason = SystemReason(errno);
        return -1;
    }
}

bool CTcpConnection::Send(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline,
                          std::string& reason) {
    // Cleared first, because an empty reason with a false result is how the caller recognises a
    // time-out.
    reason.clear();
    if (Socket == kNoSocket) {
        reason = "not connected";
        return false;
    }
    std::size_t sent = 0;
    while (sent < count) {
        // The kernel may take only part: if 8 of 12 bytes go, the next turn sends the remaining 4
        // from offset 8.
        const ssize_t n = send(Socket, bytes + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            reason = SystemReason(errno);
            return false;
        }
        // The deadline is looked at only when the send buffer is full, so bytes that fit at once
        // go out even after it has passed.
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            return false;
        }
        pollfd watched{Socket, POLLOUT, 0};
        // Room, a time-out and a signal all lead back to send(), which tries once more before the
        // deadline check above ends the loop.
        if (poll(&watched, 1, left) < 0 && errno != EINTR) {
            reason = SystemReason(errno);
            return false;
        }
    }
    return true;
}

ETcpWait CTcpConnection::Wait(int timeoutMs, WakeHandle wake) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // poll() skips negative descriptors: no wake channel, or no connection, is not watched.
        pollfd watched[2] = {{wake, POLLIN, 0}, {Socket, POLLIN | POLLRDHUP, 0}};
        // Worked out anew each turn, so a signal doesn't restart the full time-out; a negative
        // timeoutMs acts as 0, a single look.
        const int left = MillisecondsUntil(deadline);
        const int ready = poll(watched, 2, left);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(left));
            return ETcpWait::TimedOut;
        }
        if (ready == 0) {
            return ETcpWait::TimedOut;
        }
        // Looked at before the socket: when both are ready the caller gets Woken, and the received
        // bytes stay queued for the next Wait or Receive.
        if ((watched[0].revents & POLLIN) != 0) {
            return ETcpWait::Woken;
        }
        // Tests for any flag, because poll() also reports POLLERR and POLLHUP, which were not
        // asked for.
        if (watched[1].revents != 0) {
            return ETcpWait::Readable;  // bytes, the server's end, or an error: Receive tells
        }
    }
}
