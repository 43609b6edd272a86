/*
 * Does the same work through the Win32 file calls: a lock file beside the shared file, a read of
 * the whole text, and a replacement written under another name and moved into place. The lock is
 * separate from the other two functions, so a caller holds it from its read until its replacement
 * is done.
 */
#include <windows.h>

#include <string>

#include "ports/shared_state_file.h"

namespace {

// Turns an error code into the system's text, or into "error N" when the system has none for it.
std::string SystemReason(DWORD error) {
    char* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in the pointer
    // passed, hence the cast; LocalFree gives it back and accepts the null left on failure.
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length > 0 ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    // System messages end in a full stop and a line break, which would break up a line that the
    // reason is put into.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

}  // namespace

CSharedFileLock::~CSharedFileLock() {
    CloseHandle(reinterpret_cast<HANDLE>(Handle));  // closing the file releases its lock
}

std::unique_ptr<CSharedFileLock> CSharedFileLock::Acquire(const std::string& path,
                                                          std::string& reason) {
    const std::string lockPath = path + ".lock";
    // Sharing lets other programs open the lock file as well, so that they wait in LockFileEx
    // rather than fail here.
    HANDLE file = CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = lockPath + ": " + SystemReason(GetLastError());
        return nullptr;
    }
    OVERLAPPED whole{};
    // The zeroed OVERLAPPED starts the range at byte 0 and the two MAXDWORD halves give its
    // length; a range may reach past the end, so an empty file can be locked. Without the
    // fail-immediately flag the call waits for the holder.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        reason = lockPath + ": " + SystemReason(GetLastError());
        CloseHandle(file);
        return nullptr;
    }
    // The handle is now the object's to close; the failing paths above close it themselves.
    return std::unique_ptr<CSharedFileLock>(
        new CSharedFileLock(reinterpret_cast<std::intptr_t>(file)));
}

std::optional<std::string> ReadSharedFile(const std::string& path, std::string& reason) {
    reason.clear();
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // Only a missing file leaves the reason empty; a missing folder is a different code and is
        // reported.
        if (error != ERROR_FILE_NOT_FOUND) {
            reason = SystemReason(error);
        }
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    // A successful read of zero bytes marks the end of the file.
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

bool ReplaceSharedFile(const std::string& path, const std::string& text, std::string& reason) {
    const std::string temporary = path + ".new";
    // Opened with no sharing, so nobody else can open the half-written file; CREATE_ALWAYS
    // discards what an interrupted run left behind.
    HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = temporary + ": " + SystemReason(GetLastError());
        return false;
    }
    DWORD written = 0;
    // The flush comes last and only after a complete write, so the data is on the disk before the
    // file takes the real name.
    const bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
        written == text.size() && FlushFileBuffers(file);
    // Saved at once, since CloseHandle may change the last error. The handle must be closed before
    // the delete or the move, which its lack of sharing would block.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        reason = temporary + ": " + SystemReason(error);
        DeleteFileA(temporary.c_str());
        return false;
    }
    // Write-through makes the call return only once the move has reached the disk; there is no
    // separate flush of the folder here.
    if (!MoveFileExA(temporary.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        reason = path + ": " + SystemReason(GetLastError());
        DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}
