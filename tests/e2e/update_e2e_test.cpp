// The whole update end to end: the real engine, its worker thread and the serial port on the
// slave side of a pseudo-terminal, against the device simulator on the master side. The test
// drives the engine through the same sequence of commands as the update workflow.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/file_chooser.h"
#include "sim/device_simulator.h"
#include "tests/engine/hex_fixture.h"
#include "tests/engine/test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using varnel::sim::CDeviceConfig;
using varnel::sim::CDeviceSimulator;

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// An Intel HEX file of `bytes` placed at `address`, made by objcopy (16-byte records).
std::string ObjcopyHex(const CTempDir& dir, const Bytes& bytes, std::uint32_t address) {
    const std::string bin = dir.Write("image.bin", bytes);
    const std::string hex = bin + ".hex";
    char command[512];
    std::snprintf(command, sizeof command,
                  "objcopy -I binary -O ihex --change-addresses 0x%08X '%s' '%s'", address,
                  bin.c_str(), hex.c_str());
    EXPECT_EQ(std::system(command), 0) << command;
    return hex;
}

// The same kind of file with records of `recordSize` data bytes, written here.
std::string HandMadeHex(const CTempDir& dir, const Bytes& bytes, std::uint32_t address,
                        std::size_t recordSize) {
    std::string text;
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::uint32_t a = address + static_cast<std::uint32_t>(at);
        if ((a >> 16) != upper) {
            upper = a >> 16;
            text += HexLine(HexRecordBytes(
                4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)}));
        }
        // A record never crosses a 64 KiB boundary.
        const std::size_t room = 0x10000 - (a & 0xFFFF);
        const std::size_t n = std::min({recordSize, bytes.size() - at, room});
        text += HexLine(HexRecordBytes(0, static_cast<std::uint16_t>(a & 0xFFFF),
                                       Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(at + n))));
        at += n;
    }
    text += HexLine(HexRecordBytes(1, 0, {}));
    return dir.Write("handmade.hex", text);
}

enum class EEnd { Verified, VerifyFailed, TxFailure, FpgaComplete, FpgaError, Timeout };

const char* Name(EEnd end) {
    switch (end) {
        case EEnd::Verified:
            return "verified";
        case EEnd::VerifyFailed:
            return "verification failed";
        case EEnd::TxFailure:
            return "no response";
        case EEnd::FpgaComplete:
            return "FPGA complete";
        case EEnd::FpgaError:
            return "FPGA error";
        case EEnd::Timeout:
            return "time-out";
    }
    return "?";
}

struct COutcome {
    EEnd End = EEnd::Timeout;
    std::uint32_t Code = 0;  // the failed command, or the FPGA error code
    std::vector<CEngineNotification> Notifications;
    Clock::duration Took{};
};

// Plays the update workflow's part: each notification leads to the next command.
class CSequenceDriver {
  public:
    CSequenceDriver(CUpdater& engine, CRecordingNotifier& notifier, bool fpga)
        : Engine(engine), Notifier(notifier), Fpga(fpga) {}

    COutcome Run(std::chrono::milliseconds limit) {
        COutcome outcome;
        const auto start = Clock::now();
        Engine.StartWorker(&Notifier);
        Engine.SetProtocolMode(1);
        Engine.SendCommand(READ_BOOT_INFO, 4, 500);
        std::size_t handled = 0;
        bool sequenceActive = false;
        while (Clock::now() - start < limit) {
            if (!Notifier.WaitForCount(handled + 1, 50ms)) {
                continue;
            }
            const CEngineNotification n = Notifier.All()[handled++];
            outcome.Notifications.push_back(n);
            if (n.Message == WM_TX_FAILURE) {
                outcome.End = EEnd::TxFailure;
                outcome.Code = n.Code;
                break;
            }
            if (n.Message == WM_RX_ERROR && n.Code == READ_CRC) {
                outcome.End = EEnd::VerifyFailed;
                break;
            }
            if (n.Message == WM_RX_ERROR && n.Code == ERROR_DATA_FPGA) {
                outcome.End = EEnd::FpgaError;
                outcome.Code = n.Data[0];
                break;
            }
            if (n.Message != WM_RX_RESPONSE) {
                continue;
            }
            if (n.Code == READ_BOOT_INFO) {
                sequenceActive = true;
                Engine.SendCommand(ERASE_FLASH, 3, 3000);
            } else if (n.Code == ERASE_FLASH && sequenceActive) {
                Engine.SendCommand(PROGRAM_FLASH, 3, 500);
            } else if (n.Code == PROGRAM_FLASH && sequenceActive) {
                Engine.SendCommand(READ_CRC, 3, 3000);
            } else if (n.Code == READ_CRC) {
                sequenceActive = false;
                Engine.SendCommand(RUN_APPLICATION, 1, 1000);
                if (!Fpga) {
                    outcome.End = EEnd::Verified;
                    break;
                }
            } else if (n.Code == COMPLETE_DATA_FPGA) {
                outcome.End = EEnd::FpgaComplete;
                break;
            }
        }
        outcome.Took = Clock::now() - start;
        // Let the last frame (RUN_APPLICATION) go out before the worker stops.
        for (int i = 0; i < 100 && Engine.IsTransmitPending(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
        Engine.StopWorker();
        return outcome;
    }

  private:
    CUpdater& Engine;
    CRecordingNotifier& Notifier;
    bool Fpga;
};

class CEndToEnd {
  public:
    explicit CEndToEnd(CDeviceConfig config = {}) : Device(std::move(config)) {}

    // Starts the device and an engine on its line; loads the HEX file (and the VME files).
    bool Start(const std::string& hexPath, const Bytes* algo = nullptr,
               const Bytes* data = nullptr) {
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
        CUpdaterSettings settings;
        settings.Ports = std::vector<std::string>{Device.SlavePath()};
        settings.Chooser = &Chooser;
        settings.FpgaEnabled = algo != nullptr;
        Engine = std::make_unique<CUpdater>(settings);
        Chooser.SetPath(hexPath);
        if (!Engine->LoadHexFile_FW()) {
            ADD_FAILURE() << "HEX file refused";
            return false;
        }
        if (algo != nullptr) {
            Chooser.SetPath(Dir.Write("algo.vme", *algo));
            const bool algoLoaded = Engine->LoadHexFile_FPGA('a').IsLoaded();
            Chooser.SetPath(Dir.Write("data.vme", *data));
            const bool dataLoaded = Engine->LoadHexFile_FPGA('d').IsLoaded();
            Engine->SetVmeFilesLoaded(algoLoaded && dataLoaded ? 1 : 0);
        }
        Engine->OpenPort(0, 6);
        return Engine->IsPortOpen();
    }

    COutcome Run(std::chrono::milliseconds limit = 60s) {
        CSequenceDriver driver(*Engine, Notifier, Engine->IsFpgaEnabled());
        return driver.Run(limit);
    }

    CTempDir Dir;
    CTraceCapture Trace;
    CFixedFileChooser Chooser;
    CRecordingNotifier Notifier;
    CDeviceSimulator Device;
    std::unique_ptr<CUpdater> Engine;
};

struct CSuccessCase {
    const char* Name;
    std::size_t Size;
    std::uint32_t Address;   // as written in the HEX file
    std::size_t RecordSize;  // 0: objcopy's 16-byte records
};

TEST(EndToEndTest, FirmwareEndsInTheDeviceFlashAndVerifies) {
    const std::vector<CSuccessCase> cases = {
        {"objcopy 16-byte records at 0x9D000000", 12000, 0x9D000000, 0},
        {"objcopy 16-byte records at 0x1D000000", 6000, 0x1D000000, 0},
        {"crossing a 64 KiB boundary", 8192, 0x9D00F000, 0},
        {"hand-made 32-byte records", 9001, 0x9D000100, 32},
    };
    unsigned seed = 1;
    for (const CSuccessCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CEndToEnd run;
        const Bytes firmware = RandomBytes(c.Size, seed++);
        const std::string hex = c.RecordSize == 0
                                    ? ObjcopyHex(run.Dir, firmware, c.Address)
                                    : HandMadeHex(run.Dir, firmware, c.Address, c.RecordSize);
        ASSERT_TRUE(run.Start(hex));
        const COutcome outcome = run.Run();
        EXPECT_EQ(outcome.End, EEnd::Verified) << Name(outcome.End) << " " << outcome.Code;
        const std::uint32_t flashAddress = c.Address | 0x80000000u;
        EXPECT_EQ(run.Device.FlashBytes(flashAddress, static_cast<std::uint32_t>(c.Size)),
                  firmware);
        EXPECT_TRUE(run.Device.WaitForApplication(2s));
        const std::string trace = run.Trace.Text();
        EXPECT_NE(trace.find("[HandleResponse] READ_CRC OK rx="), std::string::npos);
    }
}

TEST(EndToEndTest, FpgaFilesAreServedByteExactly) {
    CEndToEnd run;
    const Bytes firmware = RandomBytes(3000, 7);
    const Bytes algo = RandomBytes(2600, 8);
    const Bytes data = RandomBytes(4096, 9);  // a multiple of the chunk size
    ASSERT_TRUE(run.Start(ObjcopyHex(run.Dir, firmware, 0x9D000000), &algo, &data));
    const COutcome outcome = run.Run();
    ASSERT_EQ(outcome.End, EEnd::FpgaComplete) << Name(outcome.End) << " " << outcome.Code;
    const auto status = run.Device.FpgaStatus();
    EXPECT_EQ(status.AlgoReceived, algo);
    EXPECT_EQ(status.DataReceived, data);
    // The data file came first, then the algo file; each stream's end was announced.
    std::vector<std::uint32_t> ends;
    for (const auto& n : outcome.Notifications) {
        if (n.Code == STREAM_ALGO_COMPLETE || n.Code == STREAM_DATA_COMPLETE) {
            ends.push_back(n.Code);
        }
    }
    EXPECT_EQ(ends, (std::vector<std::uint32_t>{STREAM_DATA_COMPLETE, STREAM_ALGO_COMPLETE}));
}

struct CFaultCase {
    const char* Name;
    std::function<void(CDeviceConfig&)> Configure;
    bool Fpga;
    EEnd End;
    std::uint32_t Code;  // checked for TxFailure and FpgaError
    bool FlashComplete;  // the device holds the whole firmware at the end
};

TEST(EndToEndTest, FaultsEndInTheRightNotificationAndNeverHang) {
    using namespace varnel::sim;
    const std::vector<CFaultCase> cases = {
        {"silent for the first two READ_BOOT_INFO",
         [](CDeviceConfig& c) { c.SilentFirst[kReadBootInfo] = 2; }, false, EEnd::Verified, 0,
         true},
        {"silent bootloader", [](CDeviceConfig& c) { c.SilentFirst[kReadBootInfo] = kAlways; },
         false, EEnd::TxFailure, READ_BOOT_INFO, false},
        {"silent for every ERASE_FLASH",
         [](CDeviceConfig& c) { c.SilentFirst[kEraseFlash] = kAlways; }, false, EEnd::TxFailure,
         ERASE_FLASH, false},
        {"late ERASE_FLASH answer",
         [](CDeviceConfig& c) {
             c.LateAnswer.Command = kEraseFlash;
             c.LateAnswer.Times = 1;
             c.LateAnswer.DelayMs = 800;
         },
         false, EEnd::Verified, 0, true},
        {"PROGRAM_FLASH answer later than the time-out",
         [](CDeviceConfig& c) {
             c.LateAnswer.Command = kProgramFlash;
             c.LateAnswer.Times = 1;
             c.LateAnswer.DelayMs = 700;
         },
         false, EEnd::Verified, 0, true},
        {"duplicate READ_BOOT_INFO answer",
         [](CDeviceConfig& c) {
             c.DuplicateAnswer.Command = kReadBootInfo;
             c.DuplicateAnswer.Times = 1;
         },
         false, EEnd::Verified, 0, true},
        {"duplicate PROGRAM_FLASH answers",
         [](CDeviceConfig& c) {
             c.DuplicateAnswer.Command = kProgramFlash;
             c.DuplicateAnswer.Times = 2;
         },
         false, EEnd::Verified, 0, true},
        {"corrupted answer CRC, twice",
         [](CDeviceConfig& c) {
             c.CorruptAnswerCrc.Command = kProgramFlash;
             c.CorruptAnswerCrc.Times = 2;
         },
         false, EEnd::Verified, 0, true},
        {"every answer split after its DLE",
         [](CDeviceConfig& c) { c.SplitAnswer.Times = kAlways; }, false, EEnd::Verified, 0, true},
        {"garbage before every SOH",
         [](CDeviceConfig& c) { c.GarbageBeforeAnswer.Times = kAlways; }, false, EEnd::Verified, 0,
         true},
        {"wrong READ_CRC value", [](CDeviceConfig& c) { c.ReadCrcXor = 0x0100; }, false,
         EEnd::VerifyFailed, 0, true},
        {"slow programming", [](CDeviceConfig& c) { c.ProgramDelayMs = 60; }, false, EEnd::Verified,
         0, true},
        {"line paced at 460800 baud", [](CDeviceConfig& c) { c.LineBaud = 460800; }, true,
         EEnd::FpgaComplete, 0, true},
        {"unplugged while programming", [](CDeviceConfig& c) { c.UnplugAfterFrames = 6; }, false,
         EEnd::TxFailure, PROGRAM_FLASH, false},
        {"FPGA error code",
         [](CDeviceConfig& c) {
             c.FpgaError = CFpgaErrorFault{0xFE, 5};
         },
         true, EEnd::FpgaError, 0xFE, true},
        {"request for more than 990 bytes",
         [](CDeviceConfig& c) {
             c.OversizeRequest = COddRequestFault{2, 4000, 'd'};
         },
         true, EEnd::FpgaComplete, 0, true},
        {"request with an unknown stream type",
         [](CDeviceConfig& c) {
             c.UnknownTypeRequest = COddRequestFault{3, 64, 'x'};
         },
         true, EEnd::FpgaComplete, 0, true},
    };
    unsigned seed = 100;
    for (const CFaultCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CDeviceConfig config;
        c.Configure(config);
        CEndToEnd run(config);
        const Bytes firmware = RandomBytes(5000, seed++);
        const Bytes algo = RandomBytes(1500, seed++);
        const Bytes data = RandomBytes(2100, seed++);
        ASSERT_TRUE(run.Start(ObjcopyHex(run.Dir, firmware, 0x9D000000), c.Fpga ? &algo : nullptr,
                              c.Fpga ? &data : nullptr));
        const COutcome outcome = run.Run(40s);
        EXPECT_EQ(outcome.End, c.End) << Name(outcome.End) << " " << outcome.Code;
        if (c.End == EEnd::TxFailure || c.End == EEnd::FpgaError) {
            EXPECT_EQ(outcome.Code, c.Code);
        }
        const bool flashComplete =
            run.Device.FlashBytes(0x9D000000, static_cast<std::uint32_t>(firmware.size())) ==
            firmware;
        EXPECT_EQ(flashComplete, c.FlashComplete);
        if (c.End == EEnd::FpgaComplete) {
            EXPECT_EQ(run.Device.FpgaStatus().AlgoReceived, algo);
            EXPECT_EQ(run.Device.FpgaStatus().DataReceived, data);
        }
    }
}

}  // namespace
