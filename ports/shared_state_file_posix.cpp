/*
 * Guards a shared file with a lock file beside it, reads it whole, and replaces it by writing a
 * second file and renaming that over it. Reading and replacing do not take the lock themselves: a
 * caller holds a CSharedFileLock across its read, its change and the replacement. Failures come
 * back as the system's text in reason.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ports/shared_state_file.h"

namespace {

std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Goes on after a short write, since write may take only part of the data: if 4000 of 10000 bytes
// are taken, the next call starts at offset 4000. On false, errno still holds the cause for the
// caller.
bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

CSharedFileLock::~CSharedFileLock() {
    ::close(static_cast<int>(Handle));  // closing the file releases its lock
}

std::unique_ptr<CSharedFileLock> CSharedFileLock::Acquire(const std::string& path,
                                                          std::string& reason) {
    const std::string lockPath = path + ".lock";
    // Created when absent and left in place afterwards. Were it removed on release, a waiting
    // program could lock the old file while another locks a new one of the same name.
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = lockPath + ": " + SystemReason(errno);
        return nullptr;
    }
    // Blocks until the present holder lets go; a signal that interrupts the wait only starts it
    // again.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            reason = lockPath + ": " + SystemReason(errno);
            ::close(fd);
            return nullptr;
        }
    }
    // From here the object owns the descriptor, and its destructor ends the lock.
    return std::unique_ptr<CSharedFileLock>(new CSharedFileLock(fd));
}

std::optional<std::string> ReadSharedFile(const std::string& path, std::string& reason) {
    reason.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is an ordinary first run, told from a failure by the reason left empty.
        if (errno != ENOENT) {
            reason = SystemReason(errno);
        }
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // Zero bytes means the end of the file; an empty file thus gives an empty string, not an
        // empty optional.
        if (n == 0) {
            break;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = SystemReason(errno);
            ::close(fd);
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool ReplaceSharedFile(const std::string& path, const std::string& text, std::string& reason) {
    // The name is the same for each writer, and opening it truncates what is there, so two
    // unlocked writers would spoil each other's text. Being in the same folder keeps the rename
    // within one file system.
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        reason = temporary + ": " + SystemReason(errno);
        return false;
    }
    // The data must be on the disk before the rename; otherwise a power cut could leave the new
    // name on a file whose contents never arrived.
    if (!WriteAll(fd, text) || ::fsync(fd) != 0) {
        // Built before close and unlink, either of which may change errno.
        reason = temporary + ": " + SystemReason(errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = path + ": " + SystemReason(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with its folder.
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "state" has no parent path; its folder is the current one.
    if (folder.empty()) {
        folder = ".";
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) {
        reason = folder + ": " + SystemReason(errno);
        if (dir >= 0) {
            ::close(dir);
        }
        return false;
    }
    ::close(dir);
    return true;
}
