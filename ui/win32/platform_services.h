// The dialog's two boxes, the Windows way: the open-file dialog for a firmware file and a message
// box for a port that did not open, both owned by the dialog window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "serial/port_open_error.h"

class COpenFileDialog {
  public:
    void SetOwner(HWND owner) { Owner = owner; }
    // filter: "MCU file (*.hex)|*.hex|" pairs (ui/file_filter.h). The title says which file is
    // asked for. Nothing when the user cancelled.
    std::optional<std::string> Ask(const char* filter);

  private:
    HWND Owner = nullptr;
};

// The sentence, then the port and the reason in the user's words on a line of their own
// ("COM2: no such port: see Device Manager > Ports (COM & LPT)"); the trace has the system's.
void ShowPortErrorBox(HWND owner, const std::string& port, const CPortOpenError& error);
