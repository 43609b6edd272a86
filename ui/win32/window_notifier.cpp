#include "ui/win32/window_notifier.h"

namespace {

// lParam: the tag in bits 24..31, DataLength in bits 16..23, Data[1] in 8..15, Data[0] in 0..7.
constexpr LPARAM kTag = 0x56;  // 'V'

bool IsEngineMessage(UINT message) {
    return message == WM_RX_RESPONSE || message == WM_TX_FAILURE || message == WM_RX_ERROR ||
           message == WM_TX_SENT;
}

}  // namespace

void CWindowMessageNotifier::PostNotification(const CEngineNotification& notification) {
    HWND window = Target.load();
    if (window == nullptr) {
        return;
    }
    const LPARAM packed = (kTag << 24) | (static_cast<LPARAM>(notification.DataLength) << 16) |
                          (static_cast<LPARAM>(notification.Data[1]) << 8) |
                          static_cast<LPARAM>(notification.Data[0]);
    PostMessageW(window, notification.Message, static_cast<WPARAM>(notification.Code), packed);
}

std::optional<CEngineNotification> CWindowMessageNotifier::FromMessage(UINT message, WPARAM wParam,
                                                                       LPARAM lParam) {
    if (!IsEngineMessage(message) || ((lParam >> 24) & 0xFF) != kTag) {
        return std::nullopt;
    }
    CEngineNotification notification;
    notification.Message = message;
    notification.Code = static_cast<std::uint32_t>(wParam);
    notification.Data[0] = static_cast<std::uint8_t>(lParam & 0xFF);
    notification.Data[1] = static_cast<std::uint8_t>((lParam >> 8) & 0xFF);
    notification.DataLength = static_cast<std::uint8_t>((lParam >> 16) & 0xFF);
    return notification;
}
