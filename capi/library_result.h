// What a run gave the library's caller: the unit's record in the C interface's terms, with the
// strings it hands out (each valid as long as the result).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/unit_record.h"

struct CLibraryStamp {
    std::string Address;  // "0x9D07FFF0"
    std::string Format;   // "u32le"
    std::string Value;    // "1003"
};

struct CLibraryResult {
    bool Ok = false;
    bool Refused = false;  // nothing was sent: the job, its files or the port were refused
    std::string Failure = "none";
    std::string Reason;
    int ExitCode = 0;
    std::string Port;
    double Seconds = 0;
    std::uint64_t BytesWritten = 0;
    std::optional<std::uint16_t> Crc;
    bool FirmwareCurrent = false;
    std::vector<std::string> Sentences;
    std::vector<std::string> Hints;
    std::vector<CLibraryStamp> Stamps;
};

// A run that ended before anything was sent: failure by its name, the exit code varnel-flash
// gives for it.
CLibraryResult RefusedResult(const std::string& port, const std::string& failure, int exitCode,
                             const std::string& reason);

// The result of a unit that ran (the sentences and hints are the reporter's to add).
CLibraryResult ResultOfRecord(const CUnitRecord& record);
