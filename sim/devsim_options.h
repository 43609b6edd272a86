// Command line of varnel-devsim: every knob of CDeviceConfig, plus where to serve and what to do
// at the end.
#pragma once

#include <string>
#include <vector>

#include "sim/device_config.h"

struct CDevsimOptions {
    CDeviceConfig Config;
    std::string Port;  // empty: a new pseudo-terminal
    unsigned Baud = 460800;
    std::string DumpFlashPath;  // programmed span written here at the end
    bool ExitOnStdinEof = false;
    bool Verbose = false;  // trace every frame on stderr
};

enum class EParseResult { Run, Exit, Error };

// Parses the arguments; on Exit (help) or Error, *message holds the text to print.
EParseResult ParseDevsimOptions(int argc, const char* const* argv, CDevsimOptions* options,
                                std::string* message);

// "CMD:K[:X[:Y]]" pieces, as the fault options take them. CMD is a number (decimal or 0x...) or
// one of boot-info, erase, program, read-crc, run, request, any; K a number or "always".
bool ParseFaultOption(const std::string& text, std::uint8_t* command, unsigned* times,
                      std::vector<std::string>* rest, std::string* error);
// "00 55 aa" or "0055aa".
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>* bytes);
