// The stamps' values for one unit: a counter's next value and a list's next line, handed out
// under the state file's lock and written to it (atomically) before they are used; a program's
// first line. A value is handed out once, ever: by two programs sharing the state file, by the
// units of one run, after a crash between the state's write and the unit's first frame.
//
// The state file is text, one line per counter or list, keyed by the stamp's address:
//   counter 0x9D07FFF0 next 1003
//   list 0x9D07FF00 used 5 /lab/macs.txt
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "files/stamp.h"
#include "runner/unit_record.h"

// What a command: source is told of its unit.
struct CStampUnit {
    std::string Port;       // VARNEL_PORT
    std::string UsbSerial;  // VARNEL_USB_SERIAL (empty when unknown)
    int Number = 1;         // VARNEL_UNIT: the unit's number in the run, from 1
};

// The values of one unit. Given holds every value handed out, also when a later one failed (the
// unit keeps them); Failure says why a value could not be had (empty when all were).
struct CStampTake {
    std::vector<CGivenStamp> Given;
    std::vector<CStampBytes> Bytes;  // the given values' bytes, for the image
    std::string Failure;

    bool Complete() const { return Failure.empty(); }
};

// How long a command: source may take to print its value.
constexpr std::chrono::milliseconds kStampCommandTimeout{30000};

// Takes a value of each stamp for the unit: the counters and lists under the state file's lock,
// the state replaced before they are returned; then the programs, in the order given.
CStampTake TakeStampValues(const std::vector<CStamp>& stamps,
                           const std::optional<std::string>& statePath, const CStampUnit& unit);

// What refuses a run with these stamps before anything is sent: their places, a missing state
// file, a list line that does not parse, a state file that cannot be read. The sentence names
// the option; empty when nothing does.
std::string CheckStampJob(const std::vector<CStamp>& stamps,
                          const std::optional<std::string>& statePath);

// The record's text of the given stamps: "0x9D07FFF0=u32le:1003", several joined by ';'.
std::string StampsText(const std::vector<CGivenStamp>& stamps);
