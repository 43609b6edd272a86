// The whole update through a serial server: the real workflow, engine, worker and serial link on
// an rfc2217:// or socket:// URL, and a real ser2net on 127.0.0.1 serving the device simulator's
// pty. The device must end with exactly the firmware and the FPGA files; a server that goes away
// is a port failure the moment the connection ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "sim/device_simulator.h"
#include "sim/ser2net_server.h"
#include "tests/engine/hex_fixture.h"
#include "tests/ui/workflow_doubles.h"
#include "ui/notification_queue.h"
#include "ui/workflow.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kImageAddress = 0x9D000000;

std::string Describe(const CUpdateOutcome& outcome) {
    return std::string(UpdateStateName(outcome.State)) + " at " + UpdateStepName(outcome.Step) +
           " (" + UpdateFailureName(outcome.Failure) + " " + std::to_string(outcome.FailedCommand) +
           ")";
}

// The device behind a ser2net, and a workflow that updates it through the server.
class CNetworkRun {
  public:
    // Starts the device, ser2net serving its pty, and a workflow with the files loaded.
    bool Start(const Bytes& firmware, const Bytes* algo = nullptr, const Bytes* data = nullptr) {
        if (algo != nullptr) {
            Device.ModifyConfig([&](CDeviceConfig& c) {
                c.AlgoFile = *algo;
                c.DataFile = *data;
            });
        }
        if (!Device.StartOnPty()) {
            ADD_FAILURE() << "simulator: " << Device.LastError();
            return false;
        }
        Server = std::make_unique<CSer2netServer>(Device.SlavePath(), "460800n81");
        if (!Server->Start()) {
            ADD_FAILURE() << Server->LastError();
            return false;
        }
        CUpdaterSettings settings;
        settings.FpgaEnabled = algo != nullptr;
        Workflow = std::make_unique<CUpdateWorkflow>(View, Queue, settings);
        Workflow->InitControls();
        if (!Workflow->OnLoadMcuClicked(FirmwareHexFile(Dir, firmware))) {
            ADD_FAILURE() << "HEX file refused";
            return false;
        }
        if (algo != nullptr &&
            !Workflow->OnLoadFpgaClicked(Dir.Write("algo.vme", *algo), Dir.Write("data.vme", *data))
                 .IsLoaded()) {
            ADD_FAILURE() << "VME files refused";
            return false;
        }
        return true;
    }

    // "Update" on the URL; the workflow runs until the update ends. each() is called after every
    // turn of the loop.
    CUpdateOutcome Run(const std::string& url, const std::function<void()>& each = {}) {
        const auto start = Clock::now();
        Workflow->OnUpdateClicked(CPortChoice{url, 460800});
        while (!Workflow->GetOutcome().IsFinished() && Clock::now() - start < 60s) {
            Workflow->ProcessNotifications(Queue, 50ms);
            if (each) {
                each();
            }
        }
        return Workflow->GetOutcome();
    }

    CTempDir Dir;
    CTraceCapture Trace;
    CRecordingView View;
    CNotificationQueue Queue;
    CDeviceSimulator Device;
    std::unique_ptr<CSer2netServer> Server;
    std::unique_ptr<CUpdateWorkflow> Workflow;  // last: its engine stops before the rest goes
};

class NetworkUpdateTest : public ::testing::TestWithParam<bool> {
  protected:
    std::string Url(const CNetworkRun& run) const {
        return GetParam() ? run.Server->Rfc2217Url() : run.Server->SocketUrl();
    }
};

TEST_P(NetworkUpdateTest, FirmwareAndFpgaFilesArriveByteExactly) {
    CNetworkRun run;
    const Bytes firmware = RandomBytes(20000, 31);
    const Bytes algo = RandomBytes(2600, 32);
    const Bytes data = RandomBytes(5000, 33);
    ASSERT_TRUE(run.Start(firmware, &algo, &data));
    const CUpdateOutcome outcome = run.Run(Url(run));
    ASSERT_EQ(outcome.State, EUpdateState::Succeeded) << Describe(outcome) << "\n"
                                                      << run.Server->Output();
    EXPECT_EQ(outcome.Step, EUpdateStep::ServingFpga);
    EXPECT_EQ(run.Device.FlashBytes(kImageAddress | 0x80000000u,
                                    static_cast<std::uint32_t>(firmware.size())),
              firmware);
    EXPECT_EQ(run.Device.FpgaStatus().AlgoReceived, algo);
    EXPECT_EQ(run.Device.FpgaStatus().DataReceived, data);
    EXPECT_EQ(run.Device.Counters().CrcErrors, 0u);  // no byte changed on the way
    const std::string trace = run.Trace.Text();
    EXPECT_NE(trace.find("[SerialLink] opened " + Url(run)), std::string::npos) << trace;
    EXPECT_EQ(trace.find("PORT_FAILED"), std::string::npos);
}

TEST_P(NetworkUpdateTest, AServerKilledWhileProgrammingIsAPortFailureAtOnce) {
    CNetworkRun run;
    const Bytes firmware = RandomBytes(40000, 41);
    ASSERT_TRUE(run.Start(firmware));
    std::atomic<bool> killed{false};
    Clock::time_point killedAt{};
    std::thread killer([&] {
        const bool programming = run.Device.WaitUntil(
            [&] {
                std::size_t blocks = 0;
                for (const CReceivedFrame& frame : run.Device.ReceivedFrames()) {
                    blocks += frame.Payload.size() > 0 && frame.Payload[0] == PROGRAM_FLASH;
                }
                return blocks >= 5;
            },
            30s);
        killedAt = Clock::now();
        run.Server->Kill();
        killed = programming;
    });
    std::optional<Clock::time_point> noticedAt;
    const CUpdateOutcome outcome = run.Run(Url(run), [&] {
        if (!noticedAt && run.Workflow->GetEngine().GetLink().HasFailed()) {
            noticedAt = Clock::now();
        }
    });
    killer.join();
    ASSERT_TRUE(killed.load()) << "programming never got under way";
    EXPECT_EQ(outcome.State, EUpdateState::Failed) << Describe(outcome);
    // The port's failure ends the update, whatever the step, not the retries running out.
    EXPECT_EQ(outcome.Failure, EUpdateFailure::PortFailed) << Describe(outcome);
    EXPECT_EQ(outcome.Step, EUpdateStep::Programming) << Describe(outcome);
    ASSERT_FALSE(run.View.Sentences.empty());
    EXPECT_EQ(run.View.Sentences.back(),
              "Serial port lost (connection closed by the server). Operation failed");
    ASSERT_TRUE(noticedAt.has_value());
    // Well before the block's answer would be missed (500 ms) and retried.
    const auto noticedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(*noticedAt - killedAt).count();
    EXPECT_LT(noticedAfter, 400);
    const std::string trace = run.Trace.Text();
    const std::size_t reported =
        trace.find("[TransmitTask] PORT_FAILED connection closed by the server\n");
    ASSERT_NE(reported, std::string::npos) << trace.substr(trace.size() - 3000);
    // Told before any retransmission of the frame in flight ran out.
    EXPECT_LT(reported, trace.find("[HandleNoResponse]"));
    EXPECT_NE(run.Device.FlashBytes(kImageAddress | 0x80000000u,
                                    static_cast<std::uint32_t>(firmware.size())),
              firmware);
}

INSTANTIATE_TEST_SUITE_P(BothModes, NetworkUpdateTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Rfc2217" : "RawTcp");
                         });

}  // namespace
