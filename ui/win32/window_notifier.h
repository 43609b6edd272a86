// The engine's notifications as posted window messages: WM_RX_RESPONSE, WM_TX_FAILURE,
// WM_RX_ERROR and WM_TX_SENT with the command code as wParam and the copied data bytes packed
// into lParam, so the dialog's thread never reads engine memory. Nothing is allocated per message:
// a message the window never takes loses nothing.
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

    // The notification a posted message carries; nothing for a message of the same number that
    // another sender meant (the dialog manager's own DM_SETDEFID is WM_USER + 1 too).
    static std::optional<CEngineNotification> FromMessage(UINT message, WPARAM wParam,
                                                          LPARAM lParam);

  private:
    std::atomic<HWND> Target{nullptr};
};
