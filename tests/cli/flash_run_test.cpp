// varnel-flash's flashing run in this process, with the ports a test gives it. A port chosen by
// its USB identity without --watch is checked again right before it is opened against the same
// source it was chosen from: on Windows that source is the device manager; here a fake one plays
// it (wine has no USB ports), and the unit is a simulator on a pseudo-terminal. And what "all"
// says on a machine whose only port is the system's console.
#include "cli/flash_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/flash_options.h"
#include "runner/exit_codes.h"
#include "sim/device_simulator.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"
#include "tests/cli/station_fixture.h"

namespace {

// A machine whose only port is the unit's pseudo-terminal, which the system (as Windows' device
// manager would) shows as an FTDI adapter; its serial number as a fresh look reads it is set
// apart, so that a test can change the adapter between the choice and the open.
class CDeviceManagerPorts : public CPortSource {
  public:
    CDeviceManagerPorts(const std::string& path, std::string serial)
        : SerialNow(serial), Path(path), ListedSerial(std::move(serial)) {}

    std::vector<CPortInfo> ListPorts() const override { return {Adapter(ListedSerial)}; }
    CPortInfo ReadPortInfo(const std::string& path) const override {
        if (DeviceKey(path) != DeviceKey(Path)) {
            return CPortSource::ReadPortInfo(path);
        }
        return Adapter(SerialNow);
    }
    std::string SerialNow;

  private:
    CPortInfo Adapter(const std::string& serial) const {
        CPortInfo port;
        port.Path = Path;
        port.ComName = "COM12";
        port.Device = DeviceKey(Path);
        port.VendorId = "0403";
        port.ProductId = "6001";
        port.SerialNumber = serial;
        port.Product = "USB Serial Port (COM12)";
        port.Present = true;
        return port;
    }

    const std::string Path;
    const std::string ListedSerial;
};

struct CRun {
    int ExitCode = -1;
    std::string Output;  // standard output and error together
};

CRun Flash(const std::vector<std::string>& arguments, const CPortSource& ports) {
    std::vector<const char*> argv = {"varnel-flash"};
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    CFlashOptions options;
    if (ParseFlashOptions(static_cast<int>(argv.size()), argv.data(), options)) {
        return {};
    }
    std::FILE* out = std::tmpfile();
    CRun run;
    {
        CConsoleStreams streams(out, out);
        const CStopRequest stop;
        run.ExitCode = RunFlash(options, {ports, streams, stop});
    }
    std::rewind(out);
    char buffer[4096];
    for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) {
        run.Output.append(buffer, n);
    }
    std::fclose(out);
    return run;
}

TEST(IdentityBeforeOpening, APortChosenBySerialIsFlashedWhenTheSameSourceStillShowsIt) {
    CCliFiles files;
    CDeviceSimulator device(QuickUnitConfig());
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    const CDeviceManagerPorts ports(device.SlavePath(), "A10K3XYZ");

    const CRun run = Flash({"--port", "serial:A10K3XYZ", "--hex", files.GoodHex()}, ports);
    EXPECT_EQ(run.ExitCode, kExitSuccess) << run.Output;
    EXPECT_EQ(SplitLines(run.Output).back(), "MCU verification successfull") << run.Output;
    EXPECT_TRUE(HoldsTheImage(device));
}

TEST(IdentityBeforeOpening, AnotherAdapterUnderTheChosenNameIsNotFlashed) {
    CCliFiles files;
    CDeviceSimulator device(QuickUnitConfig());
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    CDeviceManagerPorts ports(device.SlavePath(), "A10K3XYZ");
    ports.SerialNow = "B20X0001";  // what the source says once the port is chosen

    const CRun run = Flash({"--port", "serial:A10K*", "--hex", files.GoodHex(), "--json"}, ports);
    EXPECT_EQ(run.ExitCode, kExitPortFailed) << run.Output;
    EXPECT_NE(run.Output.find("identity changed: " + device.SlavePath() +
                              " is now usb 0403:6001 serial B20X0001, it was chosen as usb "
                              "0403:6001 serial A10K3XYZ; not flashed"),
              std::string::npos)
        << run.Output;
    EXPECT_NE(run.Output.find("\"failure\":\"identity-changed\""), std::string::npos) << run.Output;
    EXPECT_TRUE(device.ReceivedFrames().empty());  // never opened, nothing sent
}

// "--port all" on a machine whose only serial port is the kernel's console: nothing is taken, and
// the reason says how to reach the console; with no port at all, just that none was found.
TEST(PortsForAll, TheConsoleAloneIsNamedAsWhatAllLeavesOut) {
    namespace fs = std::filesystem;
    CCliFiles files;
    const fs::path root = fs::path(files.Dir()) / "machine";
    fs::create_directories(root / "dev");
    fs::create_directories(root / "sys" / "ttyS0" / "device" / "driver");
    fs::create_directories(root / "sys" / "console");
    const CPortSource ports({(root / "dev").string(), (root / "sys").string()});
    const std::vector<std::string> all = {"--port", "all", "--hex", files.GoodHex()};

    const CRun none = Flash(all, ports);
    EXPECT_EQ(none.ExitCode, kExitPortFailed);
    EXPECT_EQ(none.Output, "varnel-flash: no serial ports found\n");

    std::ofstream(root / "dev" / "ttyS0") << "";
    std::ofstream(root / "sys" / "console" / "active") << "ttyS0\n";
    const CRun console = Flash(all, ports);
    EXPECT_EQ(console.ExitCode, kExitPortFailed);
    EXPECT_EQ(console.Output,
              "varnel-flash: no serial ports found but the system console, which --port all leaves "
              "out (name it with --port to use it)\n");
}

}  // namespace
