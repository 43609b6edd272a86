// varnel-flash: the firmware update from the command line. It drives the same workflow as the
// dialog ("Load MCU File", "Load FPGA files", "Update") and prints the dialog's sentences, one per
// line, on standard output. See cli/flash_options.h for the command line and cli/exit_codes.h
// for how it ends.
#include <cstdio>
#include <optional>
#include <string>

#include "base/log.h"
#include "cli/exit_codes.h"
#include "cli/flash_options.h"
#include "cli/flash_session.h"
#include "cli/input_files.h"
#include "cli/port_listing.h"
#include "cli/progress_bar.h"
#include "cli/simulated_device.h"
#include "cli/trace_output.h"
#include "serial/serial_link.h"
#ifdef _WIN32
#include "cli/windows_port_listing.h"
#endif

namespace {

void PrintError(const std::string& text) {
    std::fprintf(stderr, "varnel-flash: %s\n", text.c_str());
}

int ListPorts() {
#ifdef _WIN32
    // The ports Windows has, by their COM names: --port takes them as they stand.
    const std::string present = FormatPresentPorts(ListPresentComPorts());
    if (present.empty()) {
        PrintError("no serial ports found");
    }
    std::fputs(present.c_str(), stdout);
#else
    const std::string table = FormatPortTable(DiscoverSerialPorts());
    if (table.empty()) {
        PrintError("no serial ports found");
    }
    std::fputs(table.c_str(), stdout);
#endif
    return kExitSuccess;
}

// Every given input file must be there, readable and not empty before anything is sent.
bool CheckInputFiles(const CFlashOptions& options) {
    struct CNamedFile {
        const char* Role;
        const std::optional<std::string>& Path;
    };
    const CNamedFile files[] = {
        {"MCU file", options.HexPath},
        {"FPGA algo file", options.AlgoPath},
        {"FPGA data file", options.DataPath},
    };
    for (const CNamedFile& file : files) {
        if (!file.Path) {
            continue;
        }
        if (const std::optional<std::string> reason = CheckInputFile(*file.Path)) {
            PrintError(std::string(file.Role) + " " + *file.Path + ": " + *reason);
            return false;
        }
    }
    return true;
}

int Flash(const CFlashOptions& options) {
    CTraceOutput trace;
    std::string reason;
    if (options.TracePath && !trace.OpenFile(*options.TracePath, reason)) {
        PrintError("trace file " + *options.TracePath + ": " + reason);
        return kExitUsage;
    }
    if (!CheckInputFiles(options)) {
        return kExitUsage;
    }

    CFlashSessionSettings settings;
    settings.PortPath = options.PortPath;
    settings.BaudIndex = options.BaudIndex;
    settings.AlgoPath = options.AlgoPath;
    settings.DataPath = options.DataPath;
    settings.FpgaTimeout = options.FpgaTimeout;

    CSimulatedDevice device;
    if (options.Mode == EFlashMode::Simulate) {
        if (!CSimulatedDevice::IsAvailable()) {
#ifdef _WIN32
            PrintError(
                "--simulate needs the device simulator, which plays the device on a POSIX "
                "pseudo-terminal: use the Linux build of varnel-flash for it (this Windows build "
                "flashes devices on COM ports)");
#else
            PrintError("--simulate needs the device simulator, which this build does not include");
#endif
            return kExitUsage;
        }
        if (options.HexPath) {
            settings.HexPath = *options.HexPath;
        } else if (device.WriteSampleFirmware(reason)) {
            settings.HexPath = device.SampleFirmwarePath();
        } else {
            PrintError("sample firmware: " + reason);
            return kExitUsage;
        }
        CSimulatedDeviceSettings deviceSettings;
        deviceSettings.LineBaud = options.BaudRate;
        deviceSettings.AlgoPath = options.AlgoPath;
        deviceSettings.DataPath = options.DataPath;
        if (!device.Start(deviceSettings, reason)) {
            PrintError("simulated device: " + reason);
            return kExitPortFailed;
        }
        settings.PortPath = device.PortPath();
        Log("[varnel-flash] simulated device on %s, firmware %s\n", settings.PortPath.c_str(),
            settings.HexPath.c_str());
    } else {
        settings.HexPath = *options.HexPath;
    }

    int code = kExitSuccess;
    {
        // Ends before the device and the trace: its engine stops and closes the port first.
        CFlashSession session(settings, stdout, stderr, CProgressBar::StandardErrorIsTerminal());
        code = session.Run();
    }
    // The trace is diagnostic: a trace that could not be written is said once, and the update's
    // own result stands.
    if (options.TracePath && !trace.Finish(reason)) {
        PrintError("trace file " + *options.TracePath + ": " + reason);
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    CFlashOptions options;
    if (const std::optional<int> code = ParseFlashOptions(argc, argv, options)) {
        return *code;
    }
    if (options.Mode == EFlashMode::ListPorts) {
        return ListPorts();
    }
    return Flash(options);
}
