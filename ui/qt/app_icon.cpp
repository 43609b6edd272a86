/*
 * Gathers the resource PNGs into one icon, from which Qt picks by size.
 */
#include "ui/qt/app_icon.h"

#include <QString>

QIcon LoadAppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/varnel/varnel-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}
