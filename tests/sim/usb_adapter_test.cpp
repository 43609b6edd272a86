// The simulated USB-serial adapter: what the device sends waits for the latency timer's tick or a
// full USB packet, and the host's low-latency request (over the side channel) makes the timer
// tick every millisecond.
#include "sim/usb_adapter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <numeric>

#include "sim/adapter_control.h"
#include "sim/line_pacer.h"
#include "tests/sim/sim_fixture.h"

namespace {

using namespace std::chrono_literals;

const SimClock::time_point kEpoch{};

Bytes Numbered(std::size_t count) {
    Bytes bytes(count);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
    return bytes;
}

TEST(SimUsbAdapter, HoldsBytesUntilTheNextTickAndKeepsTheirOrder) {
    CUsbAdapter adapter(16ms, kEpoch);
    adapter.Accept({1, 2, 3}, kEpoch + 3ms, 0);
    adapter.Accept({4, 5}, kEpoch + 9ms, 0);
    ASSERT_EQ(adapter.NextRelease(), kEpoch + 16ms);
    EXPECT_TRUE(adapter.TakeReleased(kEpoch + 15ms).empty());
    EXPECT_EQ(adapter.TakeReleased(kEpoch + 16ms), (Bytes{1, 2, 3, 4, 5}));
    EXPECT_FALSE(adapter.NextRelease().has_value());
    // A byte that lands on a tick waits for the next one.
    adapter.Accept({6}, kEpoch + 32ms, 0);
    EXPECT_EQ(adapter.NextRelease(), kEpoch + 48ms);
}

TEST(SimUsbAdapter, AFullPacketGoesAtOnceAndTheRestWaitsForTheTick) {
    CUsbAdapter adapter(16ms, kEpoch);
    constexpr unsigned kBaud = 460800;
    const Bytes burst = Numbered(70);
    const SimClock::time_point last = kEpoch + 5ms;
    adapter.Accept(burst, last, kBaud);
    // The 62nd byte is through 8 byte times before the 70th.
    const SimClock::time_point packetDone = last - LineTime(8, kBaud);
    ASSERT_EQ(adapter.NextRelease(), packetDone);
    EXPECT_EQ(adapter.TakeReleased(packetDone), Bytes(burst.begin(), burst.begin() + 62));
    EXPECT_EQ(adapter.NextRelease(), kEpoch + 16ms);
    EXPECT_EQ(adapter.TakeReleased(kEpoch + 16ms), Bytes(burst.begin() + 62, burst.end()));
}

TEST(SimUsbAdapter, AWriteAcrossATickLeavesInTwoParts) {
    CUsbAdapter adapter(16ms, kEpoch);
    constexpr unsigned kBaud = 9600;  // a byte takes 1.04 ms
    // Bytes 0..3 are through before the 16 ms tick, 4 and 5 after it.
    adapter.Accept(Numbered(6), kEpoch + 16ms + LineTime(2, kBaud) - 100us, kBaud);
    EXPECT_EQ(adapter.TakeReleased(kEpoch + 16ms), (Bytes{0, 1, 2, 3}));
    EXPECT_EQ(adapter.TakeReleased(kEpoch + 32ms), (Bytes{4, 5}));
}

TEST(SimUsbAdapter, LowLatencyTicksEveryMillisecond) {
    CUsbAdapter adapter(16ms, kEpoch);
    adapter.SetLowLatency(true);
    EXPECT_EQ(adapter.TimerPeriod(), 1ms);
    adapter.Accept({1}, kEpoch + 20ms + 300us, 0);
    EXPECT_EQ(adapter.NextRelease(), kEpoch + 21ms);
    adapter.SetLowLatency(false);  // as the driver restores the port's timer
    EXPECT_EQ(adapter.NextRelease(), kEpoch + 32ms);
}

// The simulator with a 16 ms adapter on its pty, exchanged with by hand.
class SimAdapterTest : public SimFixture {
  protected:
    SimAdapterTest() { Configuration.AdapterLatencyMs = 16; }

    // How long each of a few READ_BOOT_INFO exchanges takes, in ms.
    std::vector<double> ExchangeTimes(int rounds) {
        std::vector<double> times;
        for (int i = 0; i < rounds; ++i) {
            const auto start = Clock::now();
            Host->Write(kReadBootInfoFrame);
            EXPECT_EQ(Host->Read(kBootInfo23.size(), 2000ms), kBootInfo23);
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        return times;
    }

    // One request on the adapter's side channel, as the host's driver shim sends it.
    std::optional<std::uint8_t> AskAdapter(const Bytes& request) {
        struct stat tty {};
        if (stat(Device->SlavePath().c_str(), &tty) != 0) {
            return std::nullopt;
        }
        const std::string name = AdapterSocketName(tty.st_rdev);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::copy(name.begin(), name.end(), address.sun_path);
        const int s = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
        std::optional<std::uint8_t> answer;
        std::uint8_t byte = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
            send(s, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size()) &&
            recv(s, &byte, 1, 0) == 1) {
            answer = byte;
        }
        close(s);
        return answer;
    }
};

TEST_F(SimAdapterTest, AnswersReachTheHostOnTheTimersTicks) {
    Start();
    // The device answers at once, yet each answer waits for a tick. The host asks again the moment
    // an answer comes, right after a tick, so the next answer waits nearly the whole period.
    std::vector<double> held = ExchangeTimes(9);
    std::sort(held.begin(), held.end());
    EXPECT_GT(held[held.size() / 2], 8.0);
    EXPECT_FALSE(Device->AdapterStatus().LowLatency);
    EXPECT_EQ(Device->AdapterStatus().TimerPeriod, 16ms);
}

TEST_F(SimAdapterTest, TheHostsLowLatencyRequestMakesTheTimerTickEveryMillisecond) {
    Start();
    EXPECT_EQ(AskAdapter({kAdapterGetFlags}), std::uint8_t{0});
    EXPECT_EQ(AskAdapter({kAdapterSetFlags, kAdapterLowLatencyBit}), std::uint8_t(kAdapterDone));
    EXPECT_EQ(AskAdapter({kAdapterGetFlags}), kAdapterLowLatencyBit);
    const CAdapterStatus status = Device->AdapterStatus();
    EXPECT_TRUE(status.LowLatency);
    EXPECT_EQ(status.TimerPeriod, 1ms);
    ASSERT_EQ(status.Requests.size(), 1u);
    EXPECT_TRUE(status.Requests.front().LowLatency);
    // The median exchange stays far below a 16 ms tick (generous: a loaded machine).
    std::vector<double> times = ExchangeTimes(9);
    std::sort(times.begin(), times.end());
    EXPECT_LT(times[times.size() / 2], 6.0);
}

TEST_F(SimAdapterTest, ARefusingDriverOffersNoSideChannel) {
    Configuration.AdapterTakesLowLatency = false;
    Start();
    EXPECT_FALSE(AskAdapter({kAdapterGetFlags}).has_value());
    EXPECT_TRUE(Device->AdapterStatus().Present);
}

}  // namespace
