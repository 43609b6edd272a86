/*
 * Posts engine notifications as window messages to the current target and turns received messages
 * back into notifications.
 */
#include "ui/win32/window_notifier.h"

#include "ui/win32/window_messages.h"

static_assert(kAppMessageBase == WM_APP);

void CWindowMessageNotifier::PostNotification(const CEngineNotification& notification) {
    // Read once, so the null test and the post use one handle even if SetTarget runs between them.
    HWND window = Target.load();
    if (window == nullptr) {
        return;
    }
    const CWindowMessage message = ToWindowMessage(notification);
    PostMessageW(window, message.Message, message.WParam, message.LParam);
}

std::optional<CEngineNotification> CWindowMessageNotifier::FromMessage(UINT message, WPARAM wParam,
                                                                       LPARAM lParam) {
    return FromWindowMessage({message, wParam, lParam});
}
