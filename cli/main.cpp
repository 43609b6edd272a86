// varnel-flash: the firmware update from the command line. It drives the same workflow as the
// dialog ("Load MCU File", "Load FPGA files", "Update") and prints the dialog's sentences, one per
// line, on standard output (or JSON events with --json). See cli/flash_options.h for the command
// line and runner/exit_codes.h for how it ends. This file only dispatches.
#include <cstdio>
#include <optional>

#include "cli/flash_options.h"
#include "cli/flash_run.h"
#include "cli/port_commands.h"

int main(int argc, char** argv) {
    CFlashOptions options;
    if (const std::optional<int> code = ParseFlashOptions(argc, argv, options)) {
        return *code;
    }
    switch (options.Mode) {
        case EFlashMode::ListPorts:
            return ListPortsCommand(SystemPorts(), stdout, stderr);
        case EFlashMode::Doctor:
            return DoctorCommand(options.PortPaths, options.BaudRate, stdout);
        case EFlashMode::SetLatency:
            return SetLatencyCommand(options.PortPath, options.LatencyMs, stdout, stderr);
        case EFlashMode::FlashPort:
        case EFlashMode::Simulate:
            break;
    }
    return FlashCommand(options);
}
