/*
 * Keeps two texts for each port entry: the full description as the item's text and the short name
 * under a role of its own. The open list and the tool tip use the first, and paintEvent draws the
 * closed box with the second. SetEntry updates both, then refits the list's width.
 */
#include "ui/qt/port_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace {

// Roles from Qt::UserRole up are free for the application's own data.
constexpr int kShortNameRole = Qt::UserRole + 1;

}  // namespace

CPortComboBox::CPortComboBox(QWidget* parent) : QComboBox(parent) {
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int index) { setToolTip(index >= 0 ? itemText(index) : QString()); });
}

void CPortComboBox::SetEntry(int index, const QString& shortName, const QString& description) {
    if (index < 0 || index >= count()) {
        return;
    }
    setItemText(index, description);
    setItemData(index, shortName, kShortNameRole);
    // Changing an item's text does not change the current index, so the constructor's handler does
    // not run and the tip is set here.
    if (index == currentIndex()) {
        setToolTip(description);
    }
    FitPopupToEntries();
}

QString CPortComboBox::ShortName(int index) const {
    const QVariant shortName = itemData(index, kShortNameRole);
    // An entry added without SetEntry has no short name and shows its full text.
    return shortName.isValid() ? shortName.toString() : itemText(index);
}

void CPortComboBox::showPopup() {
    // Emitted before the list opens, so a directly connected slot can refresh the entries first.
    emit AboutToShowPopup();
    QComboBox::showPopup();
}

void CPortComboBox::paintEvent(QPaintEvent* /*event*/) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    if (currentIndex() >= 0) {
        // Only the copy in the style option changes; the item keeps its full text.
        option.currentText = ShortName(currentIndex());
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// The open list is as wide as its longest entry, however narrow the closed box.
void CPortComboBox::FitPopupToEntries() {
    const QFontMetrics metrics(view()->font());
    int widest = 0;
    for (int i = 0; i < count(); ++i) {
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    }
    view()->setMinimumWidth(widest + 4 * metrics.averageCharWidth());
}
