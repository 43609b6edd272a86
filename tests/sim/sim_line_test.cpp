// The simulator's pty from the host's side: exclusive opening, reopening, and a real port path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "tests/sim/sim_fixture.h"

namespace {
namespace {

class SimLineTest : public SimFixture {};

// The way the host opens its port: no controlling tty, TIOCEXCL, then an exclusive flock.
int OpenExclusively(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SimLineTest, HostCanOpenTheSlaveExclusivelyAndReopenIt) {
    Start();
    Host.reset();  // the fixture's plain host steps aside
    const std::string path = Device->SlavePath();

    const int first = OpenExclusively(path);
    ASSERT_GE(first, 0) << "the simulator must not hold a lock on the slave";
    EXPECT_LT(OpenExclusively(path), 0) << "a second host must be refused";

    termios settings{};
    ASSERT_EQ(tcgetattr(first, &settings), 0);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG), 0u) << "the pty starts raw";
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    close(first);

    // After the host closed the port, the device still serves the next one.
    const int second = OpenExclusively(path);
    ASSERT_GE(second, 0);
    close(second);
    Host = std::make_unique<CTestHost>(path);
    EXPECT_EQ(Exchange(kReadBootInfoFrame, kBootInfo23.size()), kBootInfo23);
    EXPECT_TRUE(Device->IsRunning());
}

TEST_F(SimLineTest, ServesAnExistingTtyAsAPort) {
    // The slave of a second simulator's pty stands in for a serial port.
    CDeviceSimulator outer;
    ASSERT_TRUE(outer.StartOnPty());
    CDeviceSimulator device(Configuration);
    ASSERT_TRUE(device.StartOnPort(outer.SlavePath(), 460800)) << device.LastError();
    EXPECT_EQ(device.SlavePath(), outer.SlavePath());
    EXPECT_LT(OpenExclusively(outer.SlavePath()), 0) << "the port is held exclusively";

    CDeviceSimulator refused;
    EXPECT_FALSE(refused.StartOnPort("/nonexistent/tty", 460800));
    EXPECT_FALSE(refused.LastError().empty());
    EXPECT_FALSE(refused.StartOnPort(outer.SlavePath(), 12345));
}

}  // namespace
}  // namespace
