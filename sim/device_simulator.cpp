/*
 * Plays the device on one worker thread that repeats a short turn. TakeStep, under Lock, feeds the
 * bytes that have crossed the line to the decoder of the current mode and gathers the writes that
 * are due; WriteOut and WaitAndRead then do the slow work without Lock. Answers run through
 * SendFrame, which applies the faults, and Enqueue, which times them into the Outbox or hands them
 * to the simulated adapter. Lock guards the state shared with the accessors, ChangeLock just the
 * counter that WaitUntil sleeps on. After a start, Stop has to run before the next one.
 */
#include "sim/device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <utility>

#include "sim/adapter_control.h"
#include "sim/crc16_bitwise.h"

namespace {

using std::chrono::milliseconds;

// Longest sleep of a turn when nothing is due sooner. ModifyConfig and ResetToBootloader do not
// write to the wake pipe, so this bounds how long the worker sleeps on times worked out before
// them.
constexpr milliseconds kIdleWake{50};
// FrameBytes read off the pty that may still be crossing the line: the host driver's transmit
// buffer. With that much under way the simulator stops reading, and the host's writes wait in the
// pty.
constexpr std::size_t kLineBacklog = 4096;
// How long the adapter's side channel waits for a request once a host has connected.
constexpr int kAdapterRequestTimeoutMs = 500;

// Rounds up, so the sleep is not cut short of the due time: 1.5 s gives {1, 500000000}. The
// argument must not be negative; WaitAndRead clamps it to zero first.
timespec ToTimespec(SimClock::duration left) {
    const auto ns = std::chrono::ceil<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Least significant byte first: 00 10 00 08 gives 0x08001000. There is no bounds check, so the
// caller makes sure that p holds at + 4 bytes.
std::uint32_t ReadU32(const FrameBytes& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::string Hex(const FrameBytes& bytes) {
    std::string text;
    // Room for a space, two digits and the closing NUL.
    char piece[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, " %02X", b);
        text += piece;
    }
    return text;
}

// Splits an answer into the bursts the split fault asks for.
std::vector<FrameBytes> SplitIntoBursts(const FrameBytes& wire, std::size_t from,
                                        unsigned burstBytes) {
    std::vector<FrameBytes> bursts;
    if (burstBytes == 0) {
        // The search starts at the frame, past the garbage bytes that may stand in front and could
        // hold the DLE value themselves.
        auto dle = std::find(wire.begin() + static_cast<std::ptrdiff_t>(from), wire.end(), kDle);
        std::size_t cut = dle != wire.end() ? static_cast<std::size_t>(dle - wire.begin()) + 1
                                            : from + (wire.size() - from) / 2;
        // Keeps both bursts non-empty: in a wire of 10 bytes whose first DLE is the last byte, the
        // cut of 10 becomes 9. This needs at least 2 bytes, which SendFrame checks before it
        // calls.
        cut = std::clamp<std::size_t>(cut, 1, wire.size() - 1);
        bursts.emplace_back(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
        bursts.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end());
        return bursts;
    }
    // The last burst takes what is left: 10 bytes in bursts of 4 go out as 4, 4 and 2.
    for (std::size_t at = 0; at < wire.size(); at += burstBytes) {
        const std::size_t end = std::min(wire.size(), at + burstBytes);
        bursts.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                            wire.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return bursts;
}

}  // namespace

CDeviceSimulator::CDeviceSimulator(CDeviceConfig config)
    : Configuration(std::move(config)),
      NoiseToDevice(Configuration.NoiseBitErrorRate, Configuration.NoiseSeed),
      NoiseToHost(Configuration.NoiseBitErrorRate, Configuration.NoiseSeed + 1) {
    // The application's frames are due at StepNow, which OnFrame and TakeStep set before they call
    // into it. The callback runs while the worker holds Lock, and so SendFrame does not take it.
    Application = std::make_unique<CFpgaApplication>(
        Configuration, [this](FrameBytes payload) { SendFrame(payload, StepNow); });
    std::string error;
    if (!Configuration.InitialFlashRecords.empty() &&
        !Flash.Preload(Configuration.InitialFlashRecords, &error)) {
        // A constructor has no result to return, so the failure is kept here and StartThread
        // refuses to run because of it.
        ErrorText = "initial flash: " + error;
    }
}

CDeviceSimulator::~CDeviceSimulator() {
    Stop();
}

// ---- lifetime ---------------------------------------------------------------------------------

bool CDeviceSimulator::StartOnPty() {
    // The thread stays joinable after Run has returned, as it does after an unplug, so a new start
    // is refused until Stop has joined it.
    if (Worker.joinable()) {
        return false;
    }
    std::string error;
    if (!Line.OpenPty(&error)) {
        std::lock_guard lock(Lock);
        ErrorText = error;
        return false;
    }
    // Needs the open pty, whose device number names the socket, and must come before the thread
    // that polls the channel. A failure here does not stop the start; there is then no side
    // channel.
    OpenAdapterChannel();
    return StartThread();
}

bool CDeviceSimulator::StartOnPort(const std::string& path, unsigned baud) {
    if (Worker.joinable()) {
        return false;
    }
    std::string error;
    if (!Line.OpenPort(path, baud, &error)) {
        std::lock_guard lock(Lock);
        ErrorText = error;
        return false;
    }
    return StartThread();
}

bool CDeviceSimulator::StartThread() {
    if (!LastError().empty()) {
        Line.Close();  // the initial flash could not be loaded
        return false;
    }
    // Non-blocking, because WaitAndRead reads the pipe until it is empty and would hang on the
    // last read otherwise.
    if (pipe2(WakePipe, O_NONBLOCK | O_CLOEXEC) != 0) {
        Line.Close();
        std::lock_guard lock(Lock);
        ErrorText = "cannot create the wake pipe";
        return false;
    }
    {
        std::lock_guard lock(Lock);
        HostDevicePath = Line.HostPath();
        Running = true;
        LineUnplugged = false;
        UnplugRequested = false;
        if (Configuration.AdapterLatencyMs > 0) {
            Adapter = std::make_unique<CUsbAdapter>(milliseconds(Configuration.AdapterLatencyMs),
                                                    SimClock::now());
            Adapter->SetLowLatency(Configuration.AdapterLowLatencyAtStart);
        }
    }
    // Cleared before the thread exists: left over from an earlier Stop, it would end Run before
    // its first turn.
    StopRequested = false;
    Worker = std::thread([this] { Run(); });
    return true;
}

// The order matters: flag, wake byte, join, and then the descriptors. The worker uses them without
// Lock, so closing one earlier could leave it polling a number that has been closed or given to
// something else. A repeated call, such as the destructor's, finds no thread to join and the
// descriptors at -1. It must not be called from the worker, and so not from a trace sink, since a
// thread cannot join itself.
void CDeviceSimulator::Stop() {
    if (Worker.joinable()) {
        StopRequested = true;
        const char wake = 1;
        (void)!write(WakePipe[1], &wake, 1);
        Worker.join();
    }
    Line.Close();
    for (int* fd : {&WakePipe[0], &WakePipe[1], &AdapterChannel}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    {
        std::lock_guard lock(Lock);
        Running = false;
    }
    NotifyChange();
}

// ---- accessors --------------------------------------------------------------------------------

std::string CDeviceSimulator::SlavePath() const {
    std::lock_guard lock(Lock);
    return HostDevicePath;
}

std::string CDeviceSimulator::LastError() const {
    std::lock_guard lock(Lock);
    return ErrorText;
}

// Running stays set after an unplug until Stop is called, hence the second flag.
bool CDeviceSimulator::IsRunning() const {
    std::lock_guard lock(Lock);
    return Running && !LineUnplugged;
}

bool CDeviceSimulator::Unplugged() const {
    std::lock_guard lock(Lock);
    return LineUnplugged;
}

// The sink is called on the worker with Lock held, so a slow sink makes the device late and holds
// up the accessors.
void CDeviceSimulator::SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(Lock);
    FrameTrace = std::move(sink);
}

CDeviceConfig CDeviceSimulator::Config() const {
    std::lock_guard lock(Lock);
    return Configuration;
}

// The change runs under Lock, so the worker sees it whole, between two steps. The adapter's
// latency and its two flags are read when the simulator starts; changing them while it runs has no
// effect on the adapter in use.
void CDeviceSimulator::ModifyConfig(const std::function<void(CDeviceConfig&)>& change) {
    std::lock_guard lock(Lock);
    change(Configuration);
}

void CDeviceSimulator::ResetToBootloader() {
    std::lock_guard lock(Lock);
    BackToBootloader();
}

// The caller holds Lock. Flash contents, counters, frame records and bytes still queued are kept;
// a partly collected frame is dropped, since the two modes frame their data differently. The new
// application object starts without the old one's status, so FpgaStatus no longer shows how the
// earlier transfer ended. Clearing ResetAt keeps a reset by hand from being followed by the
// scheduled one.
void CDeviceSimulator::BackToBootloader() {
    ResetAt.reset();
    Mode = EDeviceMode::Bootloader;
    BootloaderDecoder.Reset();
    RawCollector.Discard();
    Application = std::make_unique<CFpgaApplication>(
        Configuration, [this](FrameBytes payload) { SendFrame(payload, StepNow); });
}

// Returns a copy, so the caller can walk it while the worker appends. Frames with a wrong CRC,
// silenced frames and discarded parts of answers are in it too.
std::vector<CReceivedFrame> CDeviceSimulator::ReceivedFrames() const {
    std::lock_guard lock(Lock);
    return Received;
}

std::vector<CSentFrame> CDeviceSimulator::SentFrames() const {
    std::lock_guard lock(Lock);
    return Sent;
}

std::vector<std::uint8_t> CDeviceSimulator::FlashBytes(std::uint32_t address,
                                                       std::uint32_t length) const {
    std::lock_guard lock(Lock);
    return Flash.Read(address, length);
}

std::optional<CFlashSpan> CDeviceSimulator::ProgrammedSpan() const {
    std::lock_guard lock(Lock);
    return Flash.ProgrammedSpan();
}

bool CDeviceSimulator::ApplicationRunning() const {
    std::lock_guard lock(Lock);
    return Mode == EDeviceMode::Application;
}

CFpgaStatus CDeviceSimulator::FpgaStatus() const {
    std::lock_guard lock(Lock);
    return Application->Status();
}

CAdapterStatus CDeviceSimulator::AdapterStatus() const {
    std::lock_guard lock(Lock);
    CAdapterStatus status;
    if (Adapter) {
        status.Present = true;
        status.LowLatency = Adapter->IsLowLatency();
        status.TimerPeriod = Adapter->TimerPeriod();
    }
    status.Requests = AdapterRequests;
    return status;
}

// The flash and the noise generators keep their own counts; they are merged here under one lock,
// so the figures belong to the same moment.
CDeviceCounters CDeviceSimulator::Counters() const {
    std::lock_guard lock(Lock);
    CDeviceCounters counters = Counts;
    counters.IgnoredFlashBytes = Flash.IgnoredDataBytes();
    counters.NoiseBitsToDevice = NoiseToDevice.FlippedBits();
    counters.NoiseBitsToHost = NoiseToHost.FlippedBits();
    return counters;
}

// ---- waiting ----------------------------------------------------------------------------------

void CDeviceSimulator::NotifyChange() {
    {
        // Raised under the lock, so that a waiter between its check of ChangeSeq and its sleep
        // cannot miss the notification.
        std::lock_guard lock(ChangeLock);
        ++ChangeSeq;
    }
    Changed.notify_all();
}

// Notes ChangeSeq before it tests the condition. If the worker raises it from 7 to 8 during the
// test, the wait returns at once and the condition is tried again, so no change is lost. The
// condition runs without ChangeLock because it may take Lock itself. After a timeout it is tested
// one last time.
bool CDeviceSimulator::WaitUntil(const std::function<bool()>& condition,
                                 milliseconds timeout) const {
    const auto deadline = SimClock::now() + timeout;
    std::unique_lock lock(ChangeLock);
    for (;;) {
        const std::uint64_t seen = ChangeSeq;
        lock.unlock();
        if (condition()) {
            return true;
        }
        lock.lock();
        if (!Changed.wait_until(lock, deadline, [&] { return ChangeSeq != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

// Counts the frames on record, not those since the call: to wait for one more, pass the present
// number plus one.
bool CDeviceSimulator::WaitForReceivedFrames(std::size_t count, milliseconds timeout) const {
    return WaitUntil(
        [&] {
            std::lock_guard lock(Lock);
            return Received.size() >= count;
        },
        timeout);
}

bool CDeviceSimulator::WaitForApplication(milliseconds timeout) const {
    return WaitUntil([&] { return ApplicationRunning(); }, timeout);
}

bool CDeviceSimulator::WaitForFpgaEnd(milliseconds timeout) const {
    return WaitUntil(
        [&] {
            std::lock_guard lock(Lock);
            const EFpgaPhase phase = Application->Status().Phase;
            return phase == EFpgaPhase::Complete || phase == EFpgaPhase::Error;
        },
        timeout);
}

// ---- the device's thread ----------------------------------------------------------------------

void CDeviceSimulator::Run() {
    // Hardware answers on time: no timer slack added to the device's wakes, and where the system
    // allows it (root, CAP_SYS_NICE) a real-time priority, so that a busy machine's other threads
    // do not make the device late. The thread sleeps between its short steps; where refused, it
    // runs as any thread.
    prctl(PR_SET_TIMERSLACK, 1UL);
    sched_param realtime{};
    realtime.sched_priority = 1;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realtime);
    while (!StopRequested) {
        CStep step = TakeStep(SimClock::now());
        // The writes gathered in this step are dropped with the line. The thread ends here, but
        // Stop must still join it.
        if (step.Unplug) {
            MarkLineGone();
            return;
        }
        WriteOut(step.Writes);
        if (!WaitAndRead(step)) {
            MarkLineGone();
            return;
        }
        NotifyChange();
    }
}

CDeviceSimulator::CStep CDeviceSimulator::TakeStep(SimClock::time_point now) {
    std::lock_guard lock(Lock);
    CStep step;
    // Done before the input, so that bytes taken in this step already go to the bootloader's
    // decoder.
    if (ResetAt && now >= *ResetAt) {
        Trace("--", {}, " reset: back to the bootloader");
        BackToBootloader();
    }
    // Input comes before Tick: an answer that has arrived by now counts before the application's
    // timeout is looked at, which could otherwise ask again for data already here.
    ProcessInput(now);
    StepNow = now;
    if (Application->Tick(now)) {
        // The request went out again: whatever part of an answer sat collected is stale.
        const FrameBytes stale = RawCollector.Discard();
        if (!stale.empty()) {
            Received.push_back({now, EDeviceMode::Application, stale, {}, false});
            ++Counts.CrcErrors;
        }
    }
    if (Adapter) {
        // The adapter has already settled when these bytes go on, so they carry no gap of their
        // own.
        std::vector<std::uint8_t> released = Adapter->TakeReleased(now);
        if (!released.empty()) {
            step.Writes.push_back({now, SimClock::duration::zero(), std::move(released)});
        }
    }
    // A write that must keep a gap goes out first in its step, once the previous one is that old.
    while (!Outbox.empty() && WriteTime(Outbox.front()) <= now &&
           (step.Writes.empty() || Outbox.front().Gap == SimClock::duration::zero())) {
        // LastWriteAt moves on in WriteOut, after this step, so a gap cannot yet be measured from
        // a write gathered here. With two bursts 30 ms apart, the first goes out now and the
        // second waits for a later step.
        step.Writes.push_back(std::move(Outbox.front()));
        Outbox.pop_front();
    }
    step.WakeAt = now + kIdleWake;
    if (const auto next = NextWake()) {
        step.WakeAt = std::min(step.WakeAt, *next);
    }
    step.Unplug = UnplugRequested;
    // Stays true after Lock is released, since the worker alone adds to Input and takes from it.
    step.Pending = Input.size();
    return step;
}

void CDeviceSimulator::WriteOut(const std::vector<COutgoingWrite>& writes) {
    if (writes.empty()) {
        return;
    }
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    for (const COutgoingWrite& write : writes) {
        // What the line does not take is counted as dropped and not offered again.
        const std::size_t n = Line.Write(write.Data.data(), write.Data.size());
        sent += n;
        dropped += write.Data.size() - n;
    }
    if (!Adapter) {
        // Read after the writing, so gaps run from when the bytes really went out. The worker
        // alone uses this field, so it needs no Lock.
        LastWriteAt =
            SimClock::now();  // with an adapter, the line's times are kept as it takes them
    }
    std::lock_guard lock(Lock);
    Counts.BytesSent += sent;
    Counts.BytesDropped += dropped;
}

// Returns false just when reading the line fails, which ends the thread. A timeout, a wake byte or
// an adapter request returns true, and Run goes on to its next turn.
bool CDeviceSimulator::WaitAndRead(const CStep& step) {
    const bool room = step.Pending < kLineBacklog;
    // With a full backlog the line is not even looked at (poll skips a negative descriptor).
    pollfd fds[3] = {
        {WakePipe[0], POLLIN, 0}, {room ? Line.Fd() : -1, POLLIN, 0}, {AdapterChannel, POLLIN, 0}};
    // To the nanosecond: a wake rounded up to the next millisecond would add to every answer.
    const timespec timeout =
        ToTimespec(std::max(step.WakeAt - SimClock::now(), SimClock::duration::zero()));
    // The result is not needed: after a timeout or a signal no revents bit is set, and the turn
    // ends as an idle one.
    ppoll(fds, 3, &timeout, nullptr);
    if (fds[0].revents & POLLIN) {
        char drain[64];
        // Emptied completely, or a byte left behind would end each later sleep at once.
        while (read(WakePipe[0], drain, sizeof drain) > 0) {
        }
    }
    if (fds[2].revents & POLLIN) {
        ServeAdapterRequest();
    }
    // Hang-up and error also lead to the read, whose result decides whether the line is gone.
    if (!room || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        return true;
    }
    std::uint8_t buffer[kLineBacklog];
    // Keeps Input within kLineBacklog: with 4000 bytes pending, at most 96 are read.
    const long n = Line.Read(buffer, kLineBacklog - step.Pending);
    if (n < 0) {
        return false;
    }
    const SimClock::time_point handedOver = SimClock::now();
    std::lock_guard lock(Lock);
    NoiseToDevice.Apply(buffer, static_cast<std::size_t>(n));
    for (long i = 0; i < n; ++i) {
        // Input and InputArrival run in step: the same index means the same byte, so they must be
        // filled and emptied together.
        Input.push_back(buffer[i]);
        InputArrival.push_back(InboundLine.Arrival(Configuration.LineBaud, handedOver));
    }
    Counts.BytesReceived += static_cast<std::uint64_t>(n);
    return true;
}

void CDeviceSimulator::MarkLineGone() {
    Line.Close();
    {
        std::lock_guard lock(Lock);
        LineUnplugged = true;
    }
    NotifyChange();
}

// Gives the earliest moment at which something is due; the caller holds Lock. Work that waits for
// a time has to be considered here, or it would be noticed as late as kIdleWake allows. The result
// may lie in the past, which WaitAndRead turns into no sleep.
std::optional<SimClock::time_point> CDeviceSimulator::NextWake() const {
    std::optional<SimClock::time_point> next;
    auto consider = [&](SimClock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!Outbox.empty()) {
        // The front is enough, because Enqueue does not let a due time fall behind the one before
        // it.
        consider(WriteTime(Outbox.front()));
    }
    if (Adapter) {
        if (const auto release = Adapter->NextRelease()) {
            consider(*release);
        }
    }
    if (const auto end = NextFrameEnd()) {
        // Nothing happens before a frame is complete: the bytes before its last one can wait.
        consider(std::max(BusyUntil, InputArrival[*end]));
    }
    if (Input.size() >= kLineBacklog) {
        // A full backlog: read on once half of it has crossed, so the line never stands still.
        consider(std::max(BusyUntil, InputArrival[Input.size() - kLineBacklog / 2]));
    }
    if (const auto deadline = Application->NextDeadline()) {
        consider(*deadline);
    }
    if (ResetAt) {
        consider(*ResetAt);
    }
    return next;
}

// Returns the index in Input of the byte that completes the next frame, or nothing while the frame
// is still partial. It stops at the first one because handling that frame may change Mode, and
// with it the decoder for the bytes behind it.
std::optional<std::size_t> CDeviceSimulator::NextFrameEnd() const {
    if (Input.empty()) {
        return std::nullopt;
    }
    // A dry run on copies of the decoders, from where the device stands.
    CBootloaderFrameDecoder bootloader = BootloaderDecoder;
    CRawFrameCollector raw = RawCollector;
    for (std::size_t i = 0; i < Input.size(); ++i) {
        const bool complete = Mode == EDeviceMode::Bootloader
                                  ? bootloader.Feed(Input[i]).has_value()
                                  : raw.Feed(Input[i]).has_value();
        if (complete) {
            return i;
        }
    }
    return std::nullopt;
}

void CDeviceSimulator::ProcessInput(SimClock::time_point now) {
    // A byte is the device's once the line has carried it. A busy device (erasing, programming,
    // answering late) leaves the bytes in its receive buffer.
    while (!Input.empty() && now >= InputArrival.front() && now >= BusyUntil && !UnplugRequested) {
        const std::uint8_t byte = Input.front();
        Input.pop_front();
        InputArrival.pop_front();
        // Chosen anew for each byte: a RUN_APPLICATION frame switches Mode in the middle of the
        // queue, and the bytes after it belong to the other decoder.
        std::optional<CDecodedFrame> frame = Mode == EDeviceMode::Bootloader
                                                 ? BootloaderDecoder.Feed(byte)
                                                 : RawCollector.Feed(byte);
        if (frame) {
            OnFrame(std::move(*frame), now);
        }
    }
}

void CDeviceSimulator::OnFrame(CDecodedFrame frame, SimClock::time_point now) {
    Trace("<--", frame.Wire, frame.CrcValid ? "" : " (CRC error)");
    Received.push_back({now, Mode, frame.Wire, frame.Payload, frame.CrcValid});
    // The frame that reaches the limit is recorded but not handled: with a limit of 3, the third
    // gets no answer. The comparison is >= because the limit can be lowered below the present
    // count while the device runs.
    if (Configuration.UnplugAfterFrames > 0 && Received.size() >= Configuration.UnplugAfterFrames) {
        UnplugRequested = true;
        return;
    }
    // A damaged frame gets no answer at all, so the host learns of it by its own timeout.
    if (!frame.CrcValid) {
        ++Counts.CrcErrors;
        return;
    }
    StepNow = now;
    if (Mode == EDeviceMode::Bootloader) {
        HandleBootloaderFrame(frame.Payload, now);
    } else {
        Application->OnFrame(frame.Payload, now);
    }
}

void CDeviceSimulator::HandleBootloaderFrame(const FrameBytes& payload, SimClock::time_point now) {
    const std::uint8_t command = payload[0];
    // Counted before the silence test, so ignored frames use up the allowance: with a count of 2
    // for a command, its first two frames are ignored and the third is handled.
    const unsigned seen = ++FramesOfCommand[command];
    const unsigned seenOfAny = ++BootloaderFrames;
    auto silenced = [&](std::uint8_t key, unsigned count) {
        const auto silent = Configuration.SilentFirst.find(key);
        return silent != Configuration.SilentFirst.end() && count <= silent->second;
    };
    if (silenced(command, seen) || silenced(kAnyCommand, seenOfAny)) {
        ++Counts.SilencedFrames;
        return;
    }
    switch (command) {
        case kReadBootInfo:
            Answer({kReadBootInfo, Configuration.VersionMajor, Configuration.VersionMinor}, now, 0);
            break;
        case kEraseFlash:
            // The model is erased at once. The delay lies in the answer, and BusyUntil holds back
            // later commands until then.
            Flash.Erase();
            Answer({kEraseFlash}, now, Configuration.EraseDelayMs);
            break;
        case kProgramFlash: {
            std::string error;
            if (!Flash.ProgramRecords(payload.data() + 1, payload.size() - 1, &error)) {
                ++Counts.BadProgramFrames;
                Counts.LastProgramError = error;
                // Without an answer the host sees a faulty block as a timeout.
                if (!Configuration.AnswerBadRecords) {
                    break;
                }
            }
            Answer({kProgramFlash}, now, Configuration.ProgramDelayMs);
            break;
        }
        case kReadCrc: {
            constexpr std::size_t kReadCrcLength = 11;  // command, start, length, host's CRC
            // 1 + 4 + 4 + 2 bytes: the start address is read at offset 1 and the length at 5. The
            // host's CRC at offset 9 is not compared here.
            const std::optional<std::uint16_t> crc =
                payload.size() >= kReadCrcLength
                    ? Flash.Crc(ReadU32(payload, 1), ReadU32(payload, 5))
                    : std::nullopt;
            if (!crc) {
                ++Counts.BadReadCrcRequests;
                break;
            }
            // Sent low byte first: 0x1234 goes out as 34 12.
            const std::uint16_t answered = *crc ^ Configuration.ReadCrcXor;
            Answer({kReadCrc, static_cast<std::uint8_t>(answered & 0xFF),
                    static_cast<std::uint8_t>(answered >> 8)},
                   now, 0);
            break;
        }
        case kRunApplication:
            // The command itself has no answer; what the host sees next comes from the
            // application.
            StartApplication(now);
            break;
        default:
            ++Counts.UnknownCommands;
            break;
    }
}

void CDeviceSimulator::StartApplication(SimClock::time_point now) {
    // Set before Application->Start, since SendFrame picks the framing by Mode.
    Mode = EDeviceMode::Application;
    BootloaderDecoder.Reset();
    RawCollector.Discard();
    Application->Start(now);
    if (Configuration.ResetAfterMs > 0) {
        ResetAt = now + milliseconds(Configuration.ResetAfterMs);
    }
}

void CDeviceSimulator::Answer(const FrameBytes& payload, SimClock::time_point now,
                              unsigned workMs) {
    // Timed from when the command was done (an erase of the whole model takes a moment itself).
    const SimClock::time_point done = std::max(now, SimClock::now());
    const SimClock::time_point due = SendFrame(payload, done + milliseconds(workMs));
    // Busy until the first burst of the answer is due, with a late fault's delay included. Bytes
    // that arrive meanwhile wait in Input.
    BusyUntil = std::max(BusyUntil, due);
}

// Must be asked before SendFrame raises the counters: Times 2 then matches the counts 0 and 1, the
// first two frames. A command not sent so far has no entry and counts as 0.
bool CDeviceSimulator::FaultApplies(const CFrameFault& fault, std::uint8_t command) const {
    if (fault.Times == 0) {
        return false;
    }
    if (fault.Command == kAnyCommand) {
        return SentTotal < fault.Times;
    }
    if (fault.Command != command) {
        return false;
    }
    const auto it = SentOfCommand.find(command);
    return (it == SentOfCommand.end() ? 0u : it->second) < fault.Times;
}

SimClock::time_point CDeviceSimulator::SendFrame(const FrameBytes& payload,
                                                 SimClock::time_point due) {
    const std::uint8_t command = payload[0];
    const bool late = FaultApplies(Configuration.LateAnswer, command);
    const bool duplicate = FaultApplies(Configuration.DuplicateAnswer, command);
    const bool corrupt = FaultApplies(Configuration.CorruptAnswerCrc, command);
    const bool split = FaultApplies(Configuration.SplitAnswer, command);
    const bool garbage = FaultApplies(Configuration.GarbageBeforeAnswer, command);
    ++SentOfCommand[command];
    ++SentTotal;

    if (late) {
        due += milliseconds(Configuration.LateAnswer.DelayMs);
    }
    std::uint16_t crc = PayloadCrc(payload);
    if (corrupt) {
        // Flipping the 16 bits gives a value that cannot equal the right one: 0x1234 becomes
        // 0xEDCB.
        crc ^= 0xFFFF;
    }
    const FrameBytes frame = Mode == EDeviceMode::Bootloader ? EncodeBootloaderFrame(payload, crc)
                                                             : EncodeRawFrame(payload, crc);
    FrameBytes wire;
    if (garbage) {
        wire = Configuration.GarbageBeforeAnswer.Bytes;
    }
    const std::size_t frameStart = wire.size();
    wire.insert(wire.end(), frame.begin(), frame.end());

    const std::vector<FrameBytes> bursts =
        split && wire.size() >= 2
            ? SplitIntoBursts(wire, frameStart, Configuration.SplitAnswer.BurstBytes)
            : std::vector<FrameBytes>{wire};
    const milliseconds splitGap(split ? Configuration.SplitAnswer.GapMs : 0);
    const milliseconds copyGap(Configuration.DuplicateAnswer.GapMs);
    const unsigned copies = duplicate ? 2 : 1;
    SimClock::time_point at = due;
    std::optional<SimClock::time_point> firstDue;
    for (unsigned copy = 0; copy < copies; ++copy) {
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            // Traced without a line speed, for a doubled answer in two bursts with gaps of 30 and
            // 50 ms: the bursts are due at T, T+30, T+80 and T+110.
            const SimClock::duration gap = i > 0 ? splitGap : copy > 0 ? copyGap : milliseconds(0);
            at += gap;
            const SimClock::time_point through = Enqueue(bursts[i], at, gap);
            if (!firstDue) {
                firstDue = through;
            }
            // On a slow line a burst is through later than planned, and the next gap has to run
            // from there.
            at = std::max(at, through);
        }
    }
    Trace("-->", wire, copies > 1 ? " (twice)" : "");
    // One record even for two copies. It holds the wire as built: Enqueue applies the line noise
    // to its own copy of the bytes.
    Sent.push_back({*firstDue, Mode, payload, wire, copies});
    return *firstDue;
}

SimClock::time_point CDeviceSimulator::Enqueue(FrameBytes bytes, SimClock::time_point due,
                                               SimClock::duration gap) {
    // Keeps the order of sending: a frame made after a delayed one cannot overtake it.
    due = std::max(due, LastDue);
    NoiseToHost.Apply(bytes.data(), bytes.size());
    if (Configuration.LineBaud > 0) {
        // The bytes are on the host's side once the line has carried the last of them.
        due = std::max(due, TxLineFreeAt) + LineTime(bytes.size(), Configuration.LineBaud);
        // The next burst starts crossing after this one. At 9600 baud, 960 bytes a second, 96
        // bytes take 100 ms.
        TxLineFreeAt = due;
    }
    LastDue = due;
    if (Adapter) {
        // The adapter takes the bytes as the line delivers them and decides when they go on.
        const SimClock::time_point last =
            gap > SimClock::duration::zero() ? std::max(due, LastWriteAt + gap) : due;
        Adapter->Accept(bytes, last, Configuration.LineBaud);
        LastWriteAt = last;
        return due;
    }
    Outbox.push_back({due, gap, std::move(bytes)});
    return due;
}

// A gap runs from the real write, not the planned one. If a burst due at 100 ms went out at 104,
// the next, due at 130 with a gap of 30, goes at 134.
SimClock::time_point CDeviceSimulator::WriteTime(const COutgoingWrite& write) const {
    return write.Gap > SimClock::duration::zero() ? std::max(write.Due, LastWriteAt + write.Gap)
                                                  : write.Due;
}

void CDeviceSimulator::OpenAdapterChannel() {
    if (Configuration.AdapterLatencyMs == 0 || !Configuration.AdapterTakesLowLatency) {
        return;
    }
    struct stat tty {};
    // The shim gets the same device number from its own descriptor with fstat, and that is how
    // both sides arrive at one socket name.
    if (stat(Line.HostPath().c_str(), &tty) != 0) {
        return;
    }
    const std::string name = AdapterSocketName(tty.st_rdev);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name.begin(), name.end(), address.sun_path);
    const int channel = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (channel < 0) {
        return;
    }
    // The length covers just the name: in an abstract address every byte within the length counts,
    // so trailing zeros would make a different name from the one the shim connects to.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(channel, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(channel, 4) != 0) {
        close(channel);
        return;
    }
    AdapterChannel = channel;
}

void CDeviceSimulator::ServeAdapterRequest() {
    // The accepted socket blocks, so that the timeout below applies to recv. This runs on the
    // worker, and a silent host therefore holds the device up for that long.
    const int connection = accept4(AdapterChannel, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return;
    }
    const timeval timeout{0, kAdapterRequestTimeoutMs * 1000};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t request[2] = {};
    const ssize_t length = recv(connection, request, sizeof request, 0);
    std::uint8_t answer = 0;
    bool answered = false;
    {
        std::lock_guard lock(Lock);
        // A request of another form or length is closed without an answer, which the shim reports
        // to the host as EIO.
        if (Adapter && length == 1 && request[0] == kAdapterGetFlags) {
            answer = Adapter->IsLowLatency() ? kAdapterLowLatencyBit : 0;
            answered = true;
        } else if (Adapter && length == 2 && request[0] == kAdapterSetFlags) {
            const bool lowLatency = (request[1] & kAdapterLowLatencyBit) != 0;
            Adapter->SetLowLatency(lowLatency);
            AdapterRequests.push_back({SimClock::now(), lowLatency});
            answer = kAdapterDone;
            answered = true;
        }
    }
    if (answered) {
        (void)!send(connection, &answer, 1, MSG_NOSIGNAL);
    }
    close(connection);
    NotifyChange();
}

// The caller holds Lock, which guards FrameTrace and Mode. The bytes are turned into text just
// when a sink is set, as in "[devsim] app --> 01 02".
void CDeviceSimulator::Trace(const char* direction, const FrameBytes& bytes, const char* note) {
    if (FrameTrace) {
        const char* mode = Mode == EDeviceMode::Bootloader ? "boot" : "app";
        FrameTrace(std::string("[devsim] ") + mode + " " + direction + Hex(bytes) + note + "\n");
    }
}
