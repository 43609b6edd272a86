// A folder of the user's own in the temporary directory, for the files taken out of a bundle:
// made new with a name no one can guess, only its owner may enter it (mode 0700 on POSIX; on
// Windows the per-user temporary folder's own access rules), and removed with everything in it
// when the value ends.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

class CPrivateFolder {
  public:
    // Nothing (with the reason) when no folder can be made.
    static std::optional<CPrivateFolder> Create(std::string& reason);
    ~CPrivateFolder();
    CPrivateFolder(CPrivateFolder&& other) noexcept;
    CPrivateFolder& operator=(CPrivateFolder&& other) noexcept;
    CPrivateFolder(const CPrivateFolder&) = delete;
    CPrivateFolder& operator=(const CPrivateFolder&) = delete;

    const std::string& Path() const { return FolderPath; }
    std::string PathOf(const std::string& name) const;
    // A file of that name in the folder, open for writing, readable by the owner only; nullptr
    // (with the reason) when it cannot be made.
    std::FILE* NewFile(const std::string& name, std::string& reason) const;

  private:
    explicit CPrivateFolder(std::string path) : FolderPath(std::move(path)) {}
    void Remove();
    std::string FolderPath;
};
