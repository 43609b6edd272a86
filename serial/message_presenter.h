// How the serial port's two set-up failures reach the user: a modal box in the dialog, standard
// error on the command line, a list in tests.
#pragma once

#include <string>

class CMessagePresenter {
  public:
    virtual ~CMessagePresenter() = default;
    virtual void ShowMessage(const char* text) = 0;
    // The failure with what the system said of it ("open /dev/ttyUSB0: Permission denied"), for
    // a front end that shows both; by default the text alone.
    virtual void ShowFailure(const char* text, const std::string& detail) {
        (void)detail;
        ShowMessage(text);
    }
};
