// The serial port's set-up failures as a message box owned by the dialog: the sentence, what the
// system said of it below, and the dialog's caption whole in the box's title bar.
#pragma once

#include <QString>
#include <QWidget>

#include "serial/message_presenter.h"

class QMessageBox;

class CMessageBoxPresenter : public CMessagePresenter {
  public:
    explicit CMessageBoxPresenter(QWidget* owner) : Owner(owner) {}
    void ShowMessage(const char* text) override;
    void ShowFailure(const char* text, const std::string& detail) override;

    // The width a window needs for its title bar to show caption whole: the text in the title
    // font, with room for the window's icon and its buttons on either side.
    static int CaptionWidth(const QWidget* window, const QString& caption);

  private:
    void Show(const char* text, const QString& detail);

    QWidget* Owner;
};
