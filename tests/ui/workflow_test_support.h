// Shared pieces of the workflow tests: scratch firmware files, a pseudo-terminal standing in for
// the device's port, the trace lines of the workflow's own handlers, and a fixture with a workflow
// on a recording view.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "tests/ui/workflow_doubles.h"
#include "ui/notification_queue.h"
#include "ui/workflow.h"
#include "ui/workflow_view.h"

// A scratch directory with the firmware files the tests load; removed with the object.
class CScratchFiles {
  public:
    CScratchFiles() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varnel-ui-XXXXXX").string();
        Directory = mkdtemp(pattern.data());
        Write("valid.hex",
              ":020000041D00DD\n"
              ":10000000000102030405060708090A0B0C0D0E0F78\n"
              ":10001000101112131415161718191A1B1C1D1E1F68\n"
              ":00000001FF\n");
        // Nothing in it for the device's flash: refused, and no HEX file is held after it.
        Write("noflash.hex", ":00000001FF\n");
        // No record can be read from it: its first line does not begin with ':'.
        Write("unreadable.hex", "this is not a HEX record\n");
        // A data digit changed on line 2 (01 became 11): the checksum no longer adds up.
        Write("damaged.hex",
              ":020000041D00DD\n"
              ":10000000001102030405060708090A0B0C0D0E0F78\n"
              ":00000001FF\n");
        Write("algo.vme", std::string(600, 'a'));
        Write("data.vme", std::string(1500, 'd'));
        Write("empty.vme", "");
    }
    ~CScratchFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(Directory, ignored);
    }
    CScratchFiles(const CScratchFiles&) = delete;
    CScratchFiles& operator=(const CScratchFiles&) = delete;

    std::string Path(const std::string& name) const { return (Directory / name).string(); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Path(name), std::ios::binary) << text;
    }

  private:
    std::filesystem::path Directory;
};

// A pseudo-terminal whose slave end plays the device's port. Whatever the host writes is read
// and dropped, so a long exchange never fills the terminal's small buffer.
class CDevicePty {
  public:
    CDevicePty() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&Master, &slave, name, nullptr, nullptr) == 0) {
            close(slave);  // the host opens it by name
            SlavePath = name;
            Drainer = std::thread([this] { Drain(); });
        }
    }
    ~CDevicePty() {
        Stop = true;
        if (Drainer.joinable()) {
            Drainer.join();
        }
        if (Master >= 0) {
            close(Master);
        }
    }
    CDevicePty(const CDevicePty&) = delete;
    CDevicePty& operator=(const CDevicePty&) = delete;

    bool IsOpen() const { return !SlavePath.empty(); }
    const std::string& Path() const { return SlavePath; }

  private:
    void Drain() {
        char buffer[512];
        while (!Stop) {
            pollfd entry{Master, POLLIN, 0};
            if (poll(&entry, 1, 20) > 0 && (entry.revents & POLLIN) != 0) {
                if (read(Master, buffer, sizeof buffer) < 0) {
                    // EIO while no one holds the slave end open: wait for the next poll.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            } else if (entry.revents != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    int Master = -1;
    std::string SlavePath;
    std::atomic<bool> Stop{false};
    std::thread Drainer;
};

// The lines of the trace that the workflow's handlers wrote, in order (the engine's own lines
// are left out).
inline std::vector<std::string> WorkflowTraceLines(const std::string& trace) {
    static const char* const kTags[] = {"[OnReceiveResponse]", "[OnReceiveError]",
                                        "[OnTransmitFailure]", "[OnUpdateClicked]"};
    std::vector<std::string> lines;
    std::istringstream stream(trace);
    std::string line;
    while (std::getline(stream, line)) {
        for (const char* tag : kTags) {
            if (line.rfind(tag, 0) == 0) {
                lines.push_back(line + "\n");
            }
        }
    }
    return lines;
}

inline CEngineNotification MakeNotification(EEngineEvent event, std::uint32_t code,
                                            std::uint8_t first = 0, std::uint8_t second = 0) {
    CEngineNotification notification;
    notification.Event = event;
    notification.Code = code;
    notification.Data = {first, second};
    notification.DataLength = 2;
    return notification;
}

// A workflow with a recording view, a queue, files chosen from a list and the trace captured.
// The port table holds a path that does not exist unless a test asks for the pseudo-terminal.
class WorkflowFixture : public ::testing::Test {
  protected:
    static constexpr const char* kMissingPort = "/nonexistent/varnel-port";

    void Create(bool fpgaEnabled, const std::string& port = kMissingPort) {
        CUpdaterSettings settings;
        settings.FpgaEnabled = fpgaEnabled;
        Port = port;
        Workflow = std::make_unique<CUpdateWorkflow>(View, Queue, settings);
        Workflow->InitControls();
    }
    // Picks the pseudo-terminal as the only port and selects it.
    void CreateWithDevice(bool fpgaEnabled) {
        ASSERT_TRUE(Device.IsOpen());
        Create(fpgaEnabled, Device.Path());
    }
    void LoadMcu(const std::string& name) { Workflow->OnLoadMcuClicked(Files.Path(name)); }
    void LoadFpga(const std::optional<std::string>& algo, const std::optional<std::string>& data) {
        Workflow->OnLoadFpgaClicked(
            algo ? std::optional<std::string>(Files.Path(*algo)) : std::nullopt,
            data ? std::optional<std::string>(Files.Path(*data)) : std::nullopt);
    }
    // "Update" with the fixture's port at 460800 bit/s selected.
    void PressUpdate() { Workflow->OnUpdateClicked(CPortChoice{Port, 460800}); }
    CUpdater& Engine() { return Workflow->GetEngine(); }

    CScratchFiles Files;
    CDevicePty Device;
    CTraceCapture Trace;
    CRecordingView View;
    CNotificationQueue Queue;
    std::string Port;                           // the port "Update" opens
    std::unique_ptr<CUpdateWorkflow> Workflow;  // last: destroyed first, its worker with it
};

// A test name made of a row's Name, for parameterised tables.
template <typename Row>
std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.Name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return name;
}
