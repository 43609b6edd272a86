/*
 * Builds the About box and fixes its size to fit its texts. The constructor creates the labels and
 * the button as children of the box, so Qt deletes them with it. LayOut comes last because it
 * measures the texts and formats set before it.
 */
#include "ui/qt/about_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "base/version.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      IconLabel(new QLabel(this)),
      ProductLabel(new QLabel(QString::fromUtf8(ProductCaption()), this)),
      NoticeLabel(new QLabel(QString::fromUtf8(kMakerNotice), this)),
      OkButton(new QPushButton(QStringLiteral("OK"), this)) {
    setObjectName(QStringLiteral("AboutBox"));
    setWindowTitle(QStringLiteral("About"));
    // Plain text keeps Qt from guessing that a caption is rich text and reading markup in it.
    ProductLabel->setTextFormat(Qt::PlainText);
    NoticeLabel->setTextFormat(Qt::PlainText);
    OkButton->setObjectName(QStringLiteral("OkButton"));
    OkButton->setDefault(true);
    connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
    LayOut();
}

// The box's template in dialog units (225 x 44): icon at 8,8 (20 x 20), the two lines at 32,8 and
// 32,24 (119 x 8), OK at 168,16 (48 x 16). A line or the button widens when its text needs more
// room; what lies to its right moves along.
void CAboutDlg::LayOut() {
    const CDialogUnits du(font());
    // Horizontal and vertical units differ in pixels, so the smaller side keeps the icon square.
    const int iconSide = std::min(du.X(20), du.Y(20));
    IconLabel->setGeometry(du.X(8), du.Y(8), iconSide, iconSide);
    IconLabel->setPixmap(LoadAppIcon().pixmap(iconSide, iconSide));

    QRect product = du.Rect(32, 8, 119, 8);
    QRect notice = du.Rect(32, 24, 119, 8);
    // Both lines get the widest of the three widths. With a base width of 6 the template's 119
    // units are 179 pixels; a text of 200 makes grow 21, and the button and the right edge move by
    // as much.
    const int textWidth = std::max(
        {product.width(), ProductLabel->sizeHint().width(), NoticeLabel->sizeHint().width()});
    const int grow = textWidth - product.width();
    product.setWidth(textWidth);
    notice.setWidth(textWidth);
    ProductLabel->setGeometry(product);
    NoticeLabel->setGeometry(notice);

    QRect ok = du.Rect(168, 16, 48, 16).translated(grow, 0);
    ok.setWidth(std::max(ok.width(), OkButton->sizeHint().width()));
    ok.setHeight(std::max(ok.height(), OkButton->sizeHint().height()));
    OkButton->setGeometry(ok);

    // QRect::right() is the last pixel inside, hence the + 1. The 9 units are the template's right
    // margin: 225 - 168 - 48.
    const QSize size(std::max(du.X(225) + grow, ok.right() + 1 + du.X(9)),
                     std::max(du.Y(44), ok.bottom() + 1 + du.Y(8)));
    setFixedSize(size);
}
