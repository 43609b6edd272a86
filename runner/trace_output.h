// Where a unit's diagnostic trace goes: nowhere by default, a file per port (or per unit) with
// varnel-flash --trace. A trace holds the same lines the dialog writes to standard output;
// standard output of varnel-flash carries the sentences only. Every trace file's name is made by
// TraceFileName.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"

// Drops the process's trace while it lives: only the threads given a port's trace file write one.
class CTraceOutput {
  public:
    CTraceOutput();
    // Every thread that writes the trace must have ended by then.
    ~CTraceOutput();
    CTraceOutput(const CTraceOutput&) = delete;
    CTraceOutput& operator=(const CTraceOutput&) = delete;

  private:
    CNullTraceSink Dropped;
};

// One port's trace file. It opens with the dialog's banner and the program's version, so a trace
// reads the same from either front end; its sink then takes the port's lines.
class CTraceFile {
  public:
    CTraceFile() = default;
    // Closes a file that was not finished.
    ~CTraceFile();
    CTraceFile(const CTraceFile&) = delete;
    CTraceFile& operator=(const CTraceFile&) = delete;

    // Creates the file at path. False (with the reason) when it cannot be created.
    bool Open(const std::string& path, const std::string& port, std::string& reason);
    // What writes to the file; it drops the text before Open and after Finish.
    CTraceSink* GetSink() { return &Sink; }
    const std::string& GetPath() const { return Path; }
    // Writes out what is buffered and closes the file. False (with the reason) when some of the
    // trace could not be written. Nothing may write to the sink any more.
    bool Finish(std::string& reason);

  private:
    std::string Path;
    std::FILE* File = nullptr;
    CFileTraceSink Sink{nullptr};
};

// The trace file of each port (in the order given) for --trace path. A folder, that is a path
// that ends in '/' or names an existing folder, gets one file per port named by TraceFileNames,
// and so does path with several ports; the folder is made when missing. Otherwise path is the one
// port's file. Nothing (with the reason) when the folder cannot be made.
std::optional<std::vector<std::string>> TraceFilePaths(const std::string& path,
                                                       const std::vector<std::string>& ports,
                                                       std::string& reason);

// The trace file's name of each port: its last path element and ".log" ("ttyUSB0.log"), with the
// port's position before it when two ports share that name ("2-ttyUSB0.log"), and "-trace" after
// a name Windows keeps for a device ("COM5-trace.log").
std::vector<std::string> TraceFileNames(const std::vector<std::string>& ports);

// A unit's trace file name: its USB serial number (or its port's last element) and the time,
// "A10K3XYZ-20261216T210954.123Z.log"; characters a file name should not hold become '_'.
std::string UnitTraceName(const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time);

// Where a unit's trace goes in folder: UnitTraceName's file, or, when one of that name is there
// already (two units of one name within a millisecond), the name with "-2", "-3"... before ".log".
std::string UnitTracePath(const std::string& folder, const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time);

// The file name of the trace named stem: stem and ".log". Every trace file is named here.
std::string TraceFileName(const std::string& stem);
