#include "serial/port_presence.h"

#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

bool IsPortReady(const std::string& path) {
#ifdef _WIN32
    return !path.empty();
#else
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
           access(path.c_str(), R_OK | W_OK) == 0;
#endif
}

std::string PortEntryStamp(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return {};
    }
    // A device node's change time moves when udev sets its mode, a moment after it appears: only
    // its inode tells (devtmpfs gives each new node a new one). A link's inode may be reused at
    // once by a link made again; its change time then differs.
    std::string stamp = std::to_string(info.st_ino);
    if (S_ISLNK(info.st_mode)) {
        stamp +=
            "." + std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    }
    return stamp;
#endif
}

std::string PortDeviceStamp(const std::string& path) {
#ifdef _WIN32
    (void)path;
    return {};
#else
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return {};
    }
    return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
#endif
}

std::string FindStableNameIn(const std::string& devicePath, const std::string& byIdFolder) {
    std::error_code error;
    const std::filesystem::path device = std::filesystem::canonical(devicePath, error);
    if (error) {
        return {};
    }
    std::filesystem::directory_iterator entries(byIdFolder, error);
    if (error) {
        return {};
    }
    std::string found;
    for (const auto& entry : entries) {
        std::error_code linkError;
        if (std::filesystem::canonical(entry.path(), linkError) == device && !linkError) {
            // Several names for one port (rare): the first in name order, so it does not change.
            const std::string name = entry.path().string();
            if (found.empty() || name < found) {
                found = name;
            }
        }
    }
    return found;
}

std::string FindStableName(const std::string& devicePath) {
#ifdef _WIN32
    (void)devicePath;
    return {};
#else
    return FindStableNameIn(devicePath, "/dev/serial/by-id");
#endif
}
