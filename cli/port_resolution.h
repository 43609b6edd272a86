// Which ports a run of varnel-flash without --watch takes: the paths as given, and what "all",
// the globs and the identities match when it starts (or, with --wait, once each matches a port
// that can be opened).
#pragma once

#include <optional>
#include <vector>

#include "base/stop_request.h"
#include "cli/console_streams.h"
#include "cli/flash_options.h"
#include "ports/port_scan.h"

// The run's ports, each read from ports. Nothing, with the exit code in code, when they cannot be
// used: "--port all" with another --port, a port given twice, a selector that matches nothing
// (without --wait), nothing found in time (with it), or a stop requested while waiting; the end
// is told as every run that ends before a port is used tells it (EndBeforeStart). With --wait,
// what it waits for is said once first (a "waiting" event with --json).
std::optional<std::vector<CChosenPort>> ResolvePorts(const CFlashOptions& options,
                                                     const CPortSource& ports,
                                                     CConsoleStreams& streams,
                                                     const CStopRequest& stop, int& code);
