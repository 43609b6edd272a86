// POSIX backend: a termios device opened exclusively, raw 8N1, read and written through poll() so
// the read window and the write time-out are ours and the worker's wait can be woken.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <new>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "serial/serial_link.h"

namespace {

constexpr int kClosed = CSerialLink::kNoPort;
constexpr auto kWriteBaseTimeout = std::chrono::milliseconds(500);

constexpr short kPortFailed = POLLHUP | POLLERR | POLLNVAL;

using Clock = std::chrono::steady_clock;

std::string SystemReason(int error) {
    if (error == ENOTTY) {
        return kNotASerialDevice;
    }
    return std::error_code(error, std::generic_category()).message();
}

// What a poll's failure flags say, in a few words.
std::string PollFailure(short revents) {
    if ((revents & POLLHUP) != 0) {
        return "hung up";
    }
    return (revents & POLLNVAL) != 0 ? "closed" : "error condition";
}

// A failed call's reason; a tty that has hung up (its device gone) says so rather than EIO.
std::string CallFailure(int fd, int error) {
    pollfd port{fd, 0, 0};
    if (poll(&port, 1, 0) > 0 && (port.revents & kPortFailed) != 0) {
        return PollFailure(port.revents);
    }
    return SystemReason(error);
}

// Milliseconds left until deadline, rounded up so a poll never ends before it; 0 once it passed.
int MillisecondsUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool SpeedCode(std::uint32_t rate, speed_t& code) {
    switch (rate) {
        case 9600:
            code = B9600;
            return true;
        case 19200:
            code = B19200;
            return true;
        case 38400:
            code = B38400;
            return true;
        case 57600:
            code = B57600;
            return true;
        case 115200:
            code = B115200;
            return true;
#ifdef B230400
        case 230400:
            code = B230400;
            return true;
#endif
#ifdef B460800
        case 460800:
            code = B460800;
            return true;
#endif
        default:
            return false;
    }
}

// Raw 8N1 at the given rate. Only what raw binary 8N1 needs is changed; flow-control and modem
// choices already made on the port (CRTSCTS, HUPCL...) stay as they were.
bool ConfigureRaw8N1(int fd, std::uint32_t rate, std::string& reason) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    speed_t speed{};
    if (!SpeedCode(rate, speed) || cfsetispeed(&settings, speed) != 0 ||
        cfsetospeed(&settings, speed) != 0) {
        reason = "speed " + std::to_string(rate) + " not supported";
        return false;
    }
    settings.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                               ICRNL | IXON | IXOFF | IXANY | INPCK);
#ifdef IUCLC
    settings.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    settings.c_lflag &=
        ~static_cast<tcflag_t>(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
    settings.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    // Reads never block in the driver: the 5 ms window is timed with poll().
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    // tcsetattr succeeds when any part of the request was taken: check the part we rely on.
    termios applied{};
    if (tcgetattr(fd, &applied) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    const tcflag_t frameBits = CSIZE | PARENB | CSTOPB;
    if (cfgetospeed(&applied) != speed || (applied.c_cflag & frameBits) != CS8 ||
        (applied.c_lflag & ICANON) != 0) {
        reason = "the port refused " + std::to_string(rate) + " bit/s 8N1 raw";
        return false;
    }
    return true;
}

}  // namespace

// A self-pipe: Wake writes a byte, WaitForInput polls the read end next to the port.
struct CSerialLink::Waker {
    int ReadEnd = -1;
    int WriteEnd = -1;

    Waker() {
        int ends[2];
        if (pipe(ends) != 0) {
            return;  // WaitForInput then only watches the port and the clock
        }
        for (int end : ends) {
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
            fcntl(end, F_SETFD, FD_CLOEXEC);
        }
        ReadEnd = ends[0];
        WriteEnd = ends[1];
    }
    ~Waker() {
        if (ReadEnd >= 0) {
            close(ReadEnd);
            close(WriteEnd);
        }
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    void Drain() const {
        std::uint8_t sink[64];
        while (read(ReadEnd, sink, sizeof sink) > 0) {
        }
    }
};

CSerialLink::Waker* CSerialLink::CreateWaker() {
    return new (std::nothrow) Waker;
}

void CSerialLink::DestroyWaker(Waker* waker) {
    delete waker;
}

CPortOpenError CSerialLink::OpenDevice(const std::string& path, std::uint32_t rate, int& port) {
    // O_NONBLOCK keeps a modem line from holding up the open; the timing is ours afterwards.
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return OpenFailure(kUnableToOpen, "open " + path, SystemReason(errno));
    }
    // TIOCEXCL does not stop root, so an advisory lock keeps every second opener out as well.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        close(fd);
        return OpenFailure(kUnableToOpen, "open " + path, SystemReason(error));
    }
    std::string reason;
    if (!ConfigureRaw8N1(fd, rate, reason)) {
        close(fd);
        return OpenFailure(kErrorSetting, "set up " + path, reason);
    }
    ioctl(fd, TIOCEXCL);
    // RTS off for as long as the port is open. A pty has no modem lines: that failure is harmless.
    int rts = TIOCM_RTS;
    ioctl(fd, TIOCMBIC, &rts);
    // Start like a freshly opened port: nothing left over from an earlier user.
    tcflush(fd, TCIFLUSH);
    port = fd;
    return {};
}

void CSerialLink::LowerLatency(int fd, const std::string& path) {
    Latency = CAdapterLatency{};
    LowLatencySetByUs = false;
#ifdef __linux__
    // A USB-serial adapter holds the device's short answers until its latency timer ticks (16 ms
    // on an FTDI chip); with the low-latency flag its driver runs the timer at 1 ms.
    serial_struct settings{};
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        Latency.Request = ELowLatencyRequest::Refused;
        Latency.RefusedBecause = SystemReason(errno);
    } else if ((settings.flags & ASYNC_LOW_LATENCY) != 0) {
        Latency.Request = ELowLatencyRequest::AlreadySet;
    } else {
        settings.flags |= ASYNC_LOW_LATENCY;
        serial_struct kept{};
        if (ioctl(fd, TIOCSSERIAL, &settings) != 0) {
            Latency.Request = ELowLatencyRequest::Refused;
            Latency.RefusedBecause = SystemReason(errno);
        } else if (ioctl(fd, TIOCGSERIAL, &kept) != 0 || (kept.flags & ASYNC_LOW_LATENCY) == 0) {
            LowLatencySetByUs = true;  // whatever the driver did with it, Close clears it
            Latency.Request = ELowLatencyRequest::Refused;
            Latency.RefusedBecause = "the driver did not keep it";
        } else {
            LowLatencySetByUs = true;
            Latency.Request = ELowLatencyRequest::Granted;
        }
    }
#else
    (void)fd;
#endif
    // Read after the request: the value now in force.
    Latency.TimerMs = ReadAdapterTimer(path);
    const std::string timer =
        Latency.TimerMs ? std::to_string(*Latency.TimerMs) + " ms" : std::string("unknown");
    Log("[SerialLink] %s: low latency %s, adapter latency timer %s\n", path.c_str(),
        DescribeLowLatencyRequest(Latency).c_str(), timer.c_str());
}

void CSerialLink::RestoreLatency(int fd) {
    if (!LowLatencySetByUs) {
        return;
    }
    LowLatencySetByUs = false;
#ifdef __linux__
    serial_struct settings{};
    if (ioctl(fd, TIOCGSERIAL, &settings) != 0) {
        return;
    }
    settings.flags &= ~ASYNC_LOW_LATENCY;
    if (ioctl(fd, TIOCSSERIAL, &settings) != 0) {
        const std::string reason = SystemReason(errno);
        Log("[SerialLink] low latency not cleared at close: %s\n", reason.c_str());
    }
#else
    (void)fd;
#endif
}

void CSerialLink::Close() {
    CloseNetwork();
    const int fd = PortHandle.exchange(kClosed);
    if (fd == kClosed) {
        return;
    }
    RestoreLatency(fd);
    ioctl(fd,
          TIOCNXCL);  // the tty outlives our descriptor (a pty slave does): do not leave it locked
    flock(fd, LOCK_UN);
    close(fd);
}

bool CSerialLink::IsOpen() const {
    return PortHandle.load() != kClosed || Network != nullptr;
}

std::uint16_t CSerialLink::ReadWithin(std::uint8_t* buffer, std::uint32_t maxCount, int windowMs) {
    LastReadCount = 0;
    if (Network != nullptr) {
        return ReadNetwork(buffer, maxCount, windowMs);
    }
    const int fd = PortHandle.load();
    if (fd == kClosed || buffer == nullptr || maxCount == 0) {
        return 0;
    }
    const std::size_t wanted = std::min<std::uint32_t>(maxCount, 0xFFFF);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(windowMs, 0));
    std::size_t got = 0;
    while (got < wanted) {
        const ssize_t n = read(fd, buffer + got, wanted - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            NoteFailure(CallFailure(fd, errno));
            break;  // a failed read delivers what came before it
        }
        // Nothing queued right now (a raw tty with VMIN 0 answers 0 or EAGAIN).
        if (got > 0) {
            break;  // bytes are there: no need to wait out the window
        }
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            break;
        }
        pollfd port{fd, POLLIN, 0};
        const int ready = poll(&port, 1, left);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        // A hung-up tty reports POLLIN as well, yet has nothing to deliver.
        if (ready > 0 && (port.revents & kPortFailed) != 0) {
            NoteFailure(PollFailure(port.revents));
            break;
        }
        if (ready <= 0 || (port.revents & POLLIN) == 0) {
            break;  // window over
        }
    }
    LastReadCount = static_cast<std::uint32_t>(got);
    return static_cast<std::uint16_t>(got);
}

bool CSerialLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
    if (Network != nullptr) {
        return WriteNetwork(buffer, count);
    }
    const int fd = PortHandle.load();
    if (fd == kClosed || buffer == nullptr || count == 0) {
        return false;
    }
    const auto deadline = Clock::now() + kWriteBaseTimeout + std::chrono::milliseconds(count);
    std::size_t sent = 0;
    while (sent < count) {
        const ssize_t n = write(fd, buffer + sent, count - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            const std::string reason = CallFailure(fd, errno);
            Log("[SerialLink] write failed after %zu of %u bytes: %s\n", sent,
                static_cast<unsigned>(count), reason.c_str());
            NoteFailure(reason);
            return false;
        }
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            Log("[SerialLink] write timed out after %zu of %u bytes\n", sent,
                static_cast<unsigned>(count));
            return false;
        }
        pollfd port{fd, POLLOUT, 0};
        const int ready = poll(&port, 1, left);
        if (ready < 0 && errno != EINTR) {
            const std::string reason = SystemReason(errno);
            Log("[SerialLink] write failed after %zu of %u bytes: %s\n", sent,
                static_cast<unsigned>(count), reason.c_str());
            return false;
        }
        if (ready > 0 && (port.revents & POLLOUT) == 0) {
            Log("[SerialLink] write stopped after %zu of %u bytes: port hung up\n", sent,
                static_cast<unsigned>(count));
            NoteFailure(PollFailure(port.revents));
            return false;
        }
    }
    return true;
}

bool CSerialLink::WaitForInput(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const int wakeFd = WakeSource != nullptr ? WakeSource->ReadEnd : -1;
    if (Network != nullptr) {
        bool woken = false;
        const bool early = WaitForNetworkInput(timeoutMs, wakeFd, woken);
        if (woken) {
            WakeSource->Drain();
        }
        return early;
    }
    bool watchPort = true;
    for (;;) {
        const int left = MillisecondsUntil(deadline);
        // poll() skips negative descriptors: a closed link waits on the wake channel alone.
        pollfd watched[2] = {{wakeFd, POLLIN, 0}, {watchPort ? PortHandle.load() : -1, POLLIN, 0}};
        const int ready = poll(watched, 2, left);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(left));  // never spin the loop
            return false;
        }
        if (ready == 0) {
            return false;
        }
        if ((watched[0].revents & POLLIN) != 0) {
            WakeSource->Drain();
            return true;
        }
        if ((watched[1].revents & kPortFailed) != 0) {
            // Hung up (a hung-up tty also reports POLLIN) or failed: it will deliver nothing and
            // would end every poll at once. Wait out the time on the wake channel alone so the
            // worker's loop keeps its pace.
            NoteFailure(PollFailure(watched[1].revents));
            watchPort = false;
            continue;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            int queued = 0;
            if (ioctl(watched[1].fd, FIONREAD, &queued) == 0 && queued == 0) {
                // Readable yet nothing queued: a read would deliver nothing, and every poll would
                // end at once again. Treated like a hang-up for the rest of this wait.
                watchPort = false;
                continue;
            }
            return true;
        }
    }
}

void CSerialLink::Wake() {
    if (WakeSource == nullptr || WakeSource->WriteEnd < 0) {
        return;
    }
    const std::uint8_t signal = 1;
    // A full pipe already holds a wake-up: nothing is lost when this write fails.
    if (write(WakeSource->WriteEnd, &signal, 1) < 0) {
        return;
    }
}
