// The zip archive under a bundle (libzip), kept behind two small classes: reading members with a
// bound on what is read, whatever the archive's headers claim, and writing an archive whole.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// An archive opened for reading.
class CZipReader {
  public:
    // Nothing (with the reason) when the file cannot be read or is no consistent zip archive;
    // namesTwice tells an archive refused for holding one name twice.
    static std::unique_ptr<CZipReader> Open(const std::string& path, std::string& reason,
                                            bool& namesTwice);
    ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // The members' names as the archive stores them (bytes, not converted), in its order.
    const std::vector<std::string>& Names() const { return EntryNames; }

    enum class ERead { Read, TooLarge, Failed };
    // Reads member index, handing each block read to sink (which may stop it by returning false:
    // Failed). At most limit + 1 bytes are read: one more than limit gives TooLarge. Failed
    // comes with the reason (a damaged member, a wrong CRC-32, an encrypted member).
    ERead ReadMember(std::size_t index, std::uint64_t limit,
                     const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                     std::string& reason);
    // A member's whole text, at most limit bytes; nothing (with the reason) otherwise.
    std::optional<std::string> ReadText(std::size_t index, std::uint64_t limit,
                                        std::string& reason);

  private:
    struct CArchive;
    explicit CZipReader(std::unique_ptr<CArchive> archive);
    std::unique_ptr<CArchive> Archive;
    std::vector<std::string> EntryNames;
};

// An archive written whole by Commit: to a temporary file beside the path, then renamed over it.
class CZipWriter {
  public:
    // A new archive at path (refused when path exists: nothing is overwritten), or an existing
    // one to change (replace). Nothing (with the reason) on failure.
    static std::unique_ptr<CZipWriter> Create(const std::string& path, std::string& reason);
    static std::unique_ptr<CZipWriter> Change(const std::string& path, std::string& reason);
    ~CZipWriter();  // without Commit: the archive is left as it was
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Adds, or replaces, a member: the file's bytes (read when committing), stored as they are or
    // compressed with deflate; or the text, compressed. Each member is stamped with time.
    bool AddFile(const std::string& name, const std::string& path, bool compress, std::time_t time,
                 std::string& reason);
    bool AddText(const std::string& name, const std::string& text, std::time_t time,
                 std::string& reason);
    bool Commit(std::string& reason);

  private:
    struct CArchive;
    explicit CZipWriter(std::unique_ptr<CArchive> archive);
    bool Stamp(std::int64_t index, const std::string& name, bool compress, std::time_t time,
               std::string& reason);
    std::unique_ptr<CArchive> Archive;
    std::vector<std::unique_ptr<std::string>> Texts;  // kept until the commit reads them
};
