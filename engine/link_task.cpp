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
        // not watched (the wait then runs to the tick), so the loop never spins on it.
        const std::uint64_t after = TickMs();
        if (after < nextTick) {
            Link.WaitForInput(static_cast<int>(nextTick - after));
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
        if (const std::optional<CAnswerVerdict> verdict =
                AnswerTiming.BytesArrived(SteadyClock::now())) {
            TellAnswerTiming(*verdict);
        }
        const std::uint8_t mode = ProtocolMode.load();
        if (mode == PROTOCOL_MODE_BOOTLOADER) {
            BuildRxFrame(buffer, n);
        } else if (mode == PROTOCOL_MODE_FPGA) {
            BuildRxFrame_FPGA(buffer, n);
        }
    }
    if (RxFrameValid != 0) {
        const std::uint16_t retriesLeft = Frame.Withdraw();
        const std::int32_t stateBefore = TxState;
        const std::uint8_t noResponseBefore = NoResponseFromDevice;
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
        }
        return;
    }
    if (tick && NoResponseFromDevice != 0) {
        HandleNoResponse();
    }
}

bool CUpdater::TransmitStep(bool tick) {
    CTransmission transmission;

    if (TxState == 0) {
        if (!Frame.TakeTransmission(transmission)) {
            return false;
        }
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
        }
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
