#include "ui/qt/port_error_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <algorithm>

int CPortErrorBox::CaptionWidth(const QWidget* window, const QString& caption) {
    // Window managers draw titles in a bold face of about the application font; the icon on the
    // left and three buttons on the right take a title bar's height each, with a margin.
    QFont titleFont = QApplication::font();
    titleFont.setBold(true);
    const int barHeight = std::max(window->style()->pixelMetric(QStyle::PM_TitleBarHeight),
                                   QFontMetrics(titleFont).height() + 8);
    return QFontMetrics(titleFont).horizontalAdvance(caption) + 5 * barHeight;
}

void CPortErrorBox::Show(QWidget* owner, const CPortOpenError& error) {
    QMessageBox box(QMessageBox::Warning, owner->windowTitle(),
                    QString::fromStdString(error.Message), QMessageBox::Ok, owner);
    box.setObjectName(QStringLiteral("PortFailureBox"));
    if (!error.Detail.empty()) {
        box.setInformativeText(QString::fromStdString(error.Detail));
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
