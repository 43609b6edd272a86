// One job: what each unit of a run gets done, the same for every unit (one port, several, or a
// station's units as they come): the files, the line's rate, the check before any change and the
// FPGA time-out. Values only, copied into each unit; what a later job needs (values stamped into
// each unit before its first frame, files taken from a signed bundle, records packed another way,
// a caller's own callbacks) is added here and read by the unit runner.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "files/stamp.h"
#include "ui/workflow.h"

// The signed bundle a job's files come from: which release it is and who signed it, for every
// unit's record, and the least bootloader its firmware runs on. The files themselves are the
// bundle's members, which the front end keeps while its units run.
struct CJobBundle {
    std::string Path;  // the bundle as given (NAME.varnel)
    std::string Product;
    std::string Version;
    // Who signed it, as people read it: "key 1a2b3c4d5e6f7a8b (release key)"; "" unsigned.
    std::string Signer;
    bool Trusted = false;  // signed by one of the keys the run trusts
    std::optional<CBootloaderMinimum> BootloaderMin;
};

struct CUnitJob {
    std::string HexPath;  // the MCU firmware (Intel HEX)
    // The MCU file's name in lines and records when HexPath is a copy of it (a station holds its
    // files for the session); HexPath when empty.
    std::string HexName;
    std::optional<std::string> AlgoPath;  // with DataPath: the FPGA half takes part
    std::optional<std::string> DataPath;
    int BaudIndex = CUpdateWorkflow::kDefaultBaudIndex;
    EFirmwareCheck Check = EFirmwareCheck::None;  // update, verify only, or skip if current
    // With the FPGA files: the longest the device may go without asking for data.
    std::chrono::milliseconds FpgaTimeout{30000};
    // The MCU image sent as records of up to this many data bytes (4 to 255) made from the
    // file's data, as few frames as the device's buffer takes; 0: the file's records as they
    // stand.
    unsigned PackRecords = 0;
    bool FixedTurnLoop = false;  // the engine's fixed-turn loop (measurements only)
    // Values written into each unit's image, one value of each per unit, and the file that keeps
    // the counters' and lists' place (needed with those sources).
    std::vector<CStamp> Stamps;
    std::optional<std::string> StampStatePath;
    std::optional<CJobBundle> Bundle;  // the files are a bundle's

    bool FpgaFilesGiven() const { return AlgoPath.has_value(); }
    const std::string& ShownHexPath() const { return HexName.empty() ? HexPath : HexName; }
};
