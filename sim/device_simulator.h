// CDeviceSimulator: the device at the far end of the serial line, for tests, demos and benchmarks.
// Its bootloader answers READ_BOOT_INFO, ERASE_FLASH, PROGRAM_FLASH, READ_CRC and RUN_APPLICATION
// on a flash model; its application then pulls the two FPGA files (CFpgaApplication). It runs on
// its own thread, reading the line continuously, and commits the faults its configuration asks
// for. Every accessor is safe from any thread: each takes the simulator's lock and returns a copy.
//
//   CDeviceSimulator device(config);
//   device.StartOnPty();                  // the host opens device.SlavePath()
//   ... run the host ...
//   device.WaitForFpgaEnd(std::chrono::seconds(5));
//   auto bytes = device.FlashBytes(0x9D000000, 16);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/device_config.h"
#include "sim/flash_model.h"
#include "sim/fpga_application.h"
#include "sim/framing.h"
#include "sim/line_noise.h"
#include "sim/line_pacer.h"
#include "sim/sim_line.h"
#include "sim/usb_adapter.h"

enum class EDeviceMode {
    Bootloader,   // SOH/DLE/EOT frames
    Application,  // raw frames, after RUN_APPLICATION
};

struct CReceivedFrame {
    SimClock::time_point Time;  // when the device took the frame off the line
    EDeviceMode Mode = EDeviceMode::Bootloader;
    FrameBytes Wire;     // as received, framing included
    FrameBytes Payload;  // decoded, without the CRC
    bool CrcValid = false;
};

struct CSentFrame {
    SimClock::time_point Time;  // when its first byte was due on the line
    EDeviceMode Mode = EDeviceMode::Bootloader;
    FrameBytes Payload;  // without the CRC
    FrameBytes Wire;     // one copy as written, faults (garbage, bad CRC) included
    unsigned Copies = 1;
};

struct CDeviceCounters {
    unsigned CrcErrors = 0;               // frames received with a bad CRC (ignored)
    unsigned SilencedFrames = 0;          // good frames ignored on purpose (SilentFirst)
    unsigned BadProgramFrames = 0;        // PROGRAM_FLASH frames with a faulty record
    unsigned BadReadCrcRequests = 0;      // READ_CRC too short or with a span outside the flash
    unsigned UnknownCommands = 0;         // good bootloader frames with another command code
    std::uint64_t IgnoredFlashBytes = 0;  // data addressed outside the flash
    std::uint64_t BytesReceived = 0;
    std::uint64_t BytesSent = 0;
    std::uint64_t BytesDropped = 0;  // answers the host did not read in time
    // Bits the line's noise flipped (NoiseBitErrorRate), host to device and device to host.
    std::uint64_t NoiseBitsToDevice = 0;
    std::uint64_t NoiseBitsToHost = 0;
    std::string LastProgramError;
};

// A request of the host's serial driver that reached the simulated adapter.
struct CAdapterRequest {
    SimClock::time_point Time;
    bool LowLatency = false;  // the flag the host set
};

// The simulated adapter as it stands (CDeviceConfig::AdapterLatencyMs).
struct CAdapterStatus {
    bool Present = false;
    bool LowLatency = false;
    std::chrono::milliseconds TimerPeriod{0};
    std::vector<CAdapterRequest> Requests;  // every flag change the host asked for, in order
};

class CDeviceSimulator {
  public:
    explicit CDeviceSimulator(CDeviceConfig config = {});
    CDeviceSimulator(const CDeviceSimulator&) = delete;
    CDeviceSimulator& operator=(const CDeviceSimulator&) = delete;
    ~CDeviceSimulator();

    // Opens a new pseudo-terminal and starts serving its master side.
    bool StartOnPty();
    // Serves a real serial port at the given speed.
    bool StartOnPort(const std::string& path, unsigned baud);
    // Ends the thread and closes the line. Records and flash stay readable.
    void Stop();

    std::string SlavePath() const;  // the path the host opens
    std::string LastError() const;  // why a Start failed
    bool IsRunning() const;
    bool Unplugged() const;  // the line was closed on purpose (UnplugAfterFrames) or lost

    // Optional trace of every frame in and out, one line each; called on the device's thread
    // under its lock, so it must not call back into the simulator.
    void SetTraceSink(std::function<void(const std::string&)> sink);

    CDeviceConfig Config() const;
    void ModifyConfig(const std::function<void(CDeviceConfig&)>& change);
    // Back to the bootloader (as after a reset); the flash keeps its contents.
    void ResetToBootloader();

    std::vector<CReceivedFrame> ReceivedFrames() const;
    std::vector<CSentFrame> SentFrames() const;
    std::vector<std::uint8_t> FlashBytes(std::uint32_t address, std::uint32_t length) const;
    std::optional<CFlashSpan> ProgrammedSpan() const;
    bool ApplicationRunning() const;
    CFpgaStatus FpgaStatus() const;
    CDeviceCounters Counters() const;
    CAdapterStatus AdapterStatus() const;

    // Waits until condition() holds (checked after every step of the device) or the time is up;
    // returns the condition's last value. The condition may call the accessors above.
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    bool WaitForReceivedFrames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForApplication(std::chrono::milliseconds timeout) const;
    // COMPLETE_DATA_FPGA or ERROR_DATA_FPGA sent.
    bool WaitForFpgaEnd(std::chrono::milliseconds timeout) const;

  private:
    struct COutgoingWrite {
        SimClock::time_point Due;
        // Least pause after the write before it, kept even when the device fell behind its
        // schedule, so that a split or repeated answer reaches the host as separate bursts.
        SimClock::duration Gap{};
        FrameBytes Data;
    };

    // One turn of the device's thread: what it took from the line and decided, with Lock held.
    struct CStep {
        std::vector<COutgoingWrite> Writes;  // due now
        SimClock::time_point WakeAt;         // next thing to do
        bool Unplug = false;
        std::size_t Pending = 0;  // bytes read off the line and not yet taken by the device
    };

    bool StartThread();
    void Run();
    CStep TakeStep(SimClock::time_point now);
    void WriteOut(const std::vector<COutgoingWrite>& writes);
    // Waits for bytes, a wake-up, the adapter's side channel or the step's next deadline; false
    // when the line is gone.
    bool WaitAndRead(const CStep& step);
    // The adapter's side channel on a pty (sim/adapter_control.h): opened at start, one request
    // served per connection.
    void OpenAdapterChannel();
    void ServeAdapterRequest();
    void MarkLineGone();
    void NotifyChange();
    // Everything below runs on the device's thread with Lock held.
    void ProcessInput(SimClock::time_point now);
    void OnFrame(CDecodedFrame frame, SimClock::time_point now);
    void HandleBootloaderFrame(const FrameBytes& payload, SimClock::time_point now);
    void Answer(const FrameBytes& payload, SimClock::time_point now, unsigned workMs);
    SimClock::time_point SendFrame(const FrameBytes& payload, SimClock::time_point due);
    bool FaultApplies(const CFrameFault& fault, std::uint8_t command) const;
    // Queues bytes for the line; returns when the last of them is through it.
    SimClock::time_point Enqueue(FrameBytes bytes, SimClock::time_point due,
                                 SimClock::duration gap);
    SimClock::time_point WriteTime(const COutgoingWrite& write) const;
    void StartApplication(SimClock::time_point now);
    void BackToBootloader();
    void Trace(const char* direction, const FrameBytes& bytes, const char* note);
    std::optional<SimClock::time_point> NextWake() const;
    // Index in Input of the byte that completes the next frame, if the bytes there make one.
    std::optional<std::size_t> NextFrameEnd() const;

    mutable std::mutex Lock;
    CDeviceConfig Configuration;
    CFlashModel Flash;
    std::unique_ptr<CFpgaApplication> Application;
    EDeviceMode Mode = EDeviceMode::Bootloader;
    CBootloaderFrameDecoder BootloaderDecoder;
    CRawFrameCollector RawCollector;
    std::vector<CReceivedFrame> Received;
    std::vector<CSentFrame> Sent;
    CDeviceCounters Counts;
    std::map<std::uint8_t, unsigned> FramesOfCommand;
    unsigned BootloaderFrames = 0;                // of every command, for SilentFirst[kAnyCommand]
    std::optional<SimClock::time_point> ResetAt;  // ResetAfterMs after RUN_APPLICATION
    std::map<std::uint8_t, unsigned> SentOfCommand;
    unsigned SentTotal = 0;
    std::deque<COutgoingWrite> Outbox;
    SimClock::time_point BusyUntil{};
    SimClock::time_point LastDue{};
    // When the last write went out (with an adapter: reached it). The device thread's alone.
    SimClock::time_point LastWriteAt{};
    SimClock::time_point TxLineFreeAt{};
    SimClock::time_point StepNow{};
    std::deque<std::uint8_t> Input;  // read off the line, not yet taken by the device
    std::deque<SimClock::time_point> InputArrival;  // when each byte of Input is through
    CLinePacer InboundLine;                         // the device thread's alone
    CLineNoise NoiseToDevice;                       // with Lock
    CLineNoise NoiseToHost;                         // with Lock
    std::unique_ptr<CUsbAdapter> Adapter;           // made before the thread starts
    std::vector<CAdapterRequest> AdapterRequests;
    bool UnplugRequested = false;
    bool LineUnplugged = false;
    bool Running = false;
    std::string ErrorText;
    std::string HostDevicePath;
    std::function<void(const std::string&)> FrameTrace;

    CSimLine Line;  // the device thread's alone while it runs
    int WakePipe[2] = {-1, -1};
    int AdapterChannel = -1;  // listening socket of the adapter's side channel
    std::atomic<bool> StopRequested{false};
    std::thread Worker;

    mutable std::mutex ChangeLock;
    mutable std::condition_variable Changed;
    std::uint64_t ChangeSeq = 0;
};
