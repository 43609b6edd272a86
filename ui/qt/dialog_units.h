// Dialog units: the coordinates of the dialog templates, a quarter of the font's average character
// width across and an eighth of its height down. Laying the windows out in these units through the
// current font's metrics keeps the templates' proportions at any font size and screen DPI.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class CDialogUnits {
  public:
    // Base units measured on font, the way the platform measures a dialog's font: the average
    // width of the 52 Latin letters and the line height, in device-independent pixels.
    explicit CDialogUnits(const QFont& font);
    CDialogUnits(int baseWidth, int baseHeight) : BaseWidth(baseWidth), BaseHeight(baseHeight) {}

    int X(int units) const { return Scale(units, BaseWidth, 4); }
    int Y(int units) const { return Scale(units, BaseHeight, 8); }
    QRect Rect(int x, int y, int width, int height) const {
        return QRect(X(x), Y(y), X(width), Y(height));
    }
    QSize Size(int width, int height) const { return QSize(X(width), Y(height)); }

    int GetBaseWidth() const { return BaseWidth; }
    int GetBaseHeight() const { return BaseHeight; }

  private:
    // units * base / divisor, rounded to the nearest pixel.
    static int Scale(int units, int base, int divisor) {
        return (units * base + divisor / 2) / divisor;
    }

    int BaseWidth;
    int BaseHeight;
};
