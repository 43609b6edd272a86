// CUpdater: the bootloader protocol engine. One record holds the frame buffers, the retransmission
// state, the FPGA streaming state, the firmware files and the serial port; the user-interface
// thread calls the operations and one worker thread runs the link loop on the same record.
//
// Thread rules (the record's members are grouped by them below):
// - the outgoing frame, and what its builder reads, is a COutgoingFrame: reached only under its
//   own lock, and handed to the worker by its transmission count, published last;
// - the files (CImageFiles) and the hint guard themselves;
// - flags that both threads touch are atomics;
// - the receive side, the link task's own state and the response handler's state are the
//   worker's alone once it runs (StartWorker resets them before it starts the thread).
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

#include "engine/answer_timing.h"
#include "engine/command_table.h"
#include "engine/link_hint.h"
#include "engine/notifier.h"
#include "engine/outgoing_frame.h"
#include "engine/retransmit_timer.h"
#include "files/image_files.h"
#include "serial/serial_link.h"

// Framing bytes of bootloader mode.
enum : std::uint8_t {
    SOH = 0x01,
    EOT = 0x04,
    DLE = 0x10,
};

// Which frame of a step SendCommand builds. The front end sends the first frame of a step: a
// PROGRAM_FLASH pass starts at the HEX file's first record, a READ_CRC comparison at its first
// part, and a REQUEST_DATA_FPGA answer reads the VME files opened afresh. The response handler
// sends the next frames of the same step: the next block of records, the next part, the next
// chunk of the same streams.
enum class EStepFrame { First, Next };

struct CUpdaterSettings {
    bool FpgaEnabled = false;
    // The literal loop of a fixed turn (read what arrives within 5 ms, transmit, sleep 20 ms),
    // kept only to measure the event-driven loop against it.
    bool FixedTurnLoop = false;
};

class CUpdater {
  public:
    static constexpr std::size_t kBufferSize = CFrameWork::kBufferSize;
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
    std::uint8_t GetLastSentCommand() const { return Frame.GetLastSentCommand(); }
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
    // The stamps the next HEX file loaded carries, in its image and in the records sent.
    void SetStamps(std::vector<CStampBytes> stamps) { Files.SetStamps(std::move(stamps)); }
    CLoadResult LoadHexFile_FPGA(char type, const std::optional<std::string>& path);
    // What the loaded files amount to (the image's span and CRC, sizes, bytes served). Any
    // thread.
    CFileFigures GetFileFigures() const { return Files.GetFigures(); }

    // The worker.
    void StartWorker(CNotifier* notifier);
    void StopWorker();
    bool IsWorkerRunning() const { return WorkerThread != nullptr; }

    // The hint about the link said since the port was opened, once: nothing before it, and
    // nothing after it was taken. Any thread.
    std::optional<CLinkHint> TakeHint();

    // Progress of the current step, in the unit of the last command's row: a current and a
    // total count.
    void GetProgress(std::uint32_t& current, std::uint32_t& total) const;

    // How the last programming pass went out (records, frames). Any thread.
    CProgramFigures GetProgramFigures() const;
    // Records packed from the data of the MCU files loaded from now on, of up to maxDataBytes
    // data bytes each; 0: the file's records as they stand.
    void SetRecordPacking(unsigned maxDataBytes) { Files.SetRecordPacking(maxDataBytes); }

    // How the next READ_CRC compares (user-interface thread, before SendCommand(READ_CRC)).
    void SetCrcComparison(ECrcComparison comparison);

    // Builds the frame of a command and hands it to the worker, to go out as the command's row
    // says (kCommandTable). True when a frame was queued.
    bool SendCommand(std::uint8_t command, EStepFrame frame = EStepFrame::First);

  private:
    friend struct CUpdaterProbe;  // tests reach the record through it

    // How often a frame goes out and how long each transmission waits (0: the time-out of the
    // frame before).
    struct CTransmitPolicy {
        std::uint16_t Transmissions = 0;
        std::uint16_t TimeoutMs = 0;
    };
    // SendCommand with its policy given; the end of a VME stream it reached is posted once the
    // frame's lock is released (a front end may call back in).
    bool Queue(std::uint8_t command, EStepFrame frame, CTransmitPolicy policy);
    // Lays out and encodes the frame in work; the end of a VME stream it reached comes back in
    // streamEnd (STREAM_ALGO_COMPLETE, STREAM_DATA_COMPLETE or 0).
    std::optional<CFrameSending> BuildFrame(CFrameWork& work, const CCommandRow& row,
                                            EStepFrame frame, CTransmitPolicy policy,
                                            std::uint32_t& streamEnd);
    bool PackProgramFlash(CFrameWork& work, std::uint32_t& payloadLength);

    // Wire codec.
    // Appends the CRC to the payload in work.TxData, fills TxPacket for the current mode.
    bool EncodeFrame(CFrameWork& work, std::uint32_t payloadLength) const;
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
    // Sends the awaited frame again before the table's time-out when its answer came damaged or
    // is clearly overdue; true when it did.
    bool ResendEarly();
    // A valid frame in bootloader mode: true when it is the answer to the frame in hand; else it
    // is dropped with its trace line (a copy of an answer already taken, or a late answer to a
    // frame that is no longer in hand).
    bool TakesAsAnswer(std::uint8_t code);
    // The answer to the frame in hand was taken: what it teaches, and the copies of it that the
    // frame's other transmissions may still bring.
    void AnswerTaken(std::chrono::steady_clock::time_point at);
    // The next frame waits while copies of the last answer may still come.
    bool HoldsForCopies(std::chrono::steady_clock::time_point now) const;
    // A bootloader-mode frame failed its check.
    void DamagedFrameArrived();
    // When the awaited frame goes out again early, if it does.
    std::optional<std::chrono::steady_clock::time_point> EarlyResendAt() const;
    // The awaited frame went out once more.
    void FrameWrittenAgain(std::chrono::steady_clock::time_point writeStarted);
    // When the worker next has something to do besides its tick: an early transmission or the
    // end of a hold.
    std::optional<std::chrono::steady_clock::time_point> NextEarlyDeadline() const;
    void HandleNoResponse();
    // Tells the front end, once, that the port has failed.
    void ReportPortFailure();
    // The tick at which an answer to a frame written at writeStarted is overdue: timeoutMs after
    // the frame's last byte left the host.
    std::uint64_t AnswerDeadlineTick(std::chrono::steady_clock::time_point writeStarted,
                                     std::uint16_t frameLength, std::uint16_t timeoutMs) const;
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

    // --- Shared by both threads, each part guarding itself ---------------------------------
    std::unique_ptr<std::thread> WorkerThread;  // the front end's thread alone
    std::atomic<CNotifier*> NotifyWindow{nullptr};
    // The frame SendCommand builds and the worker writes (TxData, TxPacket, TxPacketLen,
    // TxRetries, the held record), with the device's last data request and the comparison in
    // parts that the builder reads.
    COutgoingFrame Frame;
    CImageFiles Files;  // its own lock
    std::atomic<std::uint8_t> ProtocolMode{PROTOCOL_MODE_BOOTLOADER};
    std::atomic<std::uint8_t> McuFileLoaded{0};
    std::atomic<std::uint8_t> VmeFilesLoaded{0};
    const bool FpgaEnabled;
    const bool FixedTurnLoop;
    std::atomic<std::uint8_t> ExitRequested{0};
    std::atomic<std::uint8_t> ThreadExited{0};
    std::mutex ExitLock;  // with WorkerLeft: StopWorker returns the moment the worker has left
    std::condition_variable WorkerLeft;
    // Opened and closed by the front end's thread while no worker runs; read and written by the
    // worker; its failure and its wake channel work from any thread.
    CSerialLink Link;
    // The hint said about the link, once per opened port (any thread).
    std::mutex HintLock;
    bool HintSaid = false;                 // with HintLock
    std::optional<CLinkHint> PendingHint;  // with HintLock

    // --- The worker's alone once it runs ----------------------------------------------------
    // The receive side: the decoded frame, the decoders' counters, the frame length the decoders
    // last accepted (payload and CRC).
    std::array<std::uint8_t, kBufferSize> RxData{};
    std::uint16_t RxDataLen = 0;
    std::uint16_t RxDataLen_FPGA = 0;
    std::uint8_t RxFrameValid = 0;
    std::uint8_t EscapePending = 0;
    std::uint16_t RxFrameLength = 0;
    std::uint32_t RxCrcErrors = 0;  // bootloader-mode frames that failed their check
    // The rest of a burst after a valid frame (the decoder stops there).
    std::uint32_t RxConsumed = 0;
    // The link task: the frame in hand awaits its answer (TxState 1), its retries ran out
    // unanswered, when it goes out again, the port's failure told.
    std::int32_t TxState = 0;
    std::uint8_t NoResponseFromDevice = 0;
    std::uint64_t NextRetransmitTick = 0;
    bool PortFailureReported = false;
    // The response handler: the READ_CRC flag its notifications carry, the last data request
    // and the number of requests in a row that made no progress, and a frame that answers an
    // earlier frame, not the one in hand (the receive step then leaves that one waiting as it
    // was).
    std::uint8_t CrcVerified = 0;
    char LastRequestType = 0;
    std::uint32_t LastRequestOffset = 0;
    std::uint32_t NoProgressRequests = 0;
    bool AnswerIsLateCopy = false;
    // The answers' timing.
    CAnswerTiming AnswerTiming;
    // The awaited frame on the line: its command, its latest transmission, how many went out
    // (and how many of them early), what the line needs for it and its answer, damaged answers
    // and bytes that came since. Then the copies of an answer already taken that its other
    // transmissions may still bring: the next frame of the same command waits for them until
    // CopiesDueBy, and each that comes is dropped.
    struct CFrameOnLine {
        std::uint8_t Command = 0;
        std::chrono::steady_clock::time_point LastWrite{};
        std::chrono::steady_clock::time_point WriteBefore{};  // the transmission before the last
        unsigned Writes = 0;
        unsigned EarlyWrites = 0;
        double LineMs = 0;
        std::uint16_t TableTimeoutMs = 0;
        bool DamagedSinceWrite = false;
        unsigned DamagedAnswers = 0;
        std::optional<std::chrono::steady_clock::time_point> BytesSinceWrite;
    };
    CFrameOnLine OnLine;
    std::uint8_t CopiesOf = 0;
    unsigned CopiesOwed = 0;
    std::chrono::steady_clock::time_point CopiesDueBy{};
    // An answer came that no transmission explains: this device (or its line) may answer twice,
    // so each answer's copy is waited for as if its frame had gone out twice, until two such
    // waits in a row have brought none.
    bool AnswersMayComeTwice = false;
    bool CopyOnlySuspected = false;  // the copies owed are suspected, not made by transmissions
    unsigned CopiesMissed = 0;
    // When the first bytes of the frame being received arrived (the answers' timing).
    std::optional<std::chrono::steady_clock::time_point> RxFrameBytesAt;
    CRetransmitTimer RetransmitTimer;
};
