// A station in this process (the real CStation, sessions, engines and ports) with units that are
// simulators on pseudo-terminals, plugged and pulled as links in a folder that a glob selector
// names. What the station prints goes to a file the test reads back.
#pragma once

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/console_streams.h"
#include "cli/station_run.h"
#include "sim/plugged_unit.h"
#include "tests/cli/cli_files.h"

// Waits until condition holds or timeout passes; its last value.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// A device that answers at once (no erase time) and pulls no FPGA files.
CDeviceConfig QuickUnitConfig();

// The device holds the test image (CCliFiles::GoodHex) where the file puts it.
bool HoldsTheImage(const CDeviceSimulator& device);

class CStationHarness {
  public:
    CStationHarness();
    ~CStationHarness();

    // The folder of the units' links, and the glob over it.
    std::string LinkPath(const std::string& name) const { return Units + "/" + name; }
    std::string Glob() const { return Units + "/unit-*"; }
    // A unit whose link will be LinkPath(name) (not plugged yet).
    std::unique_ptr<CPluggedUnit> MakeUnit(const std::string& name,
                                           CDeviceConfig config = QuickUnitConfig()) const {
        return std::make_unique<CPluggedUnit>(std::move(config), LinkPath(name));
    }

    // Settings for a station over Glob() that flashes the test image, reports to ReportPath()
    // and hears Signals. Its lines are text, as without --json.
    CStationSettings Settings() const;
    // Starts the station on a thread of its own.
    void Start(CStationSettings settings);
    void Start() { Start(Settings()); }
    // What a Ctrl-C (or another signal) does (each call one signal).
    void Signal(int signal = SIGINT) { Signals.Request(signal); }
    // Waits for the station to end; its exit code (-1 when it did not end in time).
    int Join(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    CStation& Station() { return *Running; }
    std::string Output() const;
    std::string ReportPath() const { return Files.Dir() + "/report.csv"; }
    std::string TraceFolder() const { return Files.Dir() + "/traces"; }
    const CCliFiles& GetFiles() const { return Files; }

  private:
    CCliFiles Files;
    std::string Units;
    std::FILE* Out = nullptr;
    std::unique_ptr<CConsoleStreams> Streams;
    CUnitReport Report;
    CStopRequest Signals;
    std::unique_ptr<CStationOutput> Lines;
    std::unique_ptr<CStation> Running;
    std::thread Runner;
    std::atomic<int> ExitCode{-1};
    std::atomic<bool> Ended{false};
};

// The report's lines split into fields (no quoted fields in these tests), header first.
std::vector<std::vector<std::string>> ReadReport(const std::string& path);
