// What the engine asks of the front end, the Windows way: the open-file dialog for a firmware
// file and a message box for the port's set-up failures, both owned by the dialog window.
#pragma once

#include <windows.h>

#include "files/file_chooser.h"
#include "serial/message_presenter.h"

class COpenFileChooser : public CFileChooser {
  public:
    void SetOwner(HWND owner) { Owner = owner; }
    // filter: "MCU file (*.hex)|*.hex|" pairs. The title says which file is asked for.
    std::optional<std::string> ChooseFile(const char* filter) override;

  private:
    HWND Owner = nullptr;
};

class CMessageBoxPresenter : public CMessagePresenter {
  public:
    void SetOwner(HWND owner) { Owner = owner; }
    void ShowMessage(const char* text) override;
    // The sentence, then what the system said of it on a line of its own.
    void ShowFailure(const char* text, const std::string& detail) override;

  private:
    HWND Owner = nullptr;
};
