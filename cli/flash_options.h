// varnel-flash's command line:
//   varnel-flash --port PATH [--port PATH ...] --hex FILE [--algo FILE --data FILE
//                [--fpga-timeout SECONDS]] [--baud N] [--trace FILE|FOLDER]
//                [--verify | --skip-if-current] [--pack-records[=N]] [--json]
//                [--stamp ADDRESS,FORMAT,SOURCE ... [--stamp-state FILE]]
//   varnel-flash --port PATH ... --bundle NAME.varnel [--trust KEY.pub ...] ...
//                (the files of a signed bundle instead of --hex, --algo and --data)
//   varnel-flash --port rfc2217://HOST:PORT ... | socket://HOST:PORT ... (a serial server's port)
//   varnel-flash --port all --hex FILE ...          (every port --list-ports finds)
//   varnel-flash --port SELECTOR ... --hex FILE [--wait SECONDS] [--report FILE]
//   varnel-flash --port SELECTOR ... --hex FILE --watch [--report FILE] (a station)
//   varnel-flash --list-ports
//   varnel-flash --simulate [--hex FILE] [--algo FILE --data FILE] [--verify|--skip-if-current]
//   varnel-flash --doctor [--port PATH|URL ...]    (what stands in the way, each with its fix)
//   varnel-flash --port COMn --set-latency MS      (Windows: the FTDI driver's latency timer)
//   varnel-flash --version [--json]
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files/stamp.h"
#include "ports/port_selector.h"
#include "runner/unit_job.h"
#include "ui/workflow.h"

enum class EFlashMode {
    FlashPort,   // --port
    ListPorts,   // --list-ports
    Simulate,    // --simulate
    Doctor,      // --doctor
    SetLatency,  // --set-latency
};

struct CFlashOptions {
    EFlashMode Mode = EFlashMode::FlashPort;
    std::string PortPath;                // the first --port
    std::vector<std::string> PortPaths;  // every --port, in the order given ("all" as given)
    std::optional<std::string> HexPath;  // always set for FlashPort
    std::optional<std::string> AlgoPath;
    std::optional<std::string> DataPath;  // set exactly when AlgoPath is
    // --bundle: the files come from it (HexPath and the rest are its members once it is open,
    // and BundleOpened says what it is).
    std::optional<std::string> BundlePath;
    std::vector<std::string> TrustKeys;  // --trust: public key files
    std::optional<CJobBundle> BundleOpened;
    std::uint32_t BaudRate = 460800;
    int BaudIndex = 6;  // BaudRate's index in the link's rate table
    std::optional<std::string> TracePath;
    std::chrono::milliseconds FpgaTimeout{30000};
    EFirmwareCheck Check = EFirmwareCheck::None;    // --verify, --skip-if-current
    bool Json = false;                              // --json: one JSON object per line
    int LatencyMs = 0;                              // --set-latency: 1 to 255
    std::vector<CPortSelector> Selectors;           // every --port, parsed (ports/port_selector.h)
    std::optional<std::chrono::milliseconds> Wait;  // --wait: for the first matching port
    bool Watch = false;                             // --watch: a station (cli/station_run.h)
    std::optional<std::string> ReportPath;          // --report: one CSV line per unit
    std::vector<CStamp> Stamps;                     // --stamp, in the order given
    std::optional<std::string> StampStatePath;      // --stamp-state
    unsigned PackRecords = 0;  // --pack-records: records of up to N data bytes; 0: as in the file

    // The word --port takes for every port of this machine.
    static constexpr const char* kAllPorts = "all";

    bool FpgaFilesGiven() const { return AlgoPath.has_value(); }
};

// Parses the arguments into options. Returns nothing when the program should go on, or the exit
// code to end with: 0 after --help or --version, kExitUsage after an error (the message is on err).
std::optional<int> ParseFlashOptions(int argc, const char* const* argv, CFlashOptions& options,
                                     std::FILE* out = stdout, std::FILE* err = stderr);
