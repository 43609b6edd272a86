/*
 * Copies a job's input files into a fresh temporary folder and later tells which originals no
 * longer match. Hold makes the folder and passes the files to HoldOne, which records time stamp,
 * size and digest and puts the copy's path into the held job. TakeChanges compares the originals
 * against those records. ReadAndCopy serves both, digesting alone when no target is given. The
 * copies go with the object, so the held job's paths are good only while it lives.
 */
#include "cli/held_files.h"

#include <array>
#include <cstdio>
#include <random>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// FNV-1a, 64 bits: tells a file changed on disk from one merely touched.
class CDigest {
  public:
    // The running value carries over between calls, so a file added in blocks gives the same
    // digest as in one piece. Without the cast, a byte from 0x80 up would widen to a negative
    // number where char is signed and change the high bits.
    void Add(const char* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            Value = (Value ^ static_cast<unsigned char>(bytes[i])) * 0x100000001b3ULL;
        }
    }
    std::uint64_t Get() const { return Value; }

  private:
    std::uint64_t Value = 0xcbf29ce484222325ULL;
};

// Reads the file at from whole, writing it to to when given; its digest, or nothing (with the
// reason) when it cannot be read or written.
std::optional<std::uint64_t> ReadAndCopy(const std::string& from, const std::string* to,
                                         std::string& reason) {
    std::FILE* in = std::fopen(from.c_str(), "rb");
    if (in == nullptr) {
        reason = "cannot be read";
        return std::nullopt;
    }
    std::FILE* out = to != nullptr ? std::fopen(to->c_str(), "wb") : nullptr;
    if (to != nullptr && out == nullptr) {
        std::fclose(in);
        reason = "cannot be copied to " + *to;
        return std::nullopt;
    }
    CDigest digest;
    std::array<char, 64 * 1024> block{};
    bool ok = true;
    for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        digest.Add(block.data(), n);
        if (out != nullptr && std::fwrite(block.data(), 1, n, out) != n) {
            ok = false;
            reason = "cannot be copied to " + *to;
            break;
        }
        // A short read means the end or an error, and ferror tells which. A file of 131072 bytes
        // takes three reads: 65536, 65536 and 0 bytes.
        if (n < block.size()) {
            if (std::ferror(in) != 0) {
                ok = false;
                reason = "cannot be read";
            }
            break;
        }
    }
    std::fclose(in);
    // Buffered bytes may reach the disk only at fclose, so its failure fails the copy. It stands
    // before ok so that the file is closed after an earlier failure too.
    if (out != nullptr && std::fclose(out) != 0 && ok) {
        ok = false;
        reason = "cannot be copied to " + *to;
    }
    return ok ? std::optional<std::uint64_t>(digest.Get()) : std::nullopt;
}

}  // namespace

CHeldFiles::~CHeldFiles() {
    if (!Folder.empty()) {
        std::error_code ignored;
        fs::remove_all(Folder, ignored);
    }
}

bool CHeldFiles::Hold(const CUnitJob& job, std::string& reason) {
    HeldJob = job;
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) {
        reason = "no temporary folder for the session's copies of the files: " + error.message();
        return false;
    }
    std::random_device entropy;
    for (int attempt = 0; attempt < 16 && Folder.empty(); ++attempt) {
        const fs::path candidate = temp / ("varnel-station-" + std::to_string(entropy()));
        // False for a name already there, so Folder only becomes a folder made here and the
        // destructor cannot remove another's.
        if (fs::create_directory(candidate, error)) {
            // Only this user may read the firmware held there.
            fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
            Folder = candidate;
        }
    }
    if (Folder.empty()) {
        reason = "no folder for the session's copies of the files in " + temp.string();
        return false;
    }
    HeldJob.HexName = job.ShownHexPath();
    if (!HoldOne("MCU file", job.ShownHexPath(), HeldJob.HexPath, reason)) {
        return false;
    }
    if (job.AlgoPath && !HoldOne("FPGA algo file", *job.AlgoPath, *HeldJob.AlgoPath, reason)) {
        return false;
    }
    return !job.DataPath || HoldOne("FPGA data file", *job.DataPath, *HeldJob.DataPath, reason);
}

bool CHeldFiles::HoldOne(const char* role, const std::string& path, std::string& copy,
                         std::string& reason) {
    CHeld held;
    held.Role = role;
    held.Original = path;
    // The count in front keeps files of the same name apart: a/x.bin and b/x.bin, held second and
    // third, become 1-x.bin and 2-x.bin.
    held.Copy = (Folder / (std::to_string(Files.size()) + "-" + fs::path(path).filename().string()))
                    .string();
    std::error_code error;
    // Taken before the content is read: taken afterwards, a write between the two would be
    // recorded as the known state, and TakeChanges would miss it.
    const auto modified = fs::last_write_time(path, error);
    if (!error) {
        held.Modified = modified;
    }
    held.Size = fs::file_size(path, error);
    std::string why;
    const std::optional<std::uint64_t> digest = ReadAndCopy(path, &held.Copy, why);
    if (!digest) {
        reason = std::string(role) + " " + path + ": " + why;
        return false;
    }
    held.Digest = *digest;
    copy = held.Copy;
    Files.push_back(held);
    return true;
}

std::vector<std::string> CHeldFiles::TakeChanges() {
    std::vector<std::string> changes;
    for (CHeld& held : Files) {
        if (held.Said) {
            continue;
        }
        std::error_code error;
        const auto modified = fs::last_write_time(held.Original, error);
        const std::optional<fs::file_time_type> now =
            error ? std::nullopt : std::optional<fs::file_time_type>(modified);
        const std::uintmax_t size = fs::file_size(held.Original, error);
        if (now == held.Modified && !error && size == held.Size) {
            continue;  // as it was
        }
        std::string why;
        const std::optional<std::uint64_t> digest = ReadAndCopy(held.Original, nullptr, why);
        // Kept even when the content proves equal, so a touched file is read once more and not on
        // every later call.
        held.Modified = now;
        held.Size = error ? 0 : size;
        if (digest && *digest == held.Digest) {
            continue;  // touched, not changed
        }
        held.Said = true;
        changes.push_back(std::string(held.Role) + " " + held.Original + " " +
                          (digest ? "changed" : "gone or unreadable") +
                          " on disk; this session keeps flashing the one read at its start "
                          "(start the station again to use the new one)");
    }
    return changes;
}
