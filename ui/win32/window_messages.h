// The engine's events as the Windows dialog's own window messages, and back: WM_APP + 1 to
// WM_APP + 8, one an event, the event's code as wParam and the copied data bytes packed into
// lParam, so the dialog's thread never reads engine memory. Messages from WM_APP up belong to the
// application alone: no message of the system or of the dialog manager (DM_SETDEFID is WM_USER + 1)
// can be taken for one of these. Plain C++, so the mapping can be checked anywhere;
// CWindowMessageNotifier posts with it and the dialog reads with it.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/notifier.h"

// WM_APP of <windows.h> (window_notifier.cpp checks that the two agree).
constexpr std::uint32_t kAppMessageBase = 0x8000;

enum : std::uint32_t {
    WM_RX_RESPONSE = kAppMessageBase + 1,  // EEngineEvent::Response
    WM_TX_FAILURE,                         // EEngineEvent::TransmitFailure
    WM_RX_ERROR,                           // EEngineEvent::ErrorAnswer
    WM_TX_SENT,                            // EEngineEvent::FrameSent
    WM_LINK_HINT,                          // EEngineEvent::LinkHint
    WM_STREAM_END,                         // EEngineEvent::StreamEnd
    WM_FPGA_REQUESTS_STALLED,              // EEngineEvent::FpgaRequestsStalled
    WM_PORT_FAILED,                        // EEngineEvent::PortFailed
};

// A message as PostMessage takes it and a window procedure receives it (UINT, WPARAM, LPARAM).
struct CWindowMessage {
    std::uint32_t Message = 0;
    std::uintptr_t WParam = 0;
    std::intptr_t LParam = 0;
};

constexpr std::uint32_t WindowMessageOf(EEngineEvent event) {
    switch (event) {
        case EEngineEvent::Response:
            return WM_RX_RESPONSE;
        case EEngineEvent::TransmitFailure:
            return WM_TX_FAILURE;
        case EEngineEvent::ErrorAnswer:
            return WM_RX_ERROR;
        case EEngineEvent::FrameSent:
            return WM_TX_SENT;
        case EEngineEvent::LinkHint:
            return WM_LINK_HINT;
        case EEngineEvent::StreamEnd:
            return WM_STREAM_END;
        case EEngineEvent::FpgaRequestsStalled:
            return WM_FPGA_REQUESTS_STALLED;
        case EEngineEvent::PortFailed:
            return WM_PORT_FAILED;
    }
    return 0;
}

constexpr std::optional<EEngineEvent> EngineEventOf(std::uint32_t message) {
    switch (message) {
        case WM_RX_RESPONSE:
            return EEngineEvent::Response;
        case WM_TX_FAILURE:
            return EEngineEvent::TransmitFailure;
        case WM_RX_ERROR:
            return EEngineEvent::ErrorAnswer;
        case WM_TX_SENT:
            return EEngineEvent::FrameSent;
        case WM_LINK_HINT:
            return EEngineEvent::LinkHint;
        case WM_STREAM_END:
            return EEngineEvent::StreamEnd;
        case WM_FPGA_REQUESTS_STALLED:
            return EEngineEvent::FpgaRequestsStalled;
        case WM_PORT_FAILED:
            return EEngineEvent::PortFailed;
        default:
            return std::nullopt;
    }
}

// lParam: DataLength in bits 16..23, Data[1] in bits 8..15, Data[0] in bits 0..7.
constexpr CWindowMessage ToWindowMessage(const CEngineNotification& notification) {
    CWindowMessage message;
    message.Message = WindowMessageOf(notification.Event);
    message.WParam = notification.Code;
    message.LParam = (static_cast<std::intptr_t>(notification.DataLength) << 16) |
                     (static_cast<std::intptr_t>(notification.Data[1]) << 8) |
                     static_cast<std::intptr_t>(notification.Data[0]);
    return message;
}

// Nothing for a message that is not one of the engine's.
constexpr std::optional<CEngineNotification> FromWindowMessage(const CWindowMessage& message) {
    const std::optional<EEngineEvent> event = EngineEventOf(message.Message);
    if (!event) {
        return std::nullopt;
    }
    CEngineNotification notification;
    notification.Event = *event;
    notification.Code = static_cast<std::uint32_t>(message.WParam);
    notification.Data[0] = static_cast<std::uint8_t>(message.LParam & 0xFF);
    notification.Data[1] = static_cast<std::uint8_t>((message.LParam >> 8) & 0xFF);
    notification.DataLength = static_cast<std::uint8_t>((message.LParam >> 16) & 0xFF);
    return notification;
}
