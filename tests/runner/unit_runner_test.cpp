// The unit runner against the device simulator: a job on a port to the unit's record, with what
// every output of a run is written from; and the pool that runs units on threads of their own.
#include "runner/unit_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/crc16.h"
#include "runner/exit_codes.h"
#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"
#include "tests/files/files_test_support.h"

namespace {

using std::chrono::milliseconds;

constexpr std::uint32_t kImageAddress = 0x1D000000;  // where the HEX file puts the image
constexpr std::uint32_t kFlashAddress = 0x9D000000;  // where the device keeps it
constexpr std::uint32_t kImageSize = 2048;           // whole words: the span is the image

// What a unit tells as it runs: its sentences, and its record once it ends.
class CRecordingReporter : public CRunReporter {
  public:
    void Sentence(const std::string& text) override { Sentences.push_back(text); }
    void Error(const std::string& text) override { Errors.push_back(text); }
    void Finished(const CUnitRecord& result) override { Told = result; }

    std::vector<std::string> Sentences;
    std::vector<std::string> Errors;
    CUnitRecord Told;
};

// The system's ports, where every port is an adapter with a serial number (the simulator's
// pseudo-terminal too).
class CAdapterPorts : public CPortSource {
  public:
    CPortInfo ReadPortInfo(const std::string& path) const override {
        CPortInfo port = CPortSource::ReadPortInfo(path);
        port.VendorId = "0403";
        port.ProductId = "6001";
        port.SerialNumber = "A10K3XYZ";
        return port;
    }
};

TEST(UnitRunner, AJobOnAPortGivesTheUnitsRecord) {
    CTempDir dir;
    const std::vector<std::uint8_t> image = SampleFirmwareBytes(kImageSize);
    CUnitJob job;
    job.HexPath = dir.Write("fw.hex", MakeIntelHex(kImageAddress, image));
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.PullFpgaFiles = false;
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();

    const CAdapterPorts ports;
    std::string reason;
    CChosenPort port;
    port.Port = ports.ReadPortInfo(device.SlavePath());
    port.Selector = *ParsePortSelector("serial:A10K*", reason);
    CUnitSettings settings;
    settings.Ports = &ports;
    CRecordingReporter reporter;
    const auto before = std::chrono::system_clock::now();
    const CUnitRecord record = RunUnit(job, port, reporter, settings);

    EXPECT_EQ(record.ExitCode, kExitSuccess) << (reporter.Errors.empty() ? "" : reporter.Errors[0]);
    EXPECT_EQ(device.FlashBytes(kFlashAddress, kImageSize), image);
    EXPECT_EQ(record.Port, device.SlavePath());
    EXPECT_EQ(record.UsbSerial, "A10K3XYZ");
    EXPECT_EQ(record.Selector, "serial:A10K*");
    EXPECT_EQ(record.HexFile, job.HexPath);
    EXPECT_EQ(record.BytesWritten, kImageSize);
    EXPECT_EQ(record.VerifiedCrc, Crc16(image.data(), kImageSize));
    EXPECT_GE(record.Ended, before);
    EXPECT_LE(record.Ended, std::chrono::system_clock::now());
    EXPECT_EQ(DescribeResult(record), "succeeded");
    EXPECT_EQ(reporter.Sentences.back(), "MCU verification successfull");
    EXPECT_EQ(reporter.Told.ExitCode, record.ExitCode);
}

TEST(UnitPool, RunsEachUnitOnItsOwnThreadAndReapsItWhenItEnds) {
    CUnitPool pool;
    std::atomic<bool> release{false};
    std::atomic<int> ran{0};
    std::string reason;
    for (const char* key : {"/dev/ttyUSB0", "/dev/ttyUSB1"}) {
        ASSERT_TRUE(pool.Start(
            key,
            [&] {
                while (!release.load()) {
                    std::this_thread::sleep_for(milliseconds(1));
                }
                ++ran;
            },
            reason))
            << reason;
    }
    EXPECT_EQ(pool.Count(), 2u);
    EXPECT_TRUE(pool.IsRunning("/dev/ttyUSB1"));
    EXPECT_FALSE(pool.IsRunning("/dev/ttyUSB7"));
    pool.WaitForEnd(milliseconds(20));  // none ends yet
    EXPECT_FALSE(pool.ReapEnded());
    release = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (pool.Count() > 0 && std::chrono::steady_clock::now() < deadline) {
        pool.WaitForEnd(milliseconds(100));
        pool.ReapEnded();
    }
    EXPECT_EQ(pool.Count(), 0u);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_FALSE(pool.IsRunning("/dev/ttyUSB0"));
}

}  // namespace
