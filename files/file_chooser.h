// Choosing a firmware file is the front end's business: a file dialog, a path from the command
// line, a fixed path in tests. The filter is the dialog's filter text, e.g.
// "MCU file (*.hex)|*.hex|".
#pragma once

#include <optional>
#include <string>

class CFileChooser {
  public:
    virtual ~CFileChooser() = default;
    // The full path of the chosen file, or nothing when the user chose nothing.
    virtual std::optional<std::string> ChooseFile(const char* filter) = 0;
};

// Always answers with the same path (tests, the command line).
class CFixedFileChooser : public CFileChooser {
  public:
    CFixedFileChooser() = default;
    explicit CFixedFileChooser(std::optional<std::string> path) : Path(std::move(path)) {}
    void SetPath(std::optional<std::string> path) { Path = std::move(path); }
    std::optional<std::string> ChooseFile(const char* /*filter*/) override { return Path; }

  private:
    std::optional<std::string> Path;
};
