// Firmware files chosen with the toolkit's open-file dialog. The loaders' filters read
// "MCU file (*.hex)|*.hex|" (description, pattern, each closed by '|'); the dialog shows each
// description with its pattern, and "All files" as a last choice.
#pragma once

#include <QString>
#include <QWidget>

#include "files/file_chooser.h"

class CFileDialogChooser : public CFileChooser {
  public:
    explicit CFileDialogChooser(QWidget* owner) : Owner(owner) {}
    std::optional<std::string> ChooseFile(const char* filter) override;

  private:
    QWidget* Owner;
    QString LastDirectory;  // where the last chosen file was: the next dialog opens there
};

// "MCU file (*.hex)|*.hex|" -> "MCU file (*.hex);;All files (*)".
QString QtFileFilter(const char* filter);
// "MCU file (*.hex)|*.hex|" -> "Open MCU file".
QString FileDialogTitle(const char* filter);
