/*
 * Turns the caller's job into the runner's, or into one sentence that says why it cannot run. The
 * checks go from plain values to stamps to the files on disk, and the first one that fails ends
 * the call, so the caller's unit is written only after all have passed. What they work out on the
 * way (the rate's place in its table, the enum for the check number, the parsed stamps) is then
 * used to fill the unit.
 */
#include "capi/library_job.h"

#include <algorithm>
#include <limits>

#include "files/input_file.h"
#include "files/stamp.h"
#include "runner/stamp_values.h"
#include "serial/port_table.h"

namespace {

// The FPGA time-out varnel-flash takes: from a tenth of a second to a day.
constexpr std::uint32_t kShortestFpgaTimeoutMs = 100;
// The product, 86,400,000, fits the int it is worked out in as well as the uint32_t.
// CheckLibraryJob's refusal spells both bounds out as text, so a change here needs one there.
constexpr std::uint32_t kLongestFpgaTimeoutMs = 86400 * 1000;

std::string RateList() {
    std::string list;
    for (std::uint32_t rate : kStandardBaudRates) {
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    }
    return list;
}

// The setter stores whatever int it is given, so any number can arrive here; nothing returned
// makes CheckLibraryJob refuse the job.
std::optional<EFirmwareCheck> CheckOf(int check) {
    switch (check) {
        case 0:
            return EFirmwareCheck::None;
        case 1:
            return EFirmwareCheck::VerifyOnly;
        case 2:
            return EFirmwareCheck::SkipIfCurrent;
        default:
            return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> CheckLibraryJob(const CLibraryJob& job, CUnitJob& unit) {
    if (job.HexPath.empty()) {
        return "no MCU file: the job needs a HEX file";
    }
    if (job.AlgoPath.has_value() != job.DataPath.has_value()) {
        return "FPGA files: the algo and the data file go together (both or neither)";
    }
    const auto rate = std::find(kStandardBaudRates.begin(), kStandardBaudRates.end(), job.BaudRate);
    if (rate == kStandardBaudRates.end()) {
        return "baud rate " + std::to_string(job.BaudRate) + " is not one of " + RateList();
    }
    const std::optional<EFirmwareCheck> check = CheckOf(job.Check);
    if (!check) {
        return "check " + std::to_string(job.Check) +
               " is not one of 0 (update), 1 (verify), 2 (skip if current)";
    }
    if (job.FpgaTimeoutMs < kShortestFpgaTimeoutMs || job.FpgaTimeoutMs > kLongestFpgaTimeoutMs) {
        return "FPGA time-out " + std::to_string(job.FpgaTimeoutMs) +
               " ms is outside 100 ms .. 86400000 ms";
    }
    std::vector<CStamp> stamps;
    for (const std::string& text : job.Stamps) {
        std::string error;
        const std::optional<CStamp> stamp = ParseStamp(text, error);
        if (!stamp) {
            return "stamp " + text + ": " + error;
        }
        stamps.push_back(*stamp);
    }
    if (!stamps.empty() && *check != EFirmwareCheck::None) {
        // A stamped unit holds its own values besides the file: it is never compared with it.
        return "stamps cannot go with a comparison (verify or skip if current): every stamped "
               "unit holds its own values besides the file";
    }
    if (stamps.empty() && job.StampState) {
        return "stamp state file " + *job.StampState + " given without a stamp";
    }
    // An empty string means no fault here, unlike CheckInputFile below, which returns an optional.
    if (const std::string reason = CheckStampJob(stamps, job.StampState); !reason.empty()) {
        return reason;
    }
    struct CNamedFile {
        const char* Role;
        const std::optional<std::string> Path;
        std::uintmax_t Largest;
    };
    const CNamedFile files[] = {
        {"MCU file", job.HexPath, std::numeric_limits<std::uintmax_t>::max()},
        {"FPGA algo file", job.AlgoPath, kLargestFpgaFile},
        {"FPGA data file", job.DataPath, kLargestFpgaFile},
    };
    for (const CNamedFile& file : files) {
        if (!file.Path) {
            continue;
        }
        if (const std::optional<std::string> reason = CheckInputFile(*file.Path, file.Largest)) {
            return std::string(file.Role) + " " + *file.Path + ": " + *reason;
        }
    }
    // Starting from a fresh unit keeps values of an earlier use out of the fields not set below.
    unit = CUnitJob();
    unit.HexPath = job.HexPath;
    unit.AlgoPath = job.AlgoPath;
    unit.DataPath = job.DataPath;
    // The runner takes the rate as its place in the table: the first gives 0, the third 2.
    unit.BaudIndex = static_cast<int>(rate - kStandardBaudRates.begin());
    unit.Check = *check;
    unit.FpgaTimeout = std::chrono::milliseconds(job.FpgaTimeoutMs);
    unit.Stamps = std::move(stamps);
    unit.StampStatePath = job.StampState;
    return std::nullopt;
}
