// The port list: a drop-down whose entries name their device ("COM1  /dev/ttyUSB0  FT232R USB
// UART") while the closed box shows the COM name alone, as the narrow field of the window has
// room for, with the whole entry as its tool tip. Each time the list opens it asks for the devices
// to be found again first (AboutToShowPopup), since adapters come and go.
#pragma once

#include <QComboBox>
#include <QString>

class CPortComboBox : public QComboBox {
    Q_OBJECT

  public:
    explicit CPortComboBox(QWidget* parent = nullptr);

    // Replaces the text of entry index, keeping its short name.
    void SetEntry(int index, const QString& shortName, const QString& description);
    QString ShortName(int index) const;
    void showPopup() override;

  signals:
    void AboutToShowPopup();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void FitPopupToEntries();
};
