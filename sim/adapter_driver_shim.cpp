// The serial driver of simulated USB-serial adapters, for host programs under test (linked into
// test programs and benchmarks only, never into a product). It takes the place of the C library's
// ioctl: TIOCGSERIAL and TIOCSSERIAL on a pseudo-terminal whose simulator plays an adapter are
// answered by that simulator over its side channel (sim/adapter_control.h); every other call, and
// these two on any other descriptor, go to the kernel unchanged. The host's own serial code runs
// as it would on a real adapter: it reads the flags, sets ASYNC_LOW_LATENCY, restores them.
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <optional>

#include "sim/adapter_control.h"

namespace {

// How long the host waits for the simulator's answer before the call fails with EIO.
constexpr int kAnswerTimeoutMs = 2000;

class CAdapterConnection {
  public:
    // Connects to the simulated adapter behind fd; Connected() is false when there is none.
    explicit CAdapterConnection(int fd) {
        struct stat tty {};
        if (fstat(fd, &tty) != 0 || !S_ISCHR(tty.st_mode)) {
            return;
        }
        const std::string name = AdapterSocketName(tty.st_rdev);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.size() > sizeof address.sun_path) {
            return;
        }
        std::memcpy(address.sun_path, name.data(), name.size());
        Socket = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (Socket < 0) {
            return;
        }
        const timeval timeout{kAnswerTimeoutMs / 1000, (kAnswerTimeoutMs % 1000) * 1000};
        setsockopt(Socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        if (connect(Socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            close(Socket);
            Socket = -1;
        }
    }
    ~CAdapterConnection() {
        if (Socket >= 0) {
            close(Socket);
        }
    }
    CAdapterConnection(const CAdapterConnection&) = delete;
    CAdapterConnection& operator=(const CAdapterConnection&) = delete;

    bool Connected() const { return Socket >= 0; }

    // Sends the request and returns the answer's first byte; nothing when the exchange failed.
    std::optional<std::uint8_t> Ask(const std::uint8_t* request, std::size_t length) const {
        std::uint8_t answer = 0;
        if (send(Socket, request, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length) ||
            recv(Socket, &answer, 1, 0) != 1) {
            return std::nullopt;
        }
        return answer;
    }

  private:
    int Socket = -1;
};

// The simulated driver's answer to TIOCGSERIAL / TIOCSSERIAL; nothing when fd has no simulated
// adapter (the kernel answers then).
std::optional<int> AnswerFromAdapter(int fd, unsigned long request, void* argument) {
    const CAdapterConnection adapter(fd);
    if (!adapter.Connected()) {
        return std::nullopt;
    }
    auto* settings = static_cast<serial_struct*>(argument);
    if (settings == nullptr) {
        errno = EFAULT;
        return -1;
    }
    std::optional<std::uint8_t> answer;
    if (request == TIOCGSERIAL) {
        const std::uint8_t ask = kAdapterGetFlags;
        answer = adapter.Ask(&ask, 1);
        if (answer) {
            // What an FTDI driver reports: its 48 MHz / 16 base rate, and the flags it keeps.
            *settings = serial_struct{};
            settings->type = PORT_16550A;
            settings->baud_base = 3000000;
            settings->xmit_fifo_size = 256;
            settings->flags = (*answer & kAdapterLowLatencyBit) != 0 ? ASYNC_LOW_LATENCY : 0;
        }
    } else {
        const std::uint8_t set[2] = {
            static_cast<std::uint8_t>(kAdapterSetFlags),
            static_cast<std::uint8_t>(
                (settings->flags & ASYNC_LOW_LATENCY) != 0 ? kAdapterLowLatencyBit : 0)};
        answer = adapter.Ask(set, sizeof set);
        if (answer && *answer != kAdapterDone) {
            answer.reset();
        }
    }
    if (!answer) {
        errno = EIO;
        return -1;
    }
    return 0;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list rest;
    va_start(rest, request);
    void* argument = va_arg(rest, void*);
    va_end(rest);
    if (request == TIOCGSERIAL || request == TIOCSSERIAL) {
        const int saved = errno;
        if (const std::optional<int> result = AnswerFromAdapter(fd, request, argument)) {
            return *result;
        }
        errno = saved;
    }
    return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}
