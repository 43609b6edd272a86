#include "ui/qt/dialog_units.h"

#include <QFontMetrics>
#include <QString>

namespace {

QString LatinAlphabet() {
    return QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}

}  // namespace

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // The width of the 52 letters over 26, halved and rounded: the platform's average character.
    BaseWidth = (metrics.horizontalAdvance(LatinAlphabet()) / 26 + 1) / 2;
    BaseHeight = metrics.height();
}
