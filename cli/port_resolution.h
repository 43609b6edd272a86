// Which ports a run of varnel-flash without --watch takes: the paths as given, and what "all",
// the globs and the identities match when it starts (or, with --wait, once each matches a port
// that can be opened).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "cli/console_streams.h"
#include "cli/flash_options.h"
#include "ports/port_scan.h"

// The run's ports, each read from ports. Nothing, with the exit code in code, when they cannot be
// used: "--port all" with another --port, a port given twice, a selector that matches nothing
// (without --wait), nothing found in time (with it), or a stop requested while waiting; the end
// is told as every run that ends before a port is used tells it (EndBeforeStart). With --wait,
// what it waits for is said once first (a "waiting" event with --json); when the wait runs out
// with some ports come, those are the run's and each selector still without one goes to missing
// (the run flashes what came and fails those; without missing, the run ends).
// A --port that still matched nothing when --wait ran out, while others did.
struct CMissingPort {
    std::string Selector;
    std::string Reason;  // "no port matching NEVER could be opened within 2 s"
};

std::optional<std::vector<CChosenPort>> ResolvePorts(const CFlashOptions& options,
                                                     const CPortSource& ports,
                                                     CConsoleStreams& streams,
                                                     const CStopRequest& stop, int& code,
                                                     std::vector<CMissingPort>* missing = nullptr);
