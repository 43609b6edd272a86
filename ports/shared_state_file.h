// A small file of state that several programs share (the stamps' state file): an exclusive lock
// beside it, so that one program at a time reads and replaces it, and a replacement that is
// either the old file or the new one whole after a crash or a power cut (written to a file of
// its own, flushed to the disk, renamed over the old one, the folder flushed).
//
// The lock is kept in PATH.lock, never replaced: a lock on the state file itself would be lost
// with the file the rename replaces. POSIX: flock(2) on it (it excludes other programs and other
// threads of this one alike, each holding its own open file, root included); Windows: LockFileEx.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CSharedFileLock {
  public:
    ~CSharedFileLock();
    CSharedFileLock(const CSharedFileLock&) = delete;
    CSharedFileLock& operator=(const CSharedFileLock&) = delete;

    // Waits for the lock of the file at path; nothing, with the system's reason, when the lock's
    // file cannot be made or locked.
    static std::unique_ptr<CSharedFileLock> Acquire(const std::string& path, std::string& reason);

  private:
    explicit CSharedFileLock(std::intptr_t handle) : Handle(handle) {}
    std::intptr_t Handle;
};

// The file's text; an empty optional and an empty reason when there is no file, an empty optional
// with the system's reason when it cannot be read.
std::optional<std::string> ReadSharedFile(const std::string& path, std::string& reason);

// Replaces the file with text as described above. False, with the system's reason, when it could
// not be made sure: the old file is then left as it was.
bool ReplaceSharedFile(const std::string& path, const std::string& text, std::string& reason);
