// How the serial port's two set-up failures reach the user: a modal box in the dialog, standard
// error on the command line, a list in tests.
#pragma once

class CMessagePresenter {
  public:
    virtual ~CMessagePresenter() = default;
    virtual void ShowMessage(const char* text) = 0;
};
