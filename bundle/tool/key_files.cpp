/*
 * Creates a file that must not exist yet and writes it completely or not at all. Three small
 * wrappers hide the differences between the Windows and POSIX calls, so WriteNewFile holds the
 * single write loop and the clean-up for both.
 */
#include "bundle/tool/key_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

#ifdef _WIN32
// The owner-only flag is not used on Windows, where the file gets the plain read and write mode.
int OpenNew(const std::string& path, bool) {
    return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int WriteSome(int fd, const char* data, std::size_t size) {
    return _write(fd, data, static_cast<unsigned>(size));
}
int CloseFile(int fd) {
    return _close(fd);
}
#else
int OpenNew(const std::string& path, bool ownerOnly) {
    // O_EXCL makes the check for an existing file and the creation one step. The mode is given at
    // creation, so a secret is never readable by others even for a moment.
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly ? 0600 : 0644);
}
ssize_t WriteSome(int fd, const char* data, std::size_t size) {
    return write(fd, data, size);
}
int CloseFile(int fd) {
    return close(fd);
}
#endif

}  // namespace

std::optional<std::string> WriteNewFile(const std::string& path, const std::string& text,
                                        bool ownerOnly) {
    const int fd = OpenNew(path, ownerOnly);
    if (fd < 0) {
        return path + ": " + SystemReason(errno);
    }
    std::size_t written = 0;
    int error = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    while (written < text.size()) {
        const auto count = WriteSome(fd, text.data() + written, text.size() - written);
        if (count <= 0) {
            // A count of 0 sets no errno, so EIO stands in and the loop cannot spin forever.
            error = count < 0 ? errno : EIO;
            break;
        }
        written += static_cast<std::size_t>(count);
    }
    // Some write errors show up only on closing; an earlier error is kept, being the first cause.
    if (CloseFile(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return path + ": " + SystemReason(error);
    }
    return std::nullopt;
}
