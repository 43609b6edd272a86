// Several devices updated at once (--port given more than once, or --port all): one session per
// port, each on its own thread with its own engine, its own trace file and its own lines
// (prefixed with the port, or JSON events naming it) and, on a terminal, its own progress line. A
// silent or failing device never holds the others up: nothing is shared but the console's line
// lock. A stop request (Ctrl-C, SIGTERM) reaches every session the same way. When every session
// has ended, a summary table (or the overall JSON result) closes the run.
#pragma once

#include <string>
#include <vector>

#include "cli/console_streams.h"
#include "cli/flash_session.h"
#include "cli/run_reporter.h"
#include "cli/trace_output.h"

struct CMultiPortSettings {
    std::vector<std::string> Ports;
    CFlashSessionSettings Session;        // everything but the port (and its trace)
    std::vector<std::string> TraceFiles;  // one per port (TraceFilePaths), or none
    bool Json = false;
    bool ProgressBoard = false;  // each port's progress on standard error (a terminal), as text
};

// Runs every port's update in parallel; returns the overall exit code (OverallExitCode). A trace
// file that cannot be created ends the run before any port is opened (kExitUsage, the reason on
// standard error, and with --json in an error event and the result).
int RunPortsInParallel(const CMultiPortSettings& settings, CConsoleStreams& streams);

// 128 + the signal when the run was interrupted; else 0 when every port succeeded; 1 when a
// device failed; 3 when the only failures were ports that could not be opened; 2 when the only
// failures were input files.
int OverallExitCode(const std::vector<CPortResult>& results);

// The closing table: a header, then one row per port (port, result, time, bytes).
std::string FormatSummaryTable(const std::vector<CPortResult>& results);

// The result column: "succeeded", "already current", "matches the file", "failed: no-response".
std::string DescribeResult(const CPortResult& result);
