// CUpdater: the bootloader protocol engine. One record holds the frame buffers, the retransmission
// state, the FPGA streaming state, the firmware files and the serial port; the user-interface
// thread calls the operations and one worker thread runs the link loop on the same record.
//
// Thread rules:
// - TxLock guards the outgoing frame (TxData, TxPacket, TxPacketLen, the held record) while
//   SendCommand builds it and while the transmit step takes a copy; TxRetries is published last
//   (release) so the worker never sees a count for a partly built frame.
// - Flags and counters that both threads touch are atomics.
// - The receive side (RxData, the decoders' counters, the request fields) is the worker's alone.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/answer_timing.h"
#include "engine/link_hint.h"
#include "engine/notifier.h"
#include "files/image_files.h"
#include "serial/serial_link.h"

// Command codes (byte 0 of every payload).
enum : std::uint8_t {
    READ_BOOT_INFO = 1,
    ERASE_FLASH = 2,
    PROGRAM_FLASH = 3,
    READ_CRC = 4,
    RUN_APPLICATION = 5,
    COMPLETE_DATA_FPGA = 67,      // 'C'
    REQUEST_DATA_FPGA = 68,       // 'D'
    ERROR_DATA_FPGA = 69,         // 'E'
    STREAM_ALGO_COMPLETE = 70,    // 'F', notification code only
    PROGRAM_DATA_FPGA = 80,       // 'P'
    STREAM_DATA_COMPLETE = 102,   // 'f', notification code only
    FPGA_REQUESTS_STALLED = 103,  // notification code only: the requests make no progress
    // Notification code only (EEngineEvent::ErrorAnswer), once per worker: the port hung up or
    // failed; the link's PortFailure says why.
    PORT_FAILED = 104,
};

// Stream types of a REQUEST_DATA_FPGA frame.
enum : char {
    FILE_ALGO_FPGA = 'a',
    FILE_DATA_FPGA = 'd',
};

// Protocol modes.
enum : std::uint8_t {
    PROTOCOL_MODE_BOOTLOADER = 1,  // SOH/DLE/EOT frames, answers awaited and retransmitted
    PROTOCOL_MODE_FPGA = 2,        // raw frames, sent once, nothing awaited
};

// Framing bytes of bootloader mode.
enum : std::uint8_t {
    SOH = 0x01,
    EOT = 0x04,
    DLE = 0x10,
};

// How often a frame goes out and how long each transmission waits for its answer: the one table
// of the update's retries and time-outs. The front end sends each step's first frame with its
// command's row. The frames the engine builds itself (the next PROGRAM_FLASH block, the next
// READ_CRC part) go out kFollowUpTransmissions times with the time-out of the frame before them;
// READ_CRC's progress counts its transmissions against kFollowUpTransmissions. RUN_APPLICATION
// is written once and awaits no answer (its time-out only paces the worker's next look); the
// answers to the application's FPGA requests go out once each, whatever the caller asks
// (TimeoutMs 0: the time-out of the frame before them).
struct CStepPolicy {
    std::uint8_t Command = 0;
    std::uint16_t Transmissions = 0;
    std::uint16_t TimeoutMs = 0;
};

inline constexpr CStepPolicy kStepPolicies[] = {
    {READ_BOOT_INFO, 4, 500},  {ERASE_FLASH, 3, 3000},   {PROGRAM_FLASH, 3, 500},
    {READ_CRC, 3, 3000},       {RUN_APPLICATION, 1, 10}, {REQUEST_DATA_FPGA, 1, 0},
    {PROGRAM_DATA_FPGA, 1, 0},
};
inline constexpr std::uint16_t kFollowUpTransmissions = 2;

// The row of command; a row of zeros for a command that is no step's first frame.
constexpr CStepPolicy StepPolicyOf(std::uint8_t command) {
    for (const CStepPolicy& policy : kStepPolicies) {
        if (policy.Command == command) {
            return policy;
        }
    }
    return {};
}

// The commands whose exhausted retries are reported to the front end
// (EEngineEvent::TransmitFailure).
constexpr bool IsNoResponseReported(std::uint32_t command) {
    return command == READ_BOOT_INFO || command == ERASE_FLASH || command == PROGRAM_FLASH ||
           command == READ_CRC || command == REQUEST_DATA_FPGA || command == PROGRAM_DATA_FPGA;
}

// The frames that no answer follows whose complete write is reported to the front end
// (EEngineEvent::FrameSent): the end of the MCU update is the moment RUN_APPLICATION has gone
// out.
constexpr bool IsSendReported(std::uint32_t command) {
    return command == RUN_APPLICATION;
}

// Which frame of a step SendCommand builds. The front end sends the first frame of a step: a
// PROGRAM_FLASH pass starts at the HEX file's first record, and a REQUEST_DATA_FPGA answer reads
// the VME files opened afresh. The response handler sends the next frames of the same step: the
// next block of records, the next chunk of the same streams.
enum class EStepFrame { First, Next };

// How READ_CRC compares the device's flash with the MCU file.
enum class ECrcComparison {
    WholeSpan,  // one READ_CRC over the file's span (the verification after programming)
    // The span in parts (SplitImageSpan), one READ_CRC each, the next sent as soon as one
    // matches; the first that differs ends the comparison. An answer with the CRC of a part
    // already matched is taken, once a part, for a late copy (the device answered a
    // retransmission too): the part's own answer is still awaited, on its frame's own clock. The
    // front end hears of the end only, as it hears of a whole-span READ_CRC.
    InParts,
};

struct CUpdaterSettings {
    bool FpgaEnabled = false;
    // The literal loop of a fixed turn (read what arrives within 5 ms, transmit, sleep 20 ms),
    // kept only to measure the event-driven loop against it.
    bool FixedTurnLoop = false;
};

class CUpdater {
  public:
    static constexpr std::size_t kBufferSize = 1000;
    static constexpr std::size_t kReadBurst = 245;       // bytes taken from the port per turn
    static constexpr int kTurnMs = 20;                   // the loop's tick
    static constexpr int kStopGraceMs = 500;             // StopWorker's longest wait
    static constexpr std::uint16_t kMaxFpgaChunk = 990;  // data bytes one answer can carry
    static constexpr std::uint16_t kRxWrapIndex = 998;   // bootloader-mode receive index wrap
    // REQUEST_DATA_FPGA: command, offset (4), stream type, count (2) and the frame's CRC.
    static constexpr std::uint16_t kRequestFrameLength = 10;
    // The shortest frame the FPGA-mode decoder takes.
    static constexpr std::uint16_t kMinFpgaFrameLength = 10;
    // Requests in a row that cannot progress (the same stream and offset again, or past the end
    // of the file) before the engine stops answering them. A device repeats a request a few times
    // when an answer is lost; more than this is a device going round in circles.
    static constexpr std::uint32_t kNoProgressLimit = 16;

    explicit CUpdater(const CUpdaterSettings& settings = {});
    ~CUpdater();
    CUpdater(const CUpdater&) = delete;
    CUpdater& operator=(const CUpdater&) = delete;

    // Accessors and setters (user-interface thread).
    bool IsFpgaEnabled() const { return FpgaEnabled; }
    bool IsMcuFileLoaded() const { return McuFileLoaded.load() != 0; }
    bool AreVmeFilesLoaded() const { return VmeFilesLoaded.load() != 0; }
    std::uint8_t GetLastSentCommand() const { return LastSentCommand.load(); }
    void SetMcuFileLoaded(std::uint8_t value);
    void SetVmeFilesLoaded(std::uint8_t value);
    void SetProtocolMode(std::uint8_t mode);
    std::uint8_t GetProtocolMode() const { return ProtocolMode.load(); }

    // Port operations (user-interface thread; never while a worker runs). An open port starts a
    // new update's hints: one whose adapter shows a slow latency timer has its hint at once.
    // Returns why the port did not open (an empty error when it did).
    CPortOpenError OpenPort(const std::string& path, std::uint32_t baudRate);
    void ClosePort() { Link.Close(); }
    bool IsPortOpen() const { return Link.IsOpen(); }
    CSerialLink& GetLink() { return Link; }

    // Firmware files: the MCU's HEX file, and the FPGA's VME files by type ('a', 'd'), each from
    // the path the user chose. Nothing chosen loads nothing (ELoadFault::NothingChosen) and keeps
    // what was held.
    CLoadResult LoadHexFile_FW(const std::optional<std::string>& path);
    CLoadResult LoadHexFile_FPGA(char type, const std::optional<std::string>& path);
    CImageFiles& GetFiles() { return Files; }
    const CImageFiles& GetFiles() const { return Files; }

    // The worker.
    void StartWorker(CNotifier* notifier);
    void StopWorker();
    bool IsWorkerRunning() const { return WorkerThread != nullptr; }
    // A queued frame still has transmissions to make.
    bool IsTransmitPending() const { return TxRetries.load() != 0; }

    // The hint about the link said since the port was opened, once: nothing before it, and
    // nothing after it was taken. Any thread.
    std::optional<CLinkHint> TakeHint();

    // Progress of the current step: a current and a total count.
    void GetProgress(std::uint32_t& current, std::uint32_t& total) const;

    // How the next READ_CRC compares (user-interface thread, before SendCommand(READ_CRC)).
    void SetCrcComparison(ECrcComparison comparison);

    // Builds the frame of a command and hands it to the worker. True when a frame was queued.
    bool SendCommand(std::uint8_t command, std::uint16_t retries, std::uint16_t timeoutMs,
                     EStepFrame frame = EStepFrame::First);

  private:
    friend struct CUpdaterProbe;  // tests reach the record through it

    // SendCommand with TxLock held; the end of a VME stream it reached comes back in streamEnd
    // (STREAM_ALGO_COMPLETE, STREAM_DATA_COMPLETE or 0) to be posted after the lock.
    bool BuildAndQueue(std::uint8_t command, std::uint16_t retries, std::uint16_t timeoutMs,
                       EStepFrame frame, std::uint32_t& streamEnd);

    // Wire codec.
    bool EncodeFrame(std::uint32_t payloadLength);  // appends the CRC, fills TxPacket
    void BuildRxFrame(const std::uint8_t* bytes, std::uint32_t count);
    void BuildRxFrame_FPGA(const std::uint8_t* bytes, std::uint32_t count);

    // Response handler.
    void HandleResponse();
    // A READ_CRC answer while the span is compared in parts: asks for the next part, waits on
    // after a late copy (AnswerIsLateCopy) or tells the front end how the comparison ended. False
    // when not comparing in parts.
    bool HandleCrcPartAnswer(std::uint16_t rx, bool holdsCrc);
    void MemData_ReqFpga();
    // Counts the request just parsed against the one before it; false once too many in a row
    // have made no progress.
    bool RequestProgresses();

    // Link task.
    void TransmitTask();
    void RunEventLoop();
    void RunFixedTurnLoop();
    bool OnWorkerThread() const;
    void PollReceive(bool tick);
    bool TransmitStep(bool tick);  // true when it wrote a frame
    bool PackProgramFlash(std::uint32_t& payloadLength);
    void HandleNoResponse();
    // Tells the front end, once, that the port has failed.
    void ReportPortFailure();
    // The exchanges whose answers are timed: PROGRAM_FLASH blocks, FPGA chunks.
    static std::optional<EExchange> ExchangeOf(std::uint8_t command, std::uint8_t mode);
    // Times the exchange of the frame just written (its last byte leaves after its line time).
    void TimeFrameWritten(std::optional<EExchange> exchange, std::uint16_t frameLength,
                          std::chrono::steady_clock::time_point writeStarted);
    // Says the hint (trace, then the front end) unless one was said since the port was opened.
    void SayLinkHint(CLinkHint hint);
    // The trace line of a verdict on the answers' timing, and the hint when they are held back.
    void TellAnswerTiming(const CAnswerVerdict& verdict);
    CLinkHint SlowAnswersHint(const CAnswerVerdict& slow) const;

    void Post(EEngineEvent event, std::uint32_t code, const std::uint8_t* data = nullptr,
              std::uint8_t dataLength = 0);

    // The record, in the order of its description.
    std::unique_ptr<std::thread> WorkerThread;
    std::atomic<CNotifier*> NotifyWindow{nullptr};
    std::mutex TxLock;
    std::array<std::uint8_t, kBufferSize> TxPacket{};
    std::array<std::uint8_t, kBufferSize> TxData{};
    std::uint16_t TxPacketLen = 0;
    std::array<std::uint8_t, kBufferSize> RxData{};
    std::uint16_t RxDataLen = 0;
    std::uint16_t RxDataLen_FPGA = 0;
    std::atomic<std::uint16_t> TxRetries{0};
    std::uint8_t RxFrameValid = 0;
    std::atomic<std::uint8_t> LastSentCommand{0};
    std::uint8_t NoResponseFromDevice = 0;
    std::int32_t TxState = 0;
    std::atomic<std::uint16_t> TxTimeoutMs{0};
    CImageFiles Files;
    std::uint32_t Index_algo = 0;
    std::uint32_t Ndreq_algo = 0;
    std::uint32_t Index_data = 0;
    std::uint32_t Ndreq_data = 0;
    char StreamType = 0;
    std::atomic<std::uint8_t> ProtocolMode{PROTOCOL_MODE_BOOTLOADER};
    std::uint8_t CrcVerified = 0;
    std::atomic<std::uint8_t> McuFileLoaded{0};
    std::atomic<std::uint8_t> VmeFilesLoaded{0};
    const bool FpgaEnabled;
    const bool FixedTurnLoop;
    std::atomic<std::uint8_t> ExitRequested{0};
    std::atomic<std::uint8_t> ThreadExited{0};
    std::mutex ExitLock;  // with WorkerLeft: StopWorker returns the moment the worker has left
    std::condition_variable WorkerLeft;
    CSerialLink Link;

    // Worker state kept per engine (two engines in one process never share it).
    std::uint64_t NextRetransmitTick = 0;
    std::uint8_t EscapePending = 0;

    // Payload plus CRC length of the frame the decoders last accepted.
    std::uint16_t RxFrameLength = 0;
    // The last data request and the number of requests in a row that made no progress (the
    // worker's alone).
    char LastRequestType = 0;
    std::uint32_t LastRequestOffset = 0;
    std::uint32_t NoProgressRequests = 0;
    bool PortFailureReported = false;  // the worker's alone
    // A HEX record read for a PROGRAM_FLASH block that did not fit: it opens the next block.
    std::array<std::uint8_t, 512> HeldRecord{};
    std::uint16_t HeldRecordLen = 0;
    // The command whose retries ran out, until the next command is built (0 = none).
    std::atomic<std::uint8_t> FailedCommand{0};
    // The comparison in parts (under TxLock): the parts with the file's CRCs, the one asked for
    // (past the end once the comparison has ended), whether a late copy came while it was awaited,
    // and the transmissions each part's frame gets.
    ECrcComparison CrcComparison = ECrcComparison::WholeSpan;
    std::vector<CImageSpanCrc> CrcParts;
    std::size_t CrcPart = 0;
    bool CrcPartLateCopySeen = false;
    std::uint16_t CrcPartRetries = 0;
    // Set by the response handler for a frame that answers an earlier frame, not the one in hand:
    // the receive step then leaves the frame in hand waiting as it was (the worker's alone).
    bool AnswerIsLateCopy = false;

    // The answers' timing (the worker's alone once it runs) and the hint said about the link.
    CAnswerTiming AnswerTiming;
    std::mutex HintLock;
    bool HintSaid = false;  // with HintLock
    std::optional<CLinkHint> PendingHint;
};
