// varnel-icon-gen: draws the application icon (a chip with an arrow coming down onto it, on a
// rounded blue tile) at every size the platforms ask for, and writes each size as a PNG and all of
// them as one Windows .ico, so that the Windows resource script needs no image tool.
//
//   varnel-icon-gen OUTPUT_DIR     -> varnel-16.png ... varnel-256.png, varnel.ico
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};
constexpr double kDesign = 256.0;  // the drawing's own coordinate space

// Small sizes get fewer, wider pins so the chip still reads as one.
void DrawPins(QPainter& painter, const QRectF& body, int perSide, double length, double thickness) {
    const QColor pin(0xd8, 0xe1, 0xea);
    painter.setPen(Qt::NoPen);
    painter.setBrush(pin);
    for (int i = 0; i < perSide; ++i) {
        const double t = (i + 1.0) / (perSide + 1.0);
        const double y = body.top() + t * body.height() - thickness / 2;
        const double x = body.left() + t * body.width() - thickness / 2;
        painter.drawRect(QRectF(body.left() - length, y, length, thickness));
        painter.drawRect(QRectF(body.right(), y, length, thickness));
        painter.drawRect(QRectF(x, body.bottom(), thickness, length));
    }
}

QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kDesign, size / kDesign);
    const bool small = size <= 32;

    // The tile.
    QLinearGradient tile(0, 0, 0, kDesign);
    tile.setColorAt(0.0, QColor(0x3a, 0x8d, 0xde));
    tile.setColorAt(1.0, QColor(0x17, 0x4a, 0x86));
    painter.setPen(QPen(QColor(0x0f, 0x33, 0x5e), small ? 10 : 6));
    painter.setBrush(tile);
    const double inset = small ? 8 : 10;
    painter.drawRoundedRect(QRectF(inset, inset, kDesign - 2 * inset, kDesign - 2 * inset), 44, 44);

    // The chip.
    const QRectF body(small ? 64 : 70, 112, small ? 128 : 116, small ? 92 : 96);
    DrawPins(painter, body, small ? 2 : 4, small ? 22 : 18, small ? 22 : 12);
    painter.setPen(QPen(QColor(0x0b, 0x1f, 0x36), small ? 8 : 5));
    painter.setBrush(QColor(0x24, 0x2f, 0x3b));
    painter.drawRoundedRect(body, 10, 10);
    if (!small) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x5b, 0x6b, 0x7c));
        painter.drawEllipse(QPointF(body.left() + 18, body.bottom() - 18), 7, 7);
    }

    // The arrow bringing the firmware down into it.
    QPainterPath arrow;
    const double shaftHalf = small ? 24 : 20;
    const double headHalf = small ? 64 : 54;
    const double headTop = small ? 100 : 96;
    const double tip = small ? 176 : 170;
    arrow.moveTo(128 - shaftHalf, 30);
    arrow.lineTo(128 + shaftHalf, 30);
    arrow.lineTo(128 + shaftHalf, headTop);
    arrow.lineTo(128 + headHalf, headTop);
    arrow.lineTo(128, tip);
    arrow.lineTo(128 - headHalf, headTop);
    arrow.lineTo(128 - shaftHalf, headTop);
    arrow.closeSubpath();
    painter.setPen(
        QPen(QColor(0x7a, 0x3e, 0x00), small ? 8 : 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xff, 0xb3, 0x2e));
    painter.drawPath(arrow);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

void PutLe16(QByteArray& out, unsigned value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

void PutLe32(QByteArray& out, unsigned value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

QByteArray Png(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 32-bit DIB as icons hold it: the header with twice the height, the BGRA rows bottom up, then
// the 1-bit transparency mask, also bottom up, each row padded to 4 bytes.
QByteArray Dib(const QImage& image) {
    const int w = image.width();
    const int h = image.height();
    const int maskStride = ((w + 31) / 32) * 4;
    QByteArray out;
    PutLe32(out, 40);
    PutLe32(out, static_cast<unsigned>(w));
    PutLe32(out, static_cast<unsigned>(2 * h));
    PutLe16(out, 1);   // planes
    PutLe16(out, 32);  // bits per pixel
    PutLe32(out, 0);   // BI_RGB
    PutLe32(out, static_cast<unsigned>(w * h * 4 + maskStride * h));
    for (int i = 0; i < 4; ++i) {
        PutLe32(out, 0);
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = image.pixel(x, y);
            out.append(static_cast<char>(qBlue(p)));
            out.append(static_cast<char>(qGreen(p)));
            out.append(static_cast<char>(qRed(p)));
            out.append(static_cast<char>(qAlpha(p)));
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < w; ++x) {
            if (qAlpha(image.pixel(x, y)) == 0) {
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(row);
    }
    return out;
}

// Sizes up to 128 as DIBs, which every Windows version reads; 256 as PNG, as icons carry it.
QByteArray Ico(const std::vector<QImage>& images) {
    std::vector<QByteArray> payloads;
    for (const QImage& image : images) {
        payloads.push_back(image.width() >= 256 ? Png(image) : Dib(image));
    }
    QByteArray out;
    PutLe16(out, 0);
    PutLe16(out, 1);  // icon
    PutLe16(out, static_cast<unsigned>(images.size()));
    unsigned offset = static_cast<unsigned>(6 + 16 * images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        const int side = images[i].width();
        out.append(static_cast<char>(side >= 256 ? 0 : side));
        out.append(static_cast<char>(side >= 256 ? 0 : side));
        out.append('\0');  // no palette
        out.append('\0');
        PutLe16(out, 1);
        PutLe16(out, 32);
        PutLe32(out, static_cast<unsigned>(payloads[i].size()));
        PutLe32(out, offset);
        offset += static_cast<unsigned>(payloads[i].size());
    }
    for (const QByteArray& payload : payloads) {
        out.append(payload);
    }
    return out;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "varnel-icon-gen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    std::vector<QImage> images;
    for (const int size : kSizes) {
        images.push_back(DrawIcon(size));
        if (!WriteFile(dir.filePath(QStringLiteral("varnel-%1.png").arg(size)),
                       Png(images.back()))) {
            return 1;
        }
    }
    return WriteFile(dir.filePath(QStringLiteral("varnel.ico")), Ico(images)) ? 0 : 1;
}
