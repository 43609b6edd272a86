// Several devices updated at once (--port given more than once, or --port all): one session per
// port, each on its own thread with its own engine, its own trace file and its own lines
// (prefixed with the port, or JSON events naming it). A silent or failing device never holds the
// others up: nothing is shared but the console's line lock. When every session has ended, a
// summary table (or the overall JSON result) closes the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/console_streams.h"
#include "cli/flash_session.h"
#include "cli/run_reporter.h"

struct CMultiPortSettings {
    std::vector<std::string> Ports;
    CFlashSessionSettings Session;           // everything but the port
    std::optional<std::string> TraceFolder;  // one file per port (see TraceFileNames)
    bool Json = false;
};

// Runs every port's update in parallel; returns the overall exit code (OverallExitCode). A trace
// folder that cannot be made, or a trace file that cannot be created, ends the run before any
// port is opened (kExitUsage, the reason on standard error).
int RunPortsInParallel(const CMultiPortSettings& settings, CConsoleStreams& streams);

// The trace file's name of each port: its last path element and ".log" ("ttyUSB0.log"), with the
// port's position before it when two ports share that name ("2-ttyUSB0.log").
std::vector<std::string> TraceFileNames(const std::vector<std::string>& ports);

// 0 when every port succeeded; 1 when a device failed; 3 when the only failures were ports that
// could not be opened; 2 when the only failures were input files.
int OverallExitCode(const std::vector<CPortResult>& results);

// The closing table: a header, then one row per port (port, result, time, bytes).
std::string FormatSummaryTable(const std::vector<CPortResult>& results);

// The result column: "succeeded", "already current", "matches the file", "failed: no-response".
std::string DescribeResult(const CPortResult& result);
