#include "cli/unit_report.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/clock.h"
#include "runner/stamp_values.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// The stream's data on the disk, not only in the system's cache.
bool SyncToDisk(std::FILE* file) {
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Whether the file's last byte is something other than a line end (a line cut off by an editor
// or a crash); false for a file that is empty or cannot be read.
bool EndsWithoutLineEnd(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    int last = '\n';
    if (std::fseek(file, -1, SEEK_END) == 0) {
        last = std::fgetc(file);
    }
    std::fclose(file);
    return last != EOF && last != '\n';
}

}  // namespace

std::string FormatUtcTime(std::chrono::system_clock::time_point time) {
    const std::tm utc = UtcTime(time);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string CsvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

std::string FormatUnitLine(const CUnitRecord& record) {
    char crc[16] = "";
    if (record.VerifiedCrc) {
        std::snprintf(crc, sizeof crc, "0x%04x", static_cast<unsigned>(*record.VerifiedCrc));
    }
    // A run that ended before its update began without a check's name has none: its exit code
    // tells.
    std::string failure = record.Succeeded() ? std::string() : FailureName(record);
    if (failure == UpdateFailureName(EUpdateFailure::None)) {
        failure.clear();
    }
    return FormatUtcTime(record.Ended) + "," + CsvField(record.Port) + "," +
           CsvField(record.UsbSerial) + "," + (record.Succeeded() ? "true" : "false") + "," +
           CsvField(failure) + "," + std::to_string(record.ExitCode) + "," +
           FormatSeconds(record.Elapsed) + "," + std::to_string(record.BytesWritten) + "," +
           CsvField(record.HexFile) + "," + crc + "," + CsvField(StampsText(record.Stamps)) + "," +
           CsvField(record.Bundle ? record.Bundle->Product : "") + "," +
           CsvField(record.Bundle ? record.Bundle->Version : "") + "," +
           CsvField(record.Bundle ? record.Bundle->Signer : "");
}

CUnitReport::~CUnitReport() {
    if (File != nullptr) {
        std::fclose(File);
    }
}

bool CUnitReport::Open(const std::string& path, std::string& reason) {
    std::lock_guard<std::mutex> guard(Lock);
    Path = path;
    File = std::fopen(path.c_str(), "ab");
    if (File == nullptr) {
        reason = SystemReason(errno);
        return false;
    }
    std::fseek(File, 0, SEEK_END);
    if (std::ftell(File) == 0) {
        return WriteDurably(std::string(kHeader) + "\n", reason);
    }
    // Lines of other columns are never mixed into a report.
    std::string header;
    if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
        for (int c = std::fgetc(existing); c != EOF && c != '\n'; c = std::fgetc(existing)) {
            header += static_cast<char>(c);
        }
        std::fclose(existing);
    }
    if (!header.empty() && header.back() == '\r') {
        header.pop_back();
    }
    if (header != kHeader) {
        std::fclose(File);
        File = nullptr;
        reason = "its header is \"" + header + "\", not this program's \"" + kHeader +
                 "\"; name another report file (or move this one away)";
        return false;
    }
    // The next line starts a line of its own, not the end of a line someone left unfinished.
    return !EndsWithoutLineEnd(path) || WriteDurably("\n", reason);
}

bool CUnitReport::Append(const CUnitRecord& record, std::string& reason) {
    const std::string line = FormatUnitLine(record) + "\n";
    std::lock_guard<std::mutex> guard(Lock);
    if (File == nullptr) {
        reason = "the report is not open";
        return false;
    }
    return WriteDurably(line, reason);
}

bool CUnitReport::WriteDurably(const std::string& text, std::string& reason) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), File) != text.size() || std::fflush(File) != 0 ||
        !SyncToDisk(File)) {
        reason = errno != 0 ? SystemReason(errno) : "write failed";
        std::clearerr(File);
        return false;
    }
    return true;
}
