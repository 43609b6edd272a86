// What one unit's run came to: its port and adapter, how the update ended, how long it took, what
// it wrote and the CRC the device was shown to hold. The text line, the JSON result, the report
// row and the summaries are all written from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runner/unit_job.h"
#include "ui/update_outcome.h"

// A stamp's value given to a unit, as every output tells it.
struct CGivenStamp {
    std::uint32_t Address = 0;  // as the option gave it
    std::string Format;         // "u32le", "ascii:16"
    std::string Value;          // "1003", the text, or hex pairs for bytes:N
    bool operator==(const CGivenStamp&) const = default;
};

struct CUnitRecord {
    std::string Port;       // the port's name in every line (the path given; "simulated")
    std::string UsbSerial;  // the USB serial number of its adapter, when known
    std::string Selector;   // the --port text that chose it
    std::string HexFile;    // the MCU file given, or the bundle
    std::optional<CJobBundle> Bundle;  // the release flashed, when the job's files are a bundle's
    int ExitCode = 0;
    CUpdateOutcome Outcome;
    std::chrono::milliseconds Elapsed{0};
    std::chrono::system_clock::time_point Ended;
    // The MCU image's bytes, once erased and programmed (0 when the firmware was left as it was),
    // plus the FPGA files' bytes served to the application.
    std::uint64_t BytesWritten = 0;
    // The MCU image's CRC-16 once the device has shown that it holds the image (verified after
    // programming, or found current by a comparison); nothing otherwise.
    std::optional<std::uint16_t> VerifiedCrc;
    // How the MCU image went out: packed records or the file's own, the data bytes of the
    // longest data record, and the PROGRAM_FLASH frames it took (0 when nothing was programmed).
    bool RecordsPacked = false;
    unsigned RecordDataBytes = 0;
    std::uint32_t ProgramFrames = 0;
    std::string Error;  // the problem told on standard error, if any (the first one)
    // A check of the runner's own that ended the run before the port was opened, by its
    // machine-readable name ("identity-changed", "input-file"); empty otherwise.
    std::string Refused;
    // The stamps' values given to the unit (it keeps them, also when it failed).
    std::vector<CGivenStamp> Stamps;

    bool Succeeded() const { return ExitCode == 0; }
    bool WasInterrupted() const { return Outcome.Failure == EUpdateFailure::Interrupted; }
};

// The run's failure by its machine-readable name: the runner's check that refused it, or the
// update's failure ("none" when it succeeded).
std::string FailureName(const CUnitRecord& record);

// How it ended, in a few words: "succeeded", "already current", "matches the file",
// "failed: no-response", "failed: input-file".
std::string DescribeResult(const CUnitRecord& record);

// Seconds with two decimals: "3.41".
std::string FormatSeconds(std::chrono::milliseconds elapsed);
