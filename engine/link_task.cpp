// The link task: one worker per engine that receives, dispatches, transmits and retransmits.
//
// The loop keeps a 20 ms tick for every time-driven decision (retransmission when the due tick has
// passed, the end of the retries, the no-response report), so the timing holds for a silent or slow
// device. Between ticks it waits on the port and the wake channel together: an answer is decoded
// and dispatched the moment it is complete, wherever in the turn it lands, and the frame the
// response handler builds goes out in the same step. A frame that the user-interface thread queues
// wakes the wait and goes out at once.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "base/clock.h"
#include "base/log.h"
#include "engine/updater.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The engine whose worker runs on this thread, if any.
thread_local const CUpdater* WorkerOf = nullptr;

// How long the line takes to carry this many bytes: 10 bits each.
SteadyClock::duration LineTime(std::size_t bytes, std::uint32_t baud) {
    if (baud == 0) {
        return SteadyClock::duration::zero();
    }
    const auto ns = static_cast<std::int64_t>(bytes) * 10 * 1'000'000'000 / baud;
    return std::chrono::duration_cast<SteadyClock::duration>(std::chrono::nanoseconds(ns));
}

double MsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

SteadyClock::duration FromMs(double ms) {
    return std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double, std::milli>(ms));
}

// A bootloader answer on the wire at most: SOH, command, two data bytes and the CRC, each
// escaped, and EOT.
constexpr std::size_t kAnswerWireBytes = 12;

// Transmissions of one frame made early, damaged answers and overdue ones together: a device that
// answers every copy damaged is not sent the frame without end.
constexpr unsigned kMostEarlyWrites = 6;

std::string NameOf(std::uint8_t code) {
    const CCommandRow* row = CommandRowOf(code);
    return row != nullptr ? row->Name : "code " + std::to_string(code);
}

}  // namespace

bool CUpdater::OnWorkerThread() const {
    return WorkerOf == this;
}

void CUpdater::StartWorker(CNotifier* notifier) {
    NotifyWindow = notifier;
    if (WorkerThread != nullptr) {
        return;
    }
    // A new run starts clean: nothing an earlier run left half done reaches it. The worker's own
    // state is set here, before its thread starts.
    Frame.Clear();
    TxState = 0;
    NoResponseFromDevice = 0;
    RxFrameValid = 0;
    RxDataLen = 0;
    RxDataLen_FPGA = 0;
    EscapePending = 0;
    LastRequestType = 0;
    LastRequestOffset = 0;
    NoProgressRequests = 0;
    PortFailureReported = false;
    AnswerTiming.Reset();
    RetransmitTimer.Reset();
    OnLine = {};
    CopiesOwed = 0;
    AnswersMayComeTwice = false;
    CopyOnlySuspected = false;
    CopiesMissed = 0;
    RxFrameBytesAt.reset();
    ExitRequested = 0;
    ThreadExited = 0;
    try {
        // The worker traces where the thread that starts it does (one trace per update when
        // several run at once).
        CTraceSink* const trace = GetThreadTraceSink();
        WorkerThread = std::make_unique<std::thread>([this, trace] {
            CThreadTraceScope scope(trace);
            TransmitTask();
        });
    } catch (const std::system_error&) {
        WorkerThread.reset();
    }
}

void CUpdater::StopWorker() {
    if (WorkerThread == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(ExitLock);
        ThreadExited = 0;
        ExitRequested = 1;
    }
    Link.Wake();  // the worker's wait ends at once; it leaves after the step it is in
    bool left = false;
    {
        std::unique_lock<std::mutex> lock(ExitLock);
        left = WorkerLeft.wait_for(lock, std::chrono::milliseconds(kStopGraceMs),
                                   [this] { return ThreadExited.load() != 0; });
    }
    if (!left) {
        // Still in a write to a line that does not drain (at most 500 ms + 1 ms per byte). It is
        // never killed, so it cannot leave the trace lock or a file lock held: wait for it.
        Log("[TransmitTask] worker still busy after %d ms, waiting for it\n", kStopGraceMs);
    }
    WorkerThread->join();
    WorkerThread.reset();
}

void CUpdater::RunFixedTurnLoop() {
    while (ExitRequested.load() == 0) {
        PollReceive(true);
        TransmitStep(true);
        ReportPortFailure();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTurnMs));
    }
}

void CUpdater::RunEventLoop() {
    std::uint64_t nextTick = TickMs();
    while (ExitRequested.load() == 0) {
        const std::uint64_t now = TickMs();
        const bool tick = now >= nextTick;
        if (tick) {
            nextTick = now + kTurnMs;
        }
        PollReceive(tick);
        if (TransmitStep(tick)) {
            // As after every write of the fixed-turn loop, a whole turn passes before the next
            // time-driven decision.
            nextTick = TickMs() + kTurnMs;
        }
        ReportPortFailure();
        if (ExitRequested.load() != 0) {
            break;
        }
        // Every wait watches the port: an answer ends it whenever it lands. A hung-up port is
        // not watched (the wait then runs to the tick), so the loop never spins on it. An early
        // transmission or the end of a hold for copies may come before the tick.
        const std::uint64_t after = TickMs();
        std::uint64_t until = nextTick;
        if (const auto early = NextEarlyDeadline()) {
            const auto ahead =
                std::chrono::ceil<std::chrono::milliseconds>(*early - SteadyClock::now());
            until = std::min<std::uint64_t>(
                until,
                after + static_cast<std::uint64_t>(std::max<std::int64_t>(0, ahead.count())));
        }
        if (after < until) {
            Link.WaitForInput(static_cast<int>(until - after));
        }
    }
}

void CUpdater::TransmitTask() {
    WorkerOf = this;
    if (FixedTurnLoop) {
        RunFixedTurnLoop();
    } else {
        RunEventLoop();
    }
    {
        std::lock_guard<std::mutex> guard(ExitLock);
        ThreadExited = 1;
    }
    WorkerLeft.notify_all();
}

void CUpdater::PollReceive(bool tick) {
    std::uint8_t buffer[kReadBurst];
    // The event loop reads only when its wait saw bytes: no read window to sit out.
    const std::uint16_t n =
        FixedTurnLoop ? Link.Read(buffer, sizeof buffer) : Link.ReadPending(buffer, sizeof buffer);
    if (n > 0) {
        const SteadyClock::time_point at = SteadyClock::now();
        if (!RxFrameBytesAt) {
            RxFrameBytesAt = at;
        }
        if (OnLine.Writes > 0) {
            OnLine.BytesSinceWrite = at;
        }
        const std::uint8_t mode = ProtocolMode.load();
        if (mode == PROTOCOL_MODE_BOOTLOADER) {
            // A frame that is not the answer awaited is dropped, and the rest of the burst (the
            // answer may follow a copy closely) is decoded on.
            std::uint32_t offset = 0;
            while (offset < n) {
                const std::uint32_t damagedBefore = RxCrcErrors;
                BuildRxFrame(buffer + offset, n - offset);
                if (RxCrcErrors != damagedBefore) {
                    DamagedFrameArrived();
                }
                if (RxFrameValid == 0 || TakesAsAnswer(RxData[0])) {
                    break;
                }
                RxFrameValid = 0;
                offset += RxConsumed;
            }
        } else if (mode == PROTOCOL_MODE_FPGA) {
            BuildRxFrame_FPGA(buffer, n);
        }
    }
    if (RxFrameValid != 0) {
        const SteadyClock::time_point at = RxFrameBytesAt.value_or(SteadyClock::now());
        RxFrameBytesAt.reset();
        if (const std::optional<CAnswerVerdict> verdict = AnswerTiming.BytesArrived(at)) {
            TellAnswerTiming(*verdict);
        }
        const std::uint16_t retriesLeft = Frame.Withdraw();
        const std::int32_t stateBefore = TxState;
        const std::uint8_t noResponseBefore = NoResponseFromDevice;
        const CFrameOnLine onLineBefore = OnLine;
        if (stateBefore == 1 || noResponseBefore != 0) {
            AnswerTaken(SteadyClock::now());
        }
        TxState = 0;
        RxFrameValid = 0;
        NoResponseFromDevice = 0;
        AnswerIsLateCopy = false;
        HandleResponse();
        if (AnswerIsLateCopy) {
            // Not the answer to the frame in hand: it keeps its retransmissions and its clock.
            Frame.Restore(retriesLeft);
            TxState = stateBefore;
            NoResponseFromDevice = noResponseBefore;
            OnLine = onLineBefore;
            CopiesOwed = 0;
        }
        return;
    }
    if (tick && NoResponseFromDevice != 0) {
        HandleNoResponse();
    }
}

void CUpdater::DamagedFrameArrived() {
    RxFrameBytesAt.reset();
    if (TxState == 1) {
        // The device is there: the frame or its answer was hit on the line.
        OnLine.DamagedSinceWrite = true;
        ++OnLine.DamagedAnswers;
    } else if (CopiesOwed > 0) {
        --CopiesOwed;  // a copy that came damaged
    }
}

bool CUpdater::TakesAsAnswer(std::uint8_t code) {
    const bool awaited = TxState == 1 || NoResponseFromDevice != 0;
    if (awaited && code == OnLine.Command) {
        return true;
    }
    RxFrameBytesAt.reset();
    if (CopiesOwed > 0 && code == CopiesOf) {
        --CopiesOwed;
        CopiesMissed = 0;
        Log("[PollReceive] <-- %s again, a copy of the answer already taken: dropped\n",
            NameOf(code).c_str());
        return false;
    }
    Log("[PollReceive] <-- %s, not the answer awaited: dropped\n", NameOf(code).c_str());
    if (!AnswersMayComeTwice) {
        // Nothing the host sent explains it: the device answers twice, or answers late. Either
        // way a same-looking answer may be a copy from now on, and answer times tell nothing of
        // an adapter.
        AnswersMayComeTwice = true;
        CopiesMissed = 0;
        AnswerTiming.StopTiming();
        Log("[PollReceive] answers may come twice: each next frame waits for a copy of the "
            "answer before it\n");
    }
    return false;
}

void CUpdater::AnswerTaken(SteadyClock::time_point at) {
    const CFrameOnLine frame = OnLine;
    OnLine = {};
    if (frame.Writes == 1) {
        RetransmitTimer.AnswerTaken(frame.Command, MsBetween(frame.LastWrite, at), frame.LineMs);
    }
    // The device answers every copy it takes whole, in order: each other transmission not
    // already answered damaged may still bring an answer, before any answer to the next frame.
    // Unless the answer came no sooner than the line allows after the last transmission, and so
    // late after the one before that an answer to it would have been clearly overdue: then it
    // answers the last, and the copies before it were lost on the way.
    const unsigned others = frame.Writes > 0 ? frame.Writes - 1 : 0;
    const double longestAnswerMs =
        RetransmitTimer.OverdueAfterMs(frame.Command, frame.LineMs, frame.TableTimeoutMs, 0)
            .value_or(frame.TableTimeoutMs);
    const bool answersTheLast = others > 0 && MsBetween(frame.LastWrite, at) >= frame.LineMs &&
                                MsBetween(frame.WriteBefore, at) > longestAnswerMs;
    CopiesOf = frame.Command;
    CopiesOwed = answersTheLast ? 0 : others - std::min(others, frame.DamagedAnswers);
    CopyOnlySuspected = CopiesOwed == 0 && AnswersMayComeTwice;
    if (CopyOnlySuspected) {
        CopiesOwed = 1;
    }
    // A copy its transmissions owe comes about as soon as an answer does; one only suspected
    // comes whenever the device sends it, so it is waited for as long as the table allows.
    const double waitMs = CopyOnlySuspected ? frame.TableTimeoutMs : longestAnswerMs;
    CopiesDueBy = (CopyOnlySuspected ? at : frame.LastWrite) + FromMs(waitMs);
    if (CopiesOwed > 0 && !CopyOnlySuspected) {
        Log("[PollReceive] %s went out %d times: up to %d more answers awaited for %.0f ms\n",
            NameOf(frame.Command).c_str(), static_cast<int>(frame.Writes),
            static_cast<int>(CopiesOwed), std::max(0.0, MsBetween(at, CopiesDueBy)));
    }
}

bool CUpdater::HoldsForCopies(SteadyClock::time_point now) const {
    return CopiesOwed > 0 && now < CopiesDueBy && Frame.TransmissionsLeft() > 0 &&
           Frame.GetLastSentCommand() == CopiesOf;
}

std::optional<SteadyClock::time_point> CUpdater::EarlyResendAt() const {
    if (TxState != 1 || OnLine.Writes == 0 || OnLine.EarlyWrites >= kMostEarlyWrites) {
        return std::nullopt;
    }
    if (OnLine.DamagedSinceWrite) {
        return OnLine.LastWrite;  // at once
    }
    const CCommandRow* row = CommandRowOf(OnLine.Command);
    const std::optional<double> waitMs = RetransmitTimer.OverdueAfterMs(
        OnLine.Command, OnLine.LineMs, OnLine.TableTimeoutMs, OnLine.EarlyWrites);
    if (row == nullptr || !row->ResentWhenOverdue || !waitMs) {
        return std::nullopt;
    }
    SteadyClock::time_point due = OnLine.LastWrite + FromMs(*waitMs);
    if (OnLine.BytesSinceWrite) {
        // Something is arriving: it may be the answer, still coming.
        due = std::max(due, *OnLine.BytesSinceWrite + FromMs(*waitMs / 2));
    }
    return due;
}

std::optional<SteadyClock::time_point> CUpdater::NextEarlyDeadline() const {
    if (const auto due = EarlyResendAt()) {
        return due;
    }
    if (TxState == 0 && HoldsForCopies(SteadyClock::now())) {
        return CopiesDueBy;
    }
    return std::nullopt;
}

bool CUpdater::ResendEarly() {
    const std::optional<SteadyClock::time_point> due = EarlyResendAt();
    const SteadyClock::time_point now = SteadyClock::now();
    CTransmission transmission;
    if (!due || now < *due || !Frame.CopyInHand(transmission)) {
        return false;
    }
    Log("\n");
    Log("[TransmitTask] %s answer %s after %.0f ms: sent again\n", NameOf(OnLine.Command).c_str(),
        OnLine.DamagedSinceWrite ? "damaged" : "overdue", MsBetween(OnLine.LastWrite, now));
    AnswerTiming.FrameResent();
    const SteadyClock::time_point writeStarted = SteadyClock::now();
    Link.Write(transmission.Bytes.data(), transmission.Length);
    FrameWrittenAgain(writeStarted);
    ++OnLine.EarlyWrites;
    return true;
}

void CUpdater::FrameWrittenAgain(SteadyClock::time_point writeStarted) {
    ++OnLine.Writes;
    OnLine.WriteBefore = OnLine.LastWrite;
    OnLine.LastWrite = writeStarted;
    OnLine.DamagedSinceWrite = false;
    OnLine.BytesSinceWrite.reset();
    RxFrameBytesAt.reset();
}

bool CUpdater::TransmitStep(bool tick) {
    CTransmission transmission;

    if (TxState == 0) {
        if (HoldsForCopies(SteadyClock::now()) || !Frame.TakeTransmission(transmission)) {
            return false;
        }
        if (CopyOnlySuspected && CopiesOwed > 0 && transmission.Command == CopiesOf &&
            ++CopiesMissed >= 2) {
            AnswersMayComeTwice = false;  // answers come once again
            Log("[TransmitTask] no copy of the last two answers: frames go out at once again\n");
        }
        CopiesOwed = 0;
        CopyOnlySuspected = false;
        Log("\n");
        const CCommandRow* row = CommandRowOf(transmission.Command);
        const std::optional<EExchange> exchange =
            row != nullptr ? row->TimedExchange : std::nullopt;
        const SteadyClock::duration hold = AnswerTiming.HoldBeforeWriting(exchange);
        if (hold > SteadyClock::duration::zero()) {
            std::this_thread::sleep_for(hold);  // a test frame: see CAnswerTiming
        }
        const SteadyClock::time_point writeStarted = SteadyClock::now();
        const bool written = Link.Write(transmission.Bytes.data(), transmission.Length);
        RxFrameBytesAt.reset();
        if (written) {
            TimeFrameWritten(exchange, transmission.Length, writeStarted);
        } else {
            AnswerTiming.FrameResent();  // what comes next answers no frame of ours
        }
        if (written && row != nullptr && row->ReportedWhenSent) {
            Post(EEngineEvent::FrameSent, transmission.Command);
        }
        if (transmission.AwaitsAnswer) {
            TxState = 1;
            NextRetransmitTick =
                AnswerDeadlineTick(writeStarted, transmission.Length, transmission.TimeoutMs);
            const std::uint32_t baud = Link.GetOpenRate();
            OnLine = {};
            OnLine.Command = transmission.Command;
            OnLine.LastWrite = writeStarted;
            OnLine.Writes = 1;
            OnLine.LineMs = std::chrono::duration<double, std::milli>(
                                LineTime(transmission.Length + kAnswerWireBytes, baud))
                                .count();
            OnLine.TableTimeoutMs = transmission.TimeoutMs;
        }
        return true;
    }

    if (TxState == 1 && ResendEarly()) {
        return true;
    }
    if (TxState != 1 || !tick) {
        return false;
    }
    if (Frame.TransmissionsLeft() == 0) {
        Log("[TransmitTask] TxState=%d NoResponseFromDevice\n", TxState);
        NoResponseFromDevice = 1;
        TxState = 0;
        return false;
    }
    if (TickMs() <= NextRetransmitTick || !Frame.TakeTransmission(transmission)) {
        return false;
    }
    Log("\n");
    AnswerTiming.FrameResent();
    const SteadyClock::time_point writeStarted = SteadyClock::now();
    Link.Write(transmission.Bytes.data(), transmission.Length);
    NextRetransmitTick =
        AnswerDeadlineTick(writeStarted, transmission.Length, transmission.TimeoutMs);
    FrameWrittenAgain(writeStarted);
    return true;
}

void CUpdater::ReportPortFailure() {
    if (PortFailureReported || !Link.HasFailed()) {
        return;
    }
    PortFailureReported = true;
    Log("[TransmitTask] PORT_FAILED %s\n", Link.PortFailure().c_str());
    Post(EEngineEvent::PortFailed, 0);
}

void CUpdater::TellAnswerTiming(const CAnswerVerdict& verdict) {
    const char* const frames = verdict.Kind == EExchange::Programming ? "blocks" : "chunks";
    Log("[PollReceive] the first %d %s: answers %.2f ms after the frame, the line needs %.2f ms\n",
        static_cast<int>(verdict.Exchanges), frames, verdict.AnswerMs, verdict.LineMs);
    if (verdict.HoldMs > 0) {
        Log("[PollReceive] %d %s held back %.2f ms: answers %.2f ms after the frame (%s)\n",
            static_cast<int>(CAnswerTiming::kTestFrames), frames, verdict.HoldMs,
            verdict.HeldAnswerMs,
            verdict.HeldBack ? "the same ticks: an adapter's timer" : "the device's own time");
    }
    if (verdict.HeldBack) {
        SayLinkHint(SlowAnswersHint(verdict));
    }
}

std::uint64_t CUpdater::AnswerDeadlineTick(SteadyClock::time_point writeStarted,
                                           std::uint16_t frameLength,
                                           std::uint16_t timeoutMs) const {
    // The wait counts from when the frame has left the host whole: the write hands it to the
    // driver (or a serial server's connection), and the line still needs its time to carry it. A
    // long frame on a slow line would otherwise be sent again before the device could read it.
    const SteadyClock::time_point now = SteadyClock::now();
    const SteadyClock::time_point lastByteLeft =
        std::max(now, writeStarted + LineTime(frameLength, Link.GetOpenRate()));
    const auto stillOnTheLine =
        std::chrono::ceil<std::chrono::milliseconds>(lastByteLeft - now).count();
    return TickMs() + static_cast<std::uint64_t>(stillOnTheLine) + timeoutMs;
}

void CUpdater::TimeFrameWritten(std::optional<EExchange> exchange, std::uint16_t frameLength,
                                SteadyClock::time_point writeStarted) {
    // The write hands the frame to the driver; its last byte leaves once the line has carried the
    // whole frame (or when the write returned, if that is later).
    const std::uint32_t baud = Link.GetOpenRate();
    const SteadyClock::duration frameLine = LineTime(frameLength, baud);
    const SteadyClock::time_point lastByteLeft =
        std::max(SteadyClock::now(), writeStarted + frameLine);
    AnswerTiming.FrameSent(exchange, lastByteLeft, frameLine, LineTime(1, baud));
}

void CUpdater::HandleNoResponse() {
    NoResponseFromDevice = 0;
    const std::uint8_t c = Frame.MarkUnanswered();
    if (const CCommandRow* row = CommandRowOf(c); row != nullptr && row->ReportedWhenUnanswered) {
        Post(EEngineEvent::TransmitFailure, c);
    }
    Log("[HandleNoResponse] LastSentCommand = %d\n", c);
}
