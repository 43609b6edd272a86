/*
 * Creates a temporary folder, hands out paths and files in it, and deletes the whole tree when its
 * owner ends. FolderPath is the only state: non-empty means this object owns the folder and must
 * remove it, empty means there is nothing to do. Create is the way in, and moves pass the
 * ownership on so that one object at a time removes the folder.
 */
#include "bundle/private_folder.h"

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

std::optional<CPrivateFolder> CPrivateFolder::Create(std::string& reason) {
    std::error_code error;
    const fs::path base = fs::temp_directory_path(error);
    if (error) {
        reason = "no temporary folder: " + error.message();
        return std::nullopt;
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Two 32-bit draws give 16 hexadecimal digits; with the 14 characters before them and the
        // final zero that is 31 of the 48 bytes.
        char name[48];
        std::snprintf(name, sizeof name, "varnel-bundle-%08x%08x", entropy(), entropy());
        const fs::path candidate = base / name;
        // create_directory makes a new folder or reports one that exists (someone else's,
        // perhaps a link planted there): that name is passed over.
        if (!fs::create_directory(candidate, error)) {
            if (error) {
                reason = candidate.string() + ": " + error.message();
                return std::nullopt;
            }
            continue;
        }
        // From here the folder has an owner, so the return on a failed permission change also
        // deletes it.
        CPrivateFolder folder(candidate.string());
        // Closed to others before anything is written into it.
        fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error) {
            reason = candidate.string() + ": " + error.message();
            return std::nullopt;
        }
        return folder;
    }
    reason = "no free folder name in " + base.string();
    return std::nullopt;
}

CPrivateFolder::~CPrivateFolder() {
    Remove();
}

// A moved-from string may still hold its text, so it is cleared; otherwise other's destructor
// would delete the folder this object now owns.
CPrivateFolder::CPrivateFolder(CPrivateFolder&& other) noexcept
    : FolderPath(std::move(other.FolderPath)) {
    other.FolderPath.clear();
}

CPrivateFolder& CPrivateFolder::operator=(CPrivateFolder&& other) noexcept {
    // Without this test a self-assignment would delete the folder it is meant to keep.
    if (this != &other) {
        Remove();
        FolderPath = std::move(other.FolderPath);
        other.FolderPath.clear();
    }
    return *this;
}

// Runs in the destructor and in the noexcept move, so errors are dropped instead of thrown.
void CPrivateFolder::Remove() {
    if (!FolderPath.empty()) {
        std::error_code ignored;
        fs::remove_all(FolderPath, ignored);
        FolderPath.clear();
    }
}

// The name must be relative: joining an absolute path would replace FolderPath instead of
// extending it.
std::string CPrivateFolder::PathOf(const std::string& name) const {
    return (fs::path(FolderPath) / name).string();
}

// The caller owns the returned stream and must close it.
std::FILE* CPrivateFolder::NewFile(const std::string& name, std::string& reason) const {
    const std::string path = PathOf(name);
    // The folder is new and ours alone, and the names in it are told apart already.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        reason = path + ": " + std::error_code(errno, std::generic_category()).message();
        return nullptr;
    }
    std::error_code error;
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace,
                    error);
    return file;
}
