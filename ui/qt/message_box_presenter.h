// The serial port's set-up failures as a message box owned by the dialog.
#pragma once

#include <QWidget>

#include "serial/message_presenter.h"

class CMessageBoxPresenter : public CMessagePresenter {
  public:
    explicit CMessageBoxPresenter(QWidget* owner) : Owner(owner) {}
    void ShowMessage(const char* text) override;

  private:
    QWidget* Owner;
};
