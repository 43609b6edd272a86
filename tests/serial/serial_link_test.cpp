// The serial link over a real pseudo-terminal: the test holds the master and plays the device.
#include "serial/serial_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "serial/port_table.h"
#include "tests/ports/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// This is an index into kStandardBaudRates, not a rate. The SerialLinkTables test at the end pins
// the table's order, so position 6 is 460800.
constexpr int kBaud460800 = 6;
constexpr const char* kUnableToOpen = "Unable to open COM port";
constexpr const char* kErrorSetting = "Error setting the COM port!";

std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // The i / 256 term keeps the blocks apart: i * 7 alone repeats every 256 bytes, since 256
        // * 7 is 0 modulo 256. With seed 5, byte 0 is 5, byte 256 is 6 and byte 512 is 7, so a
        // lost or swapped block shows. The pattern as a whole repeats only after 65536 bytes, the
        // largest size used here.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 256);
    }
    return bytes;
}

std::vector<std::uint8_t> EveryByteValue() {
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

long long MillisecondsSince(Clock::time_point start) {
    // The cast drops the fraction, so 4.9 ms counts as 4. A lower bound checked against this value
    // is therefore a time that really passed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Each test gets its own pty and its own closed link. The tests drive Link on the slave path,
// while Pty plays the device on the master side through Send and Receive. Tests that look at the
// line's settings go through Pty.SlaveFd() instead.
class SerialLinkTest : public ::testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test tries to open an empty
    // path.
    void SetUp() override { ASSERT_FALSE(Pty.SlavePath().empty()) << "openpty failed"; }

    void OpenOrFail(int baudIndex = kBaud460800) {
        const CPortOpenError error =
            Link.Open(Pty.SlavePath(), kStandardBaudRates[static_cast<std::size_t>(baudIndex)]);
        // ASSERT_TRUE returns from this helper only. The calling test is marked as failed but goes
        // on, so a test that cannot continue without a port has to check IsOpen() itself.
        ASSERT_TRUE(Link.IsOpen()) << error.Detail;
        EXPECT_FALSE(error.IsError());
    }

    // Reads through the link until count bytes came or the time ran out.
    std::vector<std::uint8_t> ReadThroughLink(std::size_t count,
                                              std::chrono::milliseconds timeout) {
        std::vector<std::uint8_t> received;
        std::uint8_t chunk[245];
        const auto deadline = Clock::now() + timeout;
        // The deadline is checked between reads, and an empty Read waits out its own short window,
        // so the loop does not run hot. Each round asks for a full chunk, not for what is still
        // missing, so the result can be longer than count. Callers compare the whole vector, which
        // makes surplus bytes a failure.
        while (received.size() < count && Clock::now() < deadline) {
            const std::uint16_t n = Link.Read(chunk, sizeof chunk);
            received.insert(received.end(), chunk, chunk + n);
        }
        return received;
    }

    CPtyPair Pty;
    // Members are destroyed in reverse order, so Link goes first, while its pty still exists.
    CSerialLink Link;
};

TEST_F(SerialLinkTest, OpensAndClosesWithoutMessages) {
    CTraceCapture trace;
    OpenOrFail();
    EXPECT_NE(trace.Text().find("[SerialLink] opened " + Pty.SlavePath() + " at 460800 bit/s\n"),
              std::string::npos)
        << trace.Text();

    Link.Close();
    EXPECT_FALSE(Link.IsOpen());
    Link.Close();  // closing a closed link changes nothing
    EXPECT_FALSE(Link.IsOpen());
}

TEST_F(SerialLinkTest, APortThatRefusesLowLatencyOpensWithOneTraceLine) {
    // A pty has no serial driver: it refuses TIOCGSERIAL as some USB drivers do. The port opens,
    // nothing is shown, and the trace says it once, with the timer the system shows (none here).
    CTraceCapture trace;
    OpenOrFail();
    EXPECT_EQ(Link.GetAdapterLatency().Request, ELowLatencyRequest::Refused);
    EXPECT_FALSE(Link.GetAdapterLatency().TimerMs.has_value());
    EXPECT_EQ(Link.GetOpenRate(), 460800u);
    const std::string line = "[SerialLink] " + Pty.SlavePath() +
                             ": low latency refused (not a serial device), adapter latency timer "
                             "unknown\n";
    const std::string text = trace.Text();
    // The expected line itself contains "low latency", so the second search starts behind its end.
    // Any further hit there would be a second report of the same refusal.
    const std::size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("low latency", at + line.size()), std::string::npos) << text;
    Link.Close();
    // text is a copy taken before Close, so a longer trace now would mean that closing wrote
    // something.
    EXPECT_EQ(text.size(), trace.Text().size()) << "closing has nothing to restore";
}

TEST_F(SerialLinkTest, ReopenClosesTheOldHandleFirst) {
    // Counting before the first open puts the pty's descriptors, and whatever Link holds while
    // closed, into the baseline. The open port must then add exactly one.
    const std::size_t closedCount = OpenDescriptorCount();
    OpenOrFail();
    const std::size_t openCount = OpenDescriptorCount();
    EXPECT_EQ(openCount, closedCount + 1);

    // The same port again: the old handle's lock would refuse this if it were still open.
    OpenOrFail();
    // A handle left behind by the second open would make this one more than openCount.
    EXPECT_EQ(OpenDescriptorCount(), openCount);
    const std::vector<std::uint8_t> frame = {0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04};
    Link.Write(frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(Pty.Receive(frame.size(), 2s), frame);

    Link.Close();
    EXPECT_EQ(OpenDescriptorCount(), closedCount);
}

TEST_F(SerialLinkTest, ReopenOnAnotherPortReleasesTheFirst) {
    CPtyPair second;
    CSerialLink link;
    EXPECT_FALSE(link.Open(Pty.SlavePath(), 460800).IsError());
    ASSERT_TRUE(link.IsOpen());
    EXPECT_FALSE(link.Open(second.SlavePath(), 460800).IsError());
    ASSERT_TRUE(link.IsOpen());

    // link stays open on the second pty during this check, so the first port can only be free
    // because the reopen let go of it.
    CSerialLink other;
    const CPortOpenError error = other.Open(Pty.SlavePath(), 460800);
    EXPECT_TRUE(other.IsOpen()) << error.Detail;
    EXPECT_FALSE(error.IsError());
}

TEST_F(SerialLinkTest, FailedReopenLeavesTheLinkClosed) {
    const std::size_t closedCount = OpenDescriptorCount();
    OpenOrFail();
    // Rate 0 is refused on a port that had just opened well. The old handle must be gone all the
    // same: a failed Open leaves the link closed and does not fall back to the earlier connection.
    EXPECT_EQ(Link.Open(Pty.SlavePath(), 0).Message, kUnableToOpen);
    EXPECT_FALSE(Link.IsOpen());
    EXPECT_EQ(OpenDescriptorCount(), closedCount);

    OpenOrFail();  // and a good open says no error
}

TEST_F(SerialLinkTest, SecondOpenerIsRefusedUntilTheFirstCloses) {
    OpenOrFail();
    CSerialLink other;
    const CPortOpenError refused = other.Open(Pty.SlavePath(), 460800);
    EXPECT_FALSE(other.IsOpen());
    EXPECT_EQ(refused.Message, kUnableToOpen);
    EXPECT_EQ(refused.Reason, "Device or resource busy");
    EXPECT_EQ(refused.Detail, "open " + Pty.SlavePath() + ": Device or resource busy");

    // The first keeps working.
    ASSERT_TRUE(Link.IsOpen());
    const std::vector<std::uint8_t> frame = Pattern(40, 3);
    Link.Write(frame.data(), static_cast<std::uint32_t>(frame.size()));
    EXPECT_EQ(Pty.Receive(frame.size(), 2s), frame);
    ASSERT_TRUE(Pty.Send(frame));
    EXPECT_EQ(ReadThroughLink(frame.size(), 2s), frame);

    // Closing releases the port (the lock included).
    Link.Close();
    // This is the same object that was refused above, so a failed Open must leave it fit for
    // another try.
    const CPortOpenError error = other.Open(Pty.SlavePath(), 460800);
    EXPECT_TRUE(other.IsOpen()) << error.Detail;
}

// Message is the general text and Reason the specific cause. The test also expects Reason at the
// end of the error's Detail and at the end of a trace line.
struct OpenFailureCase {
    const char* Name;
    std::string Path;
    std::uint32_t BaudRate;
    const char* Message;
    const char* Reason;
};

TEST_F(SerialLinkTest, OpenFailuresReportTheirTextAndReason) {
    const std::filesystem::path dir = ::testing::TempDir();
    const std::string regularFile = (dir / "varnel-serial-not-a-tty").string();
    // The temporary stream is destroyed at the end of this statement, so the file is written and
    // closed before a link tries to open it.
    std::ofstream(regularFile) << "plain file\n";
    const std::string pty = Pty.SlavePath();

    // The two messages mark how far Open came. A missing path, an empty path and a zero rate give
    // kUnableToOpen, while a file that opens but is no terminal gives kErrorSetting.
    const std::vector<OpenFailureCase> cases = {
        {"missing path", (dir / "varnel-no-such-tty").string(), 460800, kUnableToOpen,
         "No such file or directory"},
        {"regular file", regularFile, 460800, kErrorSetting, "not a serial device"},
        {"/dev/null", "/dev/null", 460800, kErrorSetting, "not a serial device"},
        {"entry naming no device", "", 460800, kUnableToOpen, "no such port"},
        {"no rate", pty, 0, kUnableToOpen, "no such baud rate"},
    };
    for (const OpenFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CTraceCapture trace;
        CSerialLink link;
        // Taken after link is constructed, so descriptors the object itself may hold are not
        // mistaken for leftovers of the failed open.
        const std::size_t closedCount = OpenDescriptorCount();
        const CPortOpenError error = link.Open(c.Path, c.BaudRate);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(error.Message, c.Message);
        EXPECT_EQ(error.Reason, c.Reason);
        const std::string tail = std::string(": ") + c.Reason;
        // std::min keeps the start offset from wrapping when Detail is shorter than the tail. With
        // 5 characters against a tail of 12 the offset is 5 - 5 = 0 and the comparison simply
        // fails. A plain 5 - 12 would wrap to a huge offset and substr would throw.
        EXPECT_EQ(
            error.Detail.substr(error.Detail.size() - std::min(error.Detail.size(), tail.size())),
            tail);
        EXPECT_NE(trace.Text().find("[SerialLink] "), std::string::npos) << trace.Text();
        EXPECT_NE(trace.Text().find(std::string(": ") + c.Reason + "\n"), std::string::npos)
            << trace.Text();
        EXPECT_EQ(OpenDescriptorCount(), closedCount);  // nothing kept from the failed open
        EXPECT_EQ(link.Read(nullptr, 0), 0);
    }
    std::filesystem::remove(regularFile);
}

// The parameter pairs an index into kStandardBaudRates with the termios constant that the line
// must show after Open.
class SerialLineSettingsTest : public SerialLinkTest,
                               public ::testing::WithParamInterface<std::pair<int, speed_t>> {};

TEST_P(SerialLineSettingsTest, OpenLeavesRaw8N1AtTheTableSpeed) {
    const auto [baudIndex, speed] = GetParam();
    // Start from a cooked line with a different frame, plus choices Open must keep.
    termios before{};
    // Line settings belong to the terminal, not to one descriptor. The test can therefore prepare
    // them and read them back through its own slave descriptor, while the link works through
    // another.
    ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &before), 0);
    before.c_iflag |= ICRNL | IXON | IXOFF | INLCR | ISTRIP | BRKINT;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN | ECHOE;
    // CSIZE is a field of several bits, so it is cleared before CS7 goes in. CS7, PARENB and
    // CSTOPB contradict 8N1 and have to go, while CRTSCTS and HUPCL are the choices expected to
    // survive.
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    // B1200 is not among the tested speeds, so a speed that Open failed to set cannot pass by
    // chance.
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    ASSERT_EQ(tcsetattr(Pty.SlaveFd(), TCSANOW, &before), 0);

    OpenOrFail(baudIndex);
    termios after{};
    ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &after), 0);
    EXPECT_EQ(after.c_iflag &
                  (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | ISTRIP | BRKINT | PARMRK | INPCK),
              0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    // The whole field is compared because CS7 and CS8 share a bit, so a test for a nonzero result
    // would accept both.
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(after.c_cflag & CREAD, 0u);
    // What raw 8N1 does not need stays as the port had it.
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u);
    EXPECT_NE(after.c_cflag & HUPCL, 0u);
    EXPECT_EQ(cfgetospeed(&after), speed);
    EXPECT_EQ(cfgetispeed(&after), speed);
}

INSTANTIATE_TEST_SUITE_P(
    EveryBaudIndex, SerialLineSettingsTest,
    ::testing::Values(std::pair<int, speed_t>{0, B9600}, std::pair<int, speed_t>{1, B19200},
                      std::pair<int, speed_t>{2, B38400}, std::pair<int, speed_t>{3, B57600},
                      std::pair<int, speed_t>{4, B115200}, std::pair<int, speed_t>{5, B230400},
                      std::pair<int, speed_t>{6, B460800}),
    [](const ::testing::TestParamInfo<std::pair<int, speed_t>>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so index 6
        // becomes BaudIndex6.
        return "BaudIndex" + std::to_string(info.param.first);
    });

TEST_F(SerialLinkTest, EveryByteValueCrossesUnchangedBothWays) {
    OpenOrFail();
    // 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F... are what a cooked tty would translate or swallow.
    const std::vector<std::uint8_t> bytes = EveryByteValue();
    EXPECT_TRUE(Link.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(Pty.Receive(bytes.size(), 2s), bytes);

    ASSERT_TRUE(Pty.Send(bytes));
    // 256 bytes are more than the 245 that ReadThroughLink asks for at a time, so this also joins
    // the results of at least two reads.
    EXPECT_EQ(ReadThroughLink(bytes.size(), 2s), bytes);
}

TEST_F(SerialLinkTest, ReadWithNothingPendingReturnsZeroAfterItsWindow) {
    OpenOrFail();
    std::array<std::uint8_t, 245> buffer{};
    // Repeated because an empty read must leave the link in a state where the next one waits
    // again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = Clock::now();
        EXPECT_EQ(Link.Read(buffer.data(), buffer.size()), 0);
        const long long elapsed = MillisecondsSince(start);
        // The lower bound shows that Read waits for input before it gives up. The upper one is
        // wide, so a busy machine does not fail the test.
        EXPECT_GE(elapsed, 4);
        EXPECT_LT(elapsed, 500);
    }
}

TEST_F(SerialLinkTest, ReadDeliversAtMostTheCountAskedAndKeepsTheRest) {
    OpenOrFail();
    const std::vector<std::uint8_t> sent = Pattern(300, 11);
    ASSERT_TRUE(Pty.Send(sent));
    // All 300 bytes have to be pending before the first Read, which could otherwise return with
    // fewer than 245. The reads then give 245, 300 - 245 = 55 and finally 0, so nothing is lost or
    // delivered twice.
    ASSERT_TRUE(Pty.WaitUntilPending(sent.size(), 2s));

    std::array<std::uint8_t, 300> buffer{};
    ASSERT_EQ(Link.Read(buffer.data(), 245), 245);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 245, sent.begin()));
    ASSERT_EQ(Link.Read(buffer.data(), 245), 55);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 55, sent.begin() + 245));
    EXPECT_EQ(Link.Read(buffer.data(), 245), 0);
}

TEST_F(SerialLinkTest, ReadAndWriteOnAClosedLinkDoNothing) {
    std::array<std::uint8_t, 16> buffer{};
    // The fill value makes it visible if Read touches the buffer although it reports 0 bytes.
    buffer.fill(0xAA);
    EXPECT_EQ(Link.Read(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_FALSE(Link.Write(buffer.data(), buffer.size()));
    EXPECT_TRUE(Pty.Receive(1, 50ms).empty());

    // Also after a close: bytes waiting for the port are not delivered through a stale handle.
    OpenOrFail();
    Link.Close();
    ASSERT_TRUE(Pty.Send({1, 2, 3}));
    EXPECT_EQ(Link.Read(buffer.data(), buffer.size()), 0);
    EXPECT_FALSE(Link.Write(buffer.data(), buffer.size()));
    EXPECT_TRUE(Pty.Receive(1, 50ms).empty());
}

TEST_F(SerialLinkTest, WriteLargerThanThePtyBufferArrivesWhole) {
    OpenOrFail();
    const std::vector<std::uint8_t> frame = Pattern(64 * 1024, 5);
    std::vector<std::uint8_t> received;
    // The device has to read while Write is running, because 64 KiB do not fit in the pty's buffer
    // and Write would give up on a full line. received belongs to this thread until join, so it
    // needs no lock.
    std::thread device([&] { received = Pty.Receive(frame.size(), 30s); });
    EXPECT_TRUE(Link.Write(frame.data(), static_cast<std::uint32_t>(frame.size())));
    device.join();
    EXPECT_EQ(received.size(), frame.size());
    EXPECT_TRUE(received == frame);
}

TEST_F(SerialLinkTest, WriteGivesUpWhenTheLineNeverDrains) {
    OpenOrFail();
    // Fill the line towards the device, which never reads, through the test's own descriptor.
    const int slave = Pty.SlaveFd();
    // Without O_NONBLOCK the fill loop below would block for good on the full line. The flag
    // applies to the test's own open of the slave, not to the link's.
    fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    const std::vector<std::uint8_t> filler(4096, 0x55);
    // The kernel moves pty data on in the background, so room can appear shortly after a write was
    // refused. The pauses and further rounds fill that as well. Otherwise Write might still place
    // part of its frame.
    for (int round = 0; round < 3; ++round) {
        while (write(slave, filler.data(), filler.size()) > 0) {
        }
        std::this_thread::sleep_for(20ms);
    }

    CTraceCapture trace;
    const std::vector<std::uint8_t> frame = Pattern(1000, 1);
    const auto start = Clock::now();
    EXPECT_FALSE(Link.Write(frame.data(), static_cast<std::uint32_t>(frame.size())));
    const long long elapsed = MillisecondsSince(start);
    // For this frame the limit is 500 + 1000 = 1500 ms, and the bound leaves 300 ms of slack.
    EXPECT_GE(elapsed, 1200);  // 500 ms + 1 ms per byte, not at once
    EXPECT_LT(elapsed, 10000);
    EXPECT_NE(trace.Text().find("[SerialLink] write timed out after "), std::string::npos)
        << trace.Text();
}

TEST_F(SerialLinkTest, HungUpPortNeitherDeliversNorSpins) {
    OpenOrFail();
    Pty.CloseMaster();
    std::array<std::uint8_t, 245> buffer{};
    EXPECT_EQ(Link.Read(buffer.data(), buffer.size()), 0);
    // The worker's wait must still take its time, or its loop would spin.
    const auto start = Clock::now();
    // A hang-up makes a plain poll return at once, each time it is called. The wait must report no
    // input and still take about the 200 ms asked for, with 50 ms of slack in the check below.
    EXPECT_FALSE(Link.WaitForInput(200));
    EXPECT_GE(MillisecondsSince(start), 150);
    EXPECT_FALSE(Link.Write(buffer.data(), buffer.size()));  // harmless
    // A hang-up does not close the link by itself. IsOpen() stays true until somebody calls Close.
    EXPECT_TRUE(Link.IsOpen());
}

// The Later triggers fire from a second thread about 50 ms after it starts, normally while the
// wait is running. BytesPending and WakeBefore are in place before the wait begins.
enum class WakeTrigger { Nothing, BytesLater, BytesPending, WakeLater, WakeBefore };

struct WaitCase {
    const char* Name;
    bool LinkOpen;
    WakeTrigger Trigger;
    // This sets both the expected result and the timeout used: 5000 ms if the wait should be cut
    // short, 150 ms if it should run out.
    bool EndsEarly;
};

// GoogleTest finds this by its name and argument types, and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const WaitCase& c, std::ostream* out) {
    *out << c.Name;
}

class SerialWaitTest : public SerialLinkTest, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(SerialWaitTest, WaitEndsEarlyOnlyOnBytesOrWake) {
    const WaitCase& c = GetParam();
    if (c.LinkOpen) {
        OpenOrFail();
    }
    constexpr int kShortTimeoutMs = 150;
    constexpr int kLongTimeoutMs = 5000;
    // Stays empty in the cases without a second thread, hence the joinable() check. No fatal
    // assertion may come between starting the thread and joining it: returning with a joinable
    // thread ends the whole program.
    std::thread trigger;
    switch (c.Trigger) {
        case WakeTrigger::Nothing:
            break;
        case WakeTrigger::BytesPending:
            ASSERT_TRUE(Pty.Send({0x01, 0x04}));
            ASSERT_TRUE(Pty.WaitUntilPending(2, 2s));
            break;
        case WakeTrigger::BytesLater:
            trigger = std::thread([this] {
                std::this_thread::sleep_for(50ms);
                Pty.Send({0x01, 0x04});
            });
            break;
        case WakeTrigger::WakeLater:
            trigger = std::thread([this] {
                std::this_thread::sleep_for(50ms);
                Link.Wake();
            });
            break;
        case WakeTrigger::WakeBefore:
            // No wait is running yet, so the wake has to be remembered until the next one starts.
            Link.Wake();
            Link.Wake();  // two wakes still end only the next wait
            break;
    }
    const auto start = Clock::now();
    const bool early = Link.WaitForInput(c.EndsEarly ? kLongTimeoutMs : kShortTimeoutMs);
    const long long elapsed = MillisecondsSince(start);
    if (trigger.joinable()) {
        trigger.join();
    }
    EXPECT_EQ(early, c.EndsEarly);
    if (c.EndsEarly) {
        // The trigger comes at about 50 ms and the timeout at 5000 ms, so anything under 2500 ms
        // was ended by the trigger.
        EXPECT_LT(elapsed, kLongTimeoutMs / 2);
    } else {
        EXPECT_GE(elapsed, kShortTimeoutMs - 20);
    }
    // Only the wake cases get a second wait. In the cases with bytes nothing has read them, so
    // they could end another wait too.
    if (c.Trigger == WakeTrigger::WakeBefore || c.Trigger == WakeTrigger::WakeLater) {
        // The wake was used up: the next wait runs its full time.
        const auto again = Clock::now();
        EXPECT_FALSE(Link.WaitForInput(100));
        EXPECT_GE(MillisecondsSince(again), 80);
    }
}

// The closed cases show that WaitForInput needs no port: it still takes its full time and Wake
// still ends it.
INSTANTIATE_TEST_SUITE_P(
    Triggers, SerialWaitTest,
    ::testing::Values(WaitCase{"OpenNothing", true, WakeTrigger::Nothing, false},
                      WaitCase{"OpenBytesLater", true, WakeTrigger::BytesLater, true},
                      WaitCase{"OpenBytesPending", true, WakeTrigger::BytesPending, true},
                      WaitCase{"OpenWakeLater", true, WakeTrigger::WakeLater, true},
                      WaitCase{"OpenWakeBefore", true, WakeTrigger::WakeBefore, true},
                      WaitCase{"ClosedNothing", false, WakeTrigger::Nothing, false},
                      WaitCase{"ClosedWakeLater", false, WakeTrigger::WakeLater, true},
                      WaitCase{"ClosedWakeBefore", false, WakeTrigger::WakeBefore, true}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.Name); });

TEST(SerialLinkTables, BaudRates) {
    const std::array<std::uint32_t, CSerialLink::kBaudCount> rates = {9600,   19200,  38400, 57600,
                                                                      115200, 230400, 460800};
    // The order counts as well as the values, since the tests above pick rates by position.
    // Comparing std::array also ties the length: a table without exactly kBaudCount entries would
    // not compile here.
    EXPECT_EQ(kStandardBaudRates, rates);
}

}  // namespace
