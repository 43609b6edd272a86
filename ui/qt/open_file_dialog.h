// The toolkit's open-file dialog for a firmware file. Filters read "MCU file (*.hex)|*.hex|"
// (ui/file_filter.h); the dialog shows each description with its patterns, and "All files" as a
// last choice.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>

class COpenFileDialog {
  public:
    explicit COpenFileDialog(QWidget* owner) : Owner(owner) {}
    // The chosen file's path as the system names it, or nothing when the user cancelled.
    std::optional<std::string> Ask(const char* filter);

  private:
    QWidget* Owner;
    QString LastDirectory;  // where the last chosen file was: the next dialog opens there
};

// "MCU file (*.hex)|*.hex|" -> "MCU file (*.hex);;All files (*)".
QString QtFileFilter(const char* filter);
