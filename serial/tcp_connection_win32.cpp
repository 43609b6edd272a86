// Winsock: getaddrinfo, a non-blocking connect timed with select(), and the worker's wait on the
// socket's event (WSAEventSelect) and the link's wake event together.
// winsock2.h comes before every other system header.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "serial/tcp_connection.h"

namespace {

// Socket holds this value whenever there is no connection; IsConnected and the guards in Close,
// Receive, Send and Wait all test for it.
constexpr CTcpConnection::SocketHandle kNoSocket = INVALID_SOCKET;

// Keep-alive: a quiet connection is probed after 5 s, then every 2 s.
constexpr ULONG kKeepAliveIdleMs = 5000;
constexpr ULONG kKeepAliveIntervalMs = 2000;

// Turns a system or Winsock error number into one line that fits inside a longer message. Windows
// allocates the text itself, so it is copied into reason and then released with LocalFree. A
// number without a system text becomes, for example, "system error 10061".
std::string SystemReason(int error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string reason =
        length != 0 ? std::string(text, length) : "system error " + std::to_string(error);
    if (text != nullptr) {
        LocalFree(text);
    }
    // System messages usually end in a full stop and a line break; both go, so that callers can
    // put the text in brackets or add to it.
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

// Rounds up, so 0.3 ms left gives 1 and a result of 0 means that the deadline has passed. The
// clamp must come before the cast: -5 ms as a DWORD would be a wait of about 49 days.
DWORD MillisecondsUntil(CTcpConnection::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - CTcpConnection::Clock::now());
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

std::string AddressText(const sockaddr* address) {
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
SOCKET ConnectOne(const addrinfo& address, CTcpConnection::Clock::time_point deadline, int& error,
                  bool& noAnswer) {
    SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Set before connect, which would otherwise block for the system's own timeout instead of the
    // deadline. The socket stays non-blocking afterwards, and Receive and Send rely on that.
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0) {
        return s;
    }
    // WSAEWOULDBLOCK means the handshake is under way; any other error is final.
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    const DWORD left = MillisecondsUntil(deadline);
    // The milliseconds are split into seconds and microseconds: 2500 becomes 2 and 500000. With
    // the deadline already passed both are 0, and select looks once without waiting.
    timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
    fd_set writable;
    // Winsock reports a failed connect in the except set, not as writable. Without this set a
    // refused connection would look like silence until the deadline.
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    const int ready = select(0, nullptr, &writable, &failed, &limit);
    // Closing the socket abandons the handshake. error is left alone here; noAnswer alone tells
    // the caller what happened.
    if (ready == 0) {
        noAnswer = true;
        closesocket(s);
        return INVALID_SOCKET;
    }
    // The connect call has long returned, so its outcome is fetched from the socket with SO_ERROR;
    // 0 there together with writable means connected.
    int soError = 0;
    int length = sizeof soError;
    if (ready == SOCKET_ERROR ||
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0) {
        soError = WSAGetLastError();
    }
    if (soError != 0 || !FD_ISSET(s, &writable)) {
        error = soError != 0 ? soError : WSAECONNRESET;  // failed without saying why
        closesocket(s);
        return INVALID_SOCKET;
    }
    return s;
}

}  // namespace

// Each object makes its own WSAStartup call. A failure is kept in Started and reported by Connect,
// since a constructor has no result to return.
CTcpConnection::CTcpConnection() : Socket(kNoSocket) {
    WSADATA data{};
    Started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// The order matters: closing the socket and its event needs Winsock still running. WSACleanup is
// called only to balance a WSAStartup that succeeded, because Winsock counts the pairs for the
// whole process.
CTcpConnection::~CTcpConnection() {
    Close();
    if (Started) {
        WSACleanup();
    }
}

bool CTcpConnection::IsConnected() const {
    return Socket != kNoSocket;
}

// May be called at any time and more than once: each handle is reset as it is closed, so none is
// closed twice. Connect uses it both to drop an earlier connection and to undo a half-finished
// one.
void CTcpConnection::Close() {
    if (Socket != kNoSocket) {
        closesocket(static_cast<SOCKET>(Socket));
        Socket = kNoSocket;
    }
    if (ReadEvent != nullptr) {
        WSACloseEvent(static_cast<WSAEVENT>(ReadEvent));
        ReadEvent = nullptr;
    }
}

// Resolves the host and tries its addresses in turn until one connects. On failure the reason
// describes the last address tried, and the object is left unconnected.
bool CTcpConnection::Connect(const std::string& host, std::uint16_t port,
                             std::chrono::milliseconds limit, CTcpFailure& failure) {
    Close();
    if (!Started) {
        failure.Reason = "the network (winsock) could not be started";
        return false;
    }
    // One deadline covers the lookup and all the addresses together. getaddrinfo cannot be cut
    // short by it, but a slow lookup leaves less time for the connects.
    const Clock::time_point deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        failure.Reason = "cannot resolve " + host + ": " + SystemReason(resolved);
        return false;
    }
    for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
        // Taken anew for each address, so Handshake measures only the connect that succeeded,
        // without the lookup or earlier refusals.
        const Clock::time_point tried = Clock::now();
        const std::string peer = AddressText(address->ai_addr);
        bool noAnswer = false;
        int error = 0;
        const SOCKET s = ConnectOne(*address, deadline, error, noAnswer);
        if (s != INVALID_SOCKET) {
            Socket = s;
            Handshake = Clock::now() - tried;
            Peer = peer;
            break;
        }
        failure.NoAnswer = noAnswer;
        // The deadline is shared, so once it has passed the remaining addresses would have no time
        // either; the loop stops. An address that fails with an error lets the next one be tried.
        if (noAnswer) {
            failure.Reason =
                "no answer from " + peer + " within " + std::to_string(limit.count() / 1000) + " s";
            break;
        }
        failure.Reason = error == WSAECONNREFUSED
                             ? "nothing listening at " + peer + " (" + SystemReason(error) + ")"
                             : "connect to " + peer + ": " + SystemReason(error);
    }
    // Released only after the loop, which walks this list; Peer is a separate string and outlives
    // it.
    freeaddrinfo(found);
    if (Socket == kNoSocket) {
        return false;
    }
    SetOptions();
    // Wait needs an event to sleep on. FD_READ sets it for arriving bytes and FD_CLOSE when the
    // server ends the connection, so both wake the worker; bytes that came in before this call set
    // it at once.
    ReadEvent = WSACreateEvent();
    if (ReadEvent == WSA_INVALID_EVENT ||
        WSAEventSelect(static_cast<SOCKET>(Socket), static_cast<WSAEVENT>(ReadEvent),
                       FD_READ | FD_CLOSE) != 0) {
        // The reason is built before Close, whose own Winsock calls could replace the last error.
        failure.Reason = "connect to " + Peer + ": " + SystemReason(WSAGetLastError());
        if (ReadEvent == WSA_INVALID_EVENT) {
            ReadEvent = nullptr;
        }
        Close();
        return false;
    }
    return true;
}

// These options affect only timing and the detection of a dead peer, so a refusal never fails the
// connection.
void CTcpConnection::SetOptions() {
    const SOCKET s = static_cast<SOCKET>(Socket);
    // With TCP_NODELAY a small write leaves at once instead of waiting for the acknowledgement of
    // the one before.
    const BOOL on = TRUE;
    if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) !=
        0) {
        Log("[SerialLink] %s: TCP_NODELAY refused: %s\n", Peer.c_str(),
            SystemReason(WSAGetLastError()).c_str());
    }
    tcp_keepalive keepAlive{1, kKeepAliveIdleMs, kKeepAliveIntervalMs};
    DWORD returned = 0;
    if (WSAIoctl(s, SIO_KEEPALIVE_VALS, &keepAlive, sizeof keepAlive, nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
        Log("[SerialLink] %s: keep-alive refused: %s\n", Peer.c_str(),
            SystemReason(WSAGetLastError()).c_str());
    }
    // Windows holds an acknowledgement up to 200 ms by default; a server that waits for it
    // before sending its next piece (Nagle's rule) would wait as long. One segment, one
    // acknowledgement (refused by systems before Windows 10: then the default stays).
    TCP_ACK_FREQUENCY_PARAMETERS every{1};
    WSAIoctl(s, SIO_TCP_SET_ACK_FREQUENCY, &every, sizeof every, nullptr, 0, &returned, nullptr,
             nullptr);
}

// Nothing to do per read here: SetOptions has already asked for prompt acknowledgements for the
// life of the socket.
void CTcpConnection::AcknowledgeAtOnce() {}

// Returns the number of bytes read, 0 when nothing has arrived yet, or -1 with a reason when the
// connection is over. maxCount must be above 0, because a recv of 0 is taken as the server's
// close. The socket is not closed here; that is left to the caller.
long CTcpConnection::Receive(std::uint8_t* buffer, std::size_t maxCount, std::string& reason) {
    if (Socket == kNoSocket) {
        reason = "not connected";
        return -1;
    }
    // The cap of 1 MiB keeps the size_t within recv's int; the rest comes with the next call.
    const int n = recv(static_cast<SOCKET>(Socket), reinterpret_cast<char*>(buffer),
                       static_cast<int>(std::min<std::size_t>(maxCount, 1 << 20)), 0);
    if (n > 0) {
        return n;
    }
    if (n == 0) {
        reason = "connection closed by the server";
        return -1;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return 0;
    }
    reason = SystemReason(error);
    return -1;
}

// Returns true only when all bytes were handed to the system. False with an empty reason means the
// deadline passed, false with a text means an error; in either case part of the bytes may already
// have gone out.
bool CTcpConnection::Send(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline,
                          std::string& reason) {
    reason.clear();
    if (Socket == kNoSocket) {
        reason = "not connected";
        return false;
    }
    const SOCKET s = static_cast<SOCKET>(Socket);
    std::size_t sent = 0;
    while (sent < count) {
        // send may take fewer bytes than offered, so sent advances by what it took: of 1000 bytes
        // with 600 taken, the next round offers the last 400.
        const int n = send(s, reinterpret_cast<const char*>(bytes + sent),
                           static_cast<int>(std::min<std::size_t>(count - sent, 1 << 20)), 0);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            reason = SystemReason(error);
            return false;
        }
        // The deadline is looked at only when the send buffer is full; while send makes progress
        // it is not checked.
        const DWORD left = MillisecondsUntil(deadline);
        if (left == 0) {
            return false;
        }
        timeval limit{static_cast<long>(left / 1000), static_cast<long>(left % 1000) * 1000};
        fd_set writable;
        FD_ZERO(&writable);
        FD_SET(s, &writable);
        // A timeout needs no branch of its own: the loop tries send once more, then finds no time
        // left.
        if (select(0, nullptr, &writable, nullptr, &limit) == SOCKET_ERROR) {
            reason = SystemReason(WSAGetLastError());
            return false;
        }
    }
    return true;
}

// Sleeps until the wake event, socket activity or the timeout; a negative timeout counts as 0.
// Readable is only a hint to call Receive, which also tells a close from data.
ETcpWait CTcpConnection::Wait(int timeoutMs, WakeHandle wake) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    HANDLE handles[2];
    DWORD count = 0;
    // The wake event goes first because WaitForMultipleObjects reports the lowest signalled index,
    // so a wake wins over a busy socket.
    if (wake != kNoWake) {
        handles[count++] = static_cast<HANDLE>(wake);
    }
    if (Socket != kNoSocket && ReadEvent != nullptr) {
        // The event is set again by each recv that leaves bytes behind: nothing is missed.
        handles[count++] = static_cast<HANDLE>(ReadEvent);
    }
    const DWORD left = MillisecondsUntil(deadline);
    // WaitForMultipleObjects refuses an empty list, so with nothing to watch the time is slept
    // away.
    if (count == 0) {
        Sleep(left);
        return ETcpWait::TimedOut;
    }
    const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, left);
    if (ready == WAIT_TIMEOUT) {
        return ETcpWait::TimedOut;
    }
    if (ready == WAIT_FAILED) {
        Sleep(left);  // never spin the worker's loop
        return ETcpWait::TimedOut;
    }
    if (wake != kNoWake && ready == WAIT_OBJECT_0) {
        return ETcpWait::Woken;
    }
    WSANETWORKEVENTS events{};
    // Fetching the events also resets ReadEvent, which is a manual-reset event; left set, it would
    // make each later Wait return at once.
    WSAEnumNetworkEvents(static_cast<SOCKET>(Socket), static_cast<WSAEVENT>(ReadEvent), &events);
    return ETcpWait::Readable;
}
