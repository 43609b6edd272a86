// The About box: the product's name and version, the maker's notice and the icon, closed by its
// OK button, Enter, Escape or its close box.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

class CAboutDlg : public QDialog {
    Q_OBJECT

  public:
    static constexpr const char* kMakerNotice = "Copyright (C) 2026 MAVO";

    explicit CAboutDlg(QWidget* parent = nullptr);

  private:
    void LayOut();

    QLabel* IconLabel;
    QLabel* ProductLabel;
    QLabel* NoticeLabel;
    QPushButton* OkButton;
};
