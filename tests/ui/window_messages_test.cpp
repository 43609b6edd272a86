// The Windows dialog's own messages for the engine's events: every event comes back from its
// message with its code and data, and no message of the system or the dialog manager is taken for
// one of them.
#include "ui/win32/window_messages.h"

#include <gtest/gtest.h>

#include <set>

#include "engine/updater.h"

namespace {

constexpr EEngineEvent kEvents[] = {EEngineEvent::Response,
                                    EEngineEvent::TransmitFailure,
                                    EEngineEvent::ErrorAnswer,
                                    EEngineEvent::FrameSent,
                                    EEngineEvent::LinkHint,
                                    EEngineEvent::StreamEnd,
                                    EEngineEvent::FpgaRequestsStalled,
                                    EEngineEvent::PortFailed};

// Of <windows.h>, which this test does without.
constexpr std::uint32_t kWmUser = 0x0400;
constexpr std::uint32_t kDmSetDefId = kWmUser + 1;
constexpr std::uint32_t kLastAppMessage = 0xBFFF;

CEngineNotification Notification(EEngineEvent event, std::uint32_t code,
                                 std::array<std::uint8_t, 2> data, std::uint8_t length) {
    CEngineNotification notification;
    notification.Event = event;
    notification.Code = code;
    notification.Data = data;
    notification.DataLength = length;
    return notification;
}

TEST(WindowMessages, EveryEventComesBackWithItsCodeAndData) {
    struct Payload {
        std::uint32_t Code;
        std::array<std::uint8_t, 2> Data;
        std::uint8_t Length;
    };
    const Payload payloads[] = {
        {READ_BOOT_INFO, {0x02, 0x05}, 2},  // the bootloader's version
        {READ_CRC, {0x01, 0x00}, 1},        // the CrcVerified flag
        {ERROR_DATA_FPGA, {0xFE, 0x00}, 1},
        {REQUEST_DATA_FPGA, {0xFF, 0xFF}, 2},  // high bits next to the length
        {RUN_APPLICATION, {0x00, 0x00}, 0},
        {STREAM_DATA_COMPLETE, {0x80, 0x7F}, 2},
    };
    for (EEngineEvent event : kEvents) {
        for (const Payload& payload : payloads) {
            const CEngineNotification sent =
                Notification(event, payload.Code, payload.Data, payload.Length);
            const CWindowMessage message = ToWindowMessage(sent);
            const std::optional<CEngineNotification> received = FromWindowMessage(message);
            ASSERT_TRUE(received.has_value()) << static_cast<int>(event);
            EXPECT_EQ(*received, sent) << static_cast<int>(event) << " code " << payload.Code
                                       << " data " << int(payload.Data[0]) << ","
                                       << int(payload.Data[1]) << " length " << int(payload.Length);
        }
    }
}

TEST(WindowMessages, EachEventHasItsOwnMessageAmongTheApplicationsOwn) {
    std::set<std::uint32_t> messages;
    for (EEngineEvent event : kEvents) {
        const std::uint32_t message = ToWindowMessage(Notification(event, 1, {}, 0)).Message;
        EXPECT_GT(message, kAppMessageBase) << static_cast<int>(event);
        EXPECT_LE(message, kLastAppMessage) << static_cast<int>(event);
        EXPECT_NE(message, kDmSetDefId);
        messages.insert(message);
    }
    EXPECT_EQ(messages.size(), std::size(kEvents));
}

TEST(WindowMessages, OtherMessagesAreNotTakenForTheEngines) {
    // The dialog manager's DM_SETDEFID and its neighbours in the controls' WM_USER range, WM_APP
    // itself and the first number past the engine's.
    const std::uint32_t others[] = {kDmSetDefId, kWmUser + 2, kWmUser + 3,     kWmUser + 4,
                                    kWmUser + 5, 0,           kAppMessageBase, WM_PORT_FAILED + 1};
    for (std::uint32_t message : others) {
        for (std::intptr_t lParam : {std::intptr_t{0}, std::intptr_t{0x020102}}) {
            EXPECT_FALSE(FromWindowMessage({message, 1, lParam}).has_value())
                << "message " << message << " lParam " << lParam;
        }
    }
}

}  // namespace
