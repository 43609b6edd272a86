#include "ui/qt/message_box_presenter.h"

#include <QMessageBox>

void CMessageBoxPresenter::ShowMessage(const char* text) {
    QMessageBox::warning(Owner, Owner->windowTitle(), QString::fromUtf8(text));
}
