// A port that did not open, as a message box owned by the dialog: the sentence, what the system
// said of it below, and the dialog's caption whole in the box's title bar.
#pragma once

#include <QString>
#include <QWidget>

#include "serial/port_open_error.h"

class CPortErrorBox {
  public:
    // Shows the box modally and returns once it is closed.
    static void Show(QWidget* owner, const CPortOpenError& error);

    // The width a window needs for its title bar to show caption whole: the text in the title
    // font, with room for the window's icon and its buttons on either side.
    static int CaptionWidth(const QWidget* window, const QString& caption);
};
