// varnel-flash's flashing: the job from the options, then the simulated device, one port, several
// ports or a station, each unit through the unit runner (cli/station_run.h). What a run checks
// before any port is used (the input files, the trace files or folder, the report, the ports the
// selectors name) ends it with its reason when it fails (EndBeforeStart).
#pragma once

#include "base/stop_request.h"
#include "cli/console_streams.h"
#include "cli/flash_options.h"
#include "ports/port_source.h"
#include "runner/unit_job.h"

// What a flashing run takes from its process: where ports are found and read again, the console,
// and the stop request its signal handlers set. A test hands in its own.
struct CFlashContext {
    const CPortSource& Ports;
    CConsoleStreams& Streams;
    const CStopRequest& Stop;
};

// The job the options describe.
CUnitJob JobOf(const CFlashOptions& options);

// Flashes as the options say; returns the exit code.
int RunFlash(const CFlashOptions& options, const CFlashContext& context);

// RunFlash for this process: this machine's ports, standard output and error, Ctrl-C and SIGTERM
// handled (a station counts them), the process's own trace dropped.
int FlashCommand(const CFlashOptions& options);
