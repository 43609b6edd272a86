#include "cli/unit_report.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/clock.h"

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
    // A run refused before its update began (an input file) has no failure name of its own: its
    // exit code tells.
    std::string failure = record.Succeeded() ? std::string() : FailureName(record);
    if (failure == UpdateFailureName(EUpdateFailure::None)) {
        failure.clear();
    }
    return FormatUtcTime(record.Ended) + "," + CsvField(record.Port) + "," +
           CsvField(record.UsbSerial) + "," + (record.Succeeded() ? "true" : "false") + "," +
           CsvField(failure) + "," + std::to_string(record.ExitCode) + "," +
           FormatSeconds(record.Elapsed) + "," + std::to_string(record.BytesWritten) + "," +
           CsvField(record.HexFile) + "," + crc + "," +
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
    return true;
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
