// The engine's notifications as posted window messages (ui/win32/window_messages.h). Nothing is
// allocated per message: a message the window never takes loses nothing.
#pragma once

#include <windows.h>

#include <atomic>
#include <optional>

#include "engine/notifier.h"

class CWindowMessageNotifier : public CNotifier {
  public:
    // The window the messages go to; nullptr drops them (before the window exists, after it
    // has gone).
    void SetTarget(HWND window) { Target.store(window); }

    // Any thread; never waits for the window.
    void PostNotification(const CEngineNotification& notification) override;

    // The notification a posted message carries; nothing for any other message.
    static std::optional<CEngineNotification> FromMessage(UINT message, WPARAM wParam,
                                                          LPARAM lParam);

  private:
    std::atomic<HWND> Target{nullptr};
};
