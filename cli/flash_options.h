// varnel-flash's command line:
//   varnel-flash --port PATH --hex FILE [--algo FILE --data FILE] [--baud N] [--trace FILE]
//                [--fpga-timeout SECONDS]
//   varnel-flash --list-ports
//   varnel-flash --simulate [--hex FILE] [--algo FILE --data FILE]
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

enum class EFlashMode {
    FlashPort,  // --port
    ListPorts,  // --list-ports
    Simulate,   // --simulate
};

struct CFlashOptions {
    EFlashMode Mode = EFlashMode::FlashPort;
    std::string PortPath;
    std::optional<std::string> HexPath;  // always set for FlashPort
    std::optional<std::string> AlgoPath;
    std::optional<std::string> DataPath;  // set exactly when AlgoPath is
    std::uint32_t BaudRate = 460800;
    int BaudIndex = 6;  // BaudRate's index in the link's rate table
    std::optional<std::string> TracePath;
    std::chrono::milliseconds FpgaTimeout{30000};

    bool FpgaFilesGiven() const { return AlgoPath.has_value(); }
};

// Parses the arguments into options. Returns nothing when the program should go on, or the exit
// code to end with: 0 after --help, kExitUsage after an error (the message is on err).
std::optional<int> ParseFlashOptions(int argc, const char* const* argv, CFlashOptions& options,
                                     std::FILE* out = stdout, std::FILE* err = stderr);
