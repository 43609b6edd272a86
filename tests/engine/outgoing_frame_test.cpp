// The outgoing frame's hand-over between a thread that builds frames and one that takes their
// transmissions (run under ThreadSanitizer too).
#include "engine/outgoing_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

// Frame n is n bytes of the value n, three times over, sent with command n.
std::uint16_t LengthOf(std::uint8_t command) {
    return static_cast<std::uint16_t>(3 * command);
}

TEST(OutgoingFrame, EachTransmissionIsOneWholeFrameAndNoneIsTakenTwice) {
    constexpr int kFrames = 3000;
    constexpr std::uint16_t kTransmissions = 2;
    COutgoingFrame frame;
    std::atomic<bool> built{false};
    std::thread builder([&] {
        for (int i = 0; i < kFrames; ++i) {
            const auto command = static_cast<std::uint8_t>(1 + i % 255);
            frame.Build([&](CFrameWork& work) {
                std::fill_n(work.TxPacket.begin(), LengthOf(command), command);
                work.TxPacketLen = LengthOf(command);
                CFrameSending sending;
                sending.Command = command;
                sending.Transmissions = kTransmissions;
                return std::optional<CFrameSending>(sending);
            });
        }
        built = true;
    });

    int taken = 0;
    int torn = 0;
    CTransmission transmission;
    while (!built || frame.TransmissionsLeft() != 0) {
        if (!frame.TakeTransmission(transmission)) {
            continue;
        }
        ++taken;
        const std::uint8_t command = transmission.Command;
        const bool whole = transmission.Length == LengthOf(command) &&
                           std::all_of(transmission.Bytes.begin(),
                                       transmission.Bytes.begin() + transmission.Length,
                                       [command](std::uint8_t b) { return b == command; });
        torn += whole ? 0 : 1;
    }
    builder.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(taken, 0);
    EXPECT_LE(taken, kFrames * kTransmissions);
    EXPECT_FALSE(frame.TakeTransmission(transmission));
}

}  // namespace
