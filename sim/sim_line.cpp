/*
 * Opens a pseudo-terminal master or a real serial port as one non-blocking raw descriptor and
 * moves bytes through it. Both open calls first close what was open and, on failure, leave the
 * line closed with the reason in *error. MakeRaw serves both, on the slave side for a pty and on
 * the port itself otherwise.
 */
#include "sim/sim_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Reads errno, so it must run straight after the failing call, before Close or anything else can
// change it.
std::string Reason(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool MakeRaw(int fd, speed_t speed, std::string* error) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        *error = Reason("tcgetattr");
        return false;
    }
    cfmakeraw(&settings);
    // CLOCAL ignores the modem control lines, so a missing carrier does not hang up the port;
    // CREAD enables the receiver.
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(CSTOPB | PARENB | CRTSCTS);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (speed != 0 && (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0)) {
        *error = Reason("cfsetspeed");
        return false;
    }
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        *error = Reason("tcsetattr");
        return false;
    }
    return true;
}

// Returns 0 for a rate not listed here, which OpenPort reports as unsupported before it touches
// the port.
speed_t SpeedOf(unsigned baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return 0;
    }
}

}  // namespace

CSimLine::~CSimLine() {
    Close();
}

bool CSimLine::OpenPty(std::string* error) {
    Close();
    Descriptor = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (Descriptor < 0) {
        *error = Reason("posix_openpt");
        return false;
    }
    char name[128] = {};
    if (grantpt(Descriptor) != 0 || unlockpt(Descriptor) != 0 ||
        ptsname_r(Descriptor, name, sizeof name) != 0) {
        *error = Reason("pty set-up");
        Close();
        return false;
    }
    HostDevicePath = name;
    SlaveKeeper = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (SlaveKeeper < 0) {
        *error = Reason("open pty slave");
        Close();
        return false;
    }
    // Raw on the slave's termios so the line discipline translates nothing in either direction.
    if (!MakeRaw(SlaveKeeper, B460800, error)) {
        Close();
        return false;
    }
    // Reading the flags first keeps those already set while O_NONBLOCK is added.
    fcntl(Descriptor, F_SETFL, fcntl(Descriptor, F_GETFL) | O_NONBLOCK);
    return true;
}

bool CSimLine::OpenPort(const std::string& path, unsigned baud, std::string* error) {
    Close();
    const speed_t speed = SpeedOf(baud);
    if (speed == 0) {
        *error = "unsupported baud rate " + std::to_string(baud);
        return false;
    }
    Descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Descriptor < 0) {
        *error = Reason(("open " + path).c_str());
        return false;
    }
    // TIOCEXCL refuses later opens but does not notice a program that already has the port; flock
    // catches one that holds its own lock.
    if (ioctl(Descriptor, TIOCEXCL) != 0 || flock(Descriptor, LOCK_EX | LOCK_NB) != 0) {
        *error = Reason(("lock " + path).c_str());
        Close();
        return false;
    }
    if (!MakeRaw(Descriptor, speed, error)) {
        Close();
        return false;
    }
    HostDevicePath = path;
    return true;
}

// Setting each descriptor to -1 makes a repeated call harmless and lets Read and Write see a
// closed line. HostDevicePath keeps its old value.
void CSimLine::Close() {
    if (Descriptor >= 0) {
        close(Descriptor);
        Descriptor = -1;
    }
    if (SlaveKeeper >= 0) {
        close(SlaveKeeper);
        SlaveKeeper = -1;
    }
}

long CSimLine::Read(std::uint8_t* buffer, std::size_t max) {
    if (Descriptor < 0) {
        return -1;
    }
    const ssize_t n = read(Descriptor, buffer, max);
    if (n > 0) {
        return static_cast<long>(n);
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    // EIO on a pty master means no slave is open; we keep one open, so this is a real loss.
    return -1;
}

// Continues after a partial write and polls in steps of 5 ms while the buffer is full. waitedMs is
// not reset by progress, so one call gives up after ten steps, about 50 ms of waiting in all.
std::size_t CSimLine::Write(const std::uint8_t* bytes, std::size_t count) {
    constexpr int kPatienceMs = 50;
    std::size_t done = 0;
    int waitedMs = 0;
    while (Descriptor >= 0 && done < count) {
        const ssize_t n = write(Descriptor, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        }
        if (waitedMs >= kPatienceMs) {
            break;
        }
        pollfd p{Descriptor, POLLOUT, 0};
        poll(&p, 1, 5);
        // Counts a whole step even when poll returns early, which bounds the number of retries.
        waitedMs += 5;
    }
    return done;
}
