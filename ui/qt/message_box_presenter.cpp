#include "ui/qt/message_box_presenter.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>

int CMessageBoxPresenter::CaptionWidth(const QWidget* window, const QString& caption) {
    // Window managers draw titles in a bold face of about the application font; the icon on the
    // left and three buttons on the right take a title bar's height each, with a margin.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int barHeight = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                   QFontMetrics(titleFont).height() + 8);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + 5 * barHeight;
}

void CMessageBoxPresenter::ShowMessage(const char* text) {
    Show(text, QString());
}

void CMessageBoxPresenter::ShowFailure(const char* text, const std::string& detail) {
    Show(text, QString::fromStdString(detail));
}

void CMessageBoxPresenter::Show(const char* text, const QString& detail) {
    QMessageBox box(QMessageBox::Warning, Owner->windowTitle(), QString::fromUtf8(text),
                    QMessageBox::Ok, Owner);
    box.setObjectName(QStringLiteral("PortFailureBox"));
    if (!detail.isEmpty()) {
        box.setInformativeText(detail);
    }
    // A message box sizes itself to its texts only: a row of the caption's width keeps the title
    // bar from cutting the caption ("MAVO fir...ter V1.0").
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        grid->addItem(new QSpacerItem(CaptionWidth(&box, box.windowTitle()), 0,
                                      QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    box.exec();
}
