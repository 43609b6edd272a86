#include "sim/device_simulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include "sim/crc16_bitwise.h"

namespace varnel::sim {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kIdleWake{50};
// Bytes read off the pty that may still be crossing the line: the host driver's transmit buffer.
// With that much under way the simulator stops reading, and the host's writes wait in the pty.
constexpr std::size_t kLineBacklog = 4096;

timespec ToTimespec(SimClock::duration left) {
    const auto ns = std::chrono::ceil<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

std::uint32_t ReadU32(const Bytes& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | (static_cast<std::uint32_t>(p[at + 1]) << 8) |
           (static_cast<std::uint32_t>(p[at + 2]) << 16) |
           (static_cast<std::uint32_t>(p[at + 3]) << 24);
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char piece[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(piece, sizeof piece, " %02X", b);
        text += piece;
    }
    return text;
}

// Splits an answer into the bursts the split fault asks for.
std::vector<Bytes> SplitIntoBursts(const Bytes& wire, std::size_t from, unsigned burstBytes) {
    std::vector<Bytes> bursts;
    if (burstBytes == 0) {
        auto dle = std::find(wire.begin() + static_cast<std::ptrdiff_t>(from), wire.end(), kDle);
        std::size_t cut = dle != wire.end() ? static_cast<std::size_t>(dle - wire.begin()) + 1
                                            : from + (wire.size() - from) / 2;
        cut = std::clamp<std::size_t>(cut, 1, wire.size() - 1);
        bursts.emplace_back(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(cut));
        bursts.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(cut), wire.end());
        return bursts;
    }
    for (std::size_t at = 0; at < wire.size(); at += burstBytes) {
        const std::size_t end = std::min(wire.size(), at + burstBytes);
        bursts.emplace_back(wire.begin() + static_cast<std::ptrdiff_t>(at),
                            wire.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return bursts;
}

}  // namespace

CDeviceSimulator::CDeviceSimulator(CDeviceConfig config) : config_(std::move(config)) {
    app_ = std::make_unique<CFpgaApplication>(
        config_, [this](Bytes payload) { SendFrame(payload, stepNow_); });
}

CDeviceSimulator::~CDeviceSimulator() {
    Stop();
}

// ---- lifetime ---------------------------------------------------------------------------------

bool CDeviceSimulator::StartOnPty() {
    if (thread_.joinable()) {
        return false;
    }
    std::string error;
    if (!line_.OpenPty(&error)) {
        std::lock_guard lock(mutex_);
        lastError_ = error;
        return false;
    }
    return StartThread();
}

bool CDeviceSimulator::StartOnPort(const std::string& path, unsigned baud) {
    if (thread_.joinable()) {
        return false;
    }
    std::string error;
    if (!line_.OpenPort(path, baud, &error)) {
        std::lock_guard lock(mutex_);
        lastError_ = error;
        return false;
    }
    return StartThread();
}

bool CDeviceSimulator::StartThread() {
    if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) {
        line_.Close();
        std::lock_guard lock(mutex_);
        lastError_ = "cannot create the wake pipe";
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        hostPath_ = line_.HostPath();
        running_ = true;
        unplugged_ = false;
        unplugRequested_ = false;
    }
    stopRequested_ = false;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void CDeviceSimulator::Stop() {
    if (thread_.joinable()) {
        stopRequested_ = true;
        const char wake = 1;
        (void)!write(wakePipe_[1], &wake, 1);
        thread_.join();
    }
    line_.Close();
    for (int& fd : wakePipe_) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    {
        std::lock_guard lock(mutex_);
        running_ = false;
    }
    NotifyChange();
}

// ---- accessors --------------------------------------------------------------------------------

std::string CDeviceSimulator::SlavePath() const {
    std::lock_guard lock(mutex_);
    return hostPath_;
}

std::string CDeviceSimulator::LastError() const {
    std::lock_guard lock(mutex_);
    return lastError_;
}

bool CDeviceSimulator::IsRunning() const {
    std::lock_guard lock(mutex_);
    return running_ && !unplugged_;
}

bool CDeviceSimulator::Unplugged() const {
    std::lock_guard lock(mutex_);
    return unplugged_;
}

void CDeviceSimulator::SetTraceSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(mutex_);
    traceSink_ = std::move(sink);
}

CDeviceConfig CDeviceSimulator::Config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void CDeviceSimulator::ModifyConfig(const std::function<void(CDeviceConfig&)>& change) {
    std::lock_guard lock(mutex_);
    change(config_);
}

void CDeviceSimulator::ResetToBootloader() {
    std::lock_guard lock(mutex_);
    mode_ = EDeviceMode::Bootloader;
    bootloaderDecoder_.Reset();
    rawCollector_.Discard();
    app_ = std::make_unique<CFpgaApplication>(
        config_, [this](Bytes payload) { SendFrame(payload, stepNow_); });
}

std::vector<CReceivedFrame> CDeviceSimulator::ReceivedFrames() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<CSentFrame> CDeviceSimulator::SentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<std::uint8_t> CDeviceSimulator::FlashBytes(std::uint32_t address,
                                                       std::uint32_t length) const {
    std::lock_guard lock(mutex_);
    return flash_.Read(address, length);
}

std::optional<CFlashSpan> CDeviceSimulator::ProgrammedSpan() const {
    std::lock_guard lock(mutex_);
    return flash_.ProgrammedSpan();
}

bool CDeviceSimulator::ApplicationRunning() const {
    std::lock_guard lock(mutex_);
    return mode_ == EDeviceMode::Application;
}

CFpgaStatus CDeviceSimulator::FpgaStatus() const {
    std::lock_guard lock(mutex_);
    return app_->Status();
}

CDeviceCounters CDeviceSimulator::Counters() const {
    std::lock_guard lock(mutex_);
    CDeviceCounters counters = counters_;
    counters.IgnoredFlashBytes = flash_.IgnoredDataBytes();
    return counters;
}

// ---- waiting ----------------------------------------------------------------------------------

void CDeviceSimulator::NotifyChange() {
    {
        std::lock_guard lock(changeMutex_);
        ++changeSeq_;
    }
    changed_.notify_all();
}

bool CDeviceSimulator::WaitUntil(const std::function<bool()>& condition,
                                 milliseconds timeout) const {
    const auto deadline = SimClock::now() + timeout;
    std::unique_lock lock(changeMutex_);
    for (;;) {
        const std::uint64_t seen = changeSeq_;
        lock.unlock();
        if (condition()) {
            return true;
        }
        lock.lock();
        if (!changed_.wait_until(lock, deadline, [&] { return changeSeq_ != seen; })) {
            lock.unlock();
            return condition();
        }
    }
}

bool CDeviceSimulator::WaitForReceivedFrames(std::size_t count, milliseconds timeout) const {
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return received_.size() >= count;
        },
        timeout);
}

bool CDeviceSimulator::WaitForApplication(milliseconds timeout) const {
    return WaitUntil([&] { return ApplicationRunning(); }, timeout);
}

bool CDeviceSimulator::WaitForFpgaEnd(milliseconds timeout) const {
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            const EFpgaPhase phase = app_->Status().Phase;
            return phase == EFpgaPhase::Complete || phase == EFpgaPhase::Error;
        },
        timeout);
}

// ---- the device's thread ----------------------------------------------------------------------

void CDeviceSimulator::Run() {
    // Hardware answers on time: no timer slack added to the device's wakes.
    prctl(PR_SET_TIMERSLACK, 1UL);
    while (!stopRequested_) {
        CStep step = TakeStep(SimClock::now());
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
    std::lock_guard lock(mutex_);
    CStep step;
    ProcessInput(now);
    stepNow_ = now;
    if (app_->Tick(now)) {
        // The request went out again: whatever part of an answer sat collected is stale.
        const Bytes stale = rawCollector_.Discard();
        if (!stale.empty()) {
            received_.push_back({now, EDeviceMode::Application, stale, {}, false});
            ++counters_.CrcErrors;
        }
    }
    // A write that must keep a gap goes out first in its step, once the previous one is that old.
    while (!outbox_.empty() && WriteTime(outbox_.front()) <= now &&
           (step.Writes.empty() || outbox_.front().Gap == SimClock::duration::zero())) {
        step.Writes.push_back(std::move(outbox_.front()));
        outbox_.pop_front();
    }
    step.WakeAt = now + kIdleWake;
    if (const auto next = NextWake()) {
        step.WakeAt = std::min(step.WakeAt, *next);
    }
    step.Unplug = unplugRequested_;
    step.Pending = input_.size();
    return step;
}

void CDeviceSimulator::WriteOut(const std::vector<COutgoingWrite>& writes) {
    if (writes.empty()) {
        return;
    }
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    for (const COutgoingWrite& write : writes) {
        const std::size_t n = line_.Write(write.Data.data(), write.Data.size());
        sent += n;
        dropped += write.Data.size() - n;
    }
    lastWriteAt_ = SimClock::now();
    std::lock_guard lock(mutex_);
    counters_.BytesSent += sent;
    counters_.BytesDropped += dropped;
}

bool CDeviceSimulator::WaitAndRead(const CStep& step) {
    const bool room = step.Pending < kLineBacklog;
    pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {line_.Fd(), POLLIN, 0}};
    const nfds_t count = room ? 2 : 1;  // with a full backlog the line is not even looked at
    // To the nanosecond: a wake rounded up to the next millisecond would add to every answer.
    const timespec timeout =
        ToTimespec(std::max(step.WakeAt - SimClock::now(), SimClock::duration::zero()));
    ppoll(fds, count, &timeout, nullptr);
    if (fds[0].revents & POLLIN) {
        char drain[64];
        while (read(wakePipe_[0], drain, sizeof drain) > 0) {
        }
    }
    if (count < 2 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        return true;
    }
    std::uint8_t buffer[kLineBacklog];
    const long n = line_.Read(buffer, kLineBacklog - step.Pending);
    if (n < 0) {
        return false;
    }
    const SimClock::time_point handedOver = SimClock::now();
    std::lock_guard lock(mutex_);
    for (long i = 0; i < n; ++i) {
        input_.push_back(buffer[i]);
        inputArrival_.push_back(inboundLine_.Arrival(config_.LineBaud, handedOver));
    }
    counters_.BytesReceived += static_cast<std::uint64_t>(n);
    return true;
}

void CDeviceSimulator::MarkLineGone() {
    line_.Close();
    {
        std::lock_guard lock(mutex_);
        unplugged_ = true;
    }
    NotifyChange();
}

std::optional<SimClock::time_point> CDeviceSimulator::NextWake() const {
    std::optional<SimClock::time_point> next;
    auto consider = [&](SimClock::time_point t) { next = next ? std::min(*next, t) : t; };
    if (!outbox_.empty()) {
        consider(WriteTime(outbox_.front()));
    }
    if (const auto end = NextFrameEnd()) {
        // Nothing happens before a frame is complete: the bytes before its last one can wait.
        consider(std::max(busyUntil_, inputArrival_[*end]));
    }
    if (input_.size() >= kLineBacklog) {
        // A full backlog: read on once half of it has crossed, so the line never stands still.
        consider(std::max(busyUntil_, inputArrival_[input_.size() - kLineBacklog / 2]));
    }
    if (const auto deadline = app_->NextDeadline()) {
        consider(*deadline);
    }
    return next;
}

std::optional<std::size_t> CDeviceSimulator::NextFrameEnd() const {
    if (input_.empty()) {
        return std::nullopt;
    }
    // A dry run on copies of the decoders, from where the device stands.
    CBootloaderFrameDecoder bootloader = bootloaderDecoder_;
    CRawFrameCollector raw = rawCollector_;
    for (std::size_t i = 0; i < input_.size(); ++i) {
        const bool complete = mode_ == EDeviceMode::Bootloader
                                  ? bootloader.Feed(input_[i]).has_value()
                                  : raw.Feed(input_[i]).has_value();
        if (complete) {
            return i;
        }
    }
    return std::nullopt;
}

void CDeviceSimulator::ProcessInput(SimClock::time_point now) {
    // A byte is the device's once the line has carried it. A busy device (erasing, programming,
    // answering late) leaves the bytes in its receive buffer.
    while (!input_.empty() && now >= inputArrival_.front() && now >= busyUntil_ &&
           !unplugRequested_) {
        const std::uint8_t byte = input_.front();
        input_.pop_front();
        inputArrival_.pop_front();
        std::optional<CDecodedFrame> frame = mode_ == EDeviceMode::Bootloader
                                                 ? bootloaderDecoder_.Feed(byte)
                                                 : rawCollector_.Feed(byte);
        if (frame) {
            OnFrame(std::move(*frame), now);
        }
    }
}

void CDeviceSimulator::OnFrame(CDecodedFrame frame, SimClock::time_point now) {
    Trace("<--", frame.Wire, frame.CrcValid ? "" : " (CRC error)");
    received_.push_back({now, mode_, frame.Wire, frame.Payload, frame.CrcValid});
    if (config_.UnplugAfterFrames > 0 && received_.size() >= config_.UnplugAfterFrames) {
        unplugRequested_ = true;
        return;
    }
    if (!frame.CrcValid) {
        ++counters_.CrcErrors;
        return;
    }
    stepNow_ = now;
    if (mode_ == EDeviceMode::Bootloader) {
        HandleBootloaderFrame(frame.Payload, now);
    } else {
        app_->OnFrame(frame.Payload, now);
    }
}

void CDeviceSimulator::HandleBootloaderFrame(const Bytes& payload, SimClock::time_point now) {
    const std::uint8_t command = payload[0];
    const unsigned seen = ++framesOfCommand_[command];
    const auto silent = config_.SilentFirst.find(command);
    if (silent != config_.SilentFirst.end() && seen <= silent->second) {
        ++counters_.SilencedFrames;
        return;
    }
    switch (command) {
        case kReadBootInfo:
            Answer({kReadBootInfo, config_.VersionMajor, config_.VersionMinor}, now, 0);
            break;
        case kEraseFlash:
            flash_.Erase();
            Answer({kEraseFlash}, now, config_.EraseDelayMs);
            break;
        case kProgramFlash: {
            std::string error;
            if (!flash_.ProgramRecords(payload.data() + 1, payload.size() - 1, &error)) {
                ++counters_.BadProgramFrames;
                counters_.LastProgramError = error;
                if (!config_.AnswerBadRecords) {
                    break;
                }
            }
            Answer({kProgramFlash}, now, config_.ProgramDelayMs);
            break;
        }
        case kReadCrc: {
            constexpr std::size_t kReadCrcLength = 11;  // command, start, length, host's CRC
            const std::optional<std::uint16_t> crc =
                payload.size() >= kReadCrcLength
                    ? flash_.Crc(ReadU32(payload, 1), ReadU32(payload, 5))
                    : std::nullopt;
            if (!crc) {
                ++counters_.BadReadCrcRequests;
                break;
            }
            const std::uint16_t answered = *crc ^ config_.ReadCrcXor;
            Answer({kReadCrc, static_cast<std::uint8_t>(answered & 0xFF),
                    static_cast<std::uint8_t>(answered >> 8)},
                   now, 0);
            break;
        }
        case kRunApplication:
            StartApplication(now);
            break;
        default:
            ++counters_.UnknownCommands;
            break;
    }
}

void CDeviceSimulator::StartApplication(SimClock::time_point now) {
    mode_ = EDeviceMode::Application;
    bootloaderDecoder_.Reset();
    rawCollector_.Discard();
    app_->Start(now);
}

void CDeviceSimulator::Answer(const Bytes& payload, SimClock::time_point now, unsigned workMs) {
    // Timed from when the command was done (an erase of the whole model takes a moment itself).
    const SimClock::time_point done = std::max(now, SimClock::now());
    const SimClock::time_point due = SendFrame(payload, done + milliseconds(workMs));
    busyUntil_ = std::max(busyUntil_, due);
}

bool CDeviceSimulator::FaultApplies(const CFrameFault& fault, std::uint8_t command) const {
    if (fault.Times == 0) {
        return false;
    }
    if (fault.Command == kAnyCommand) {
        return sentTotal_ < fault.Times;
    }
    if (fault.Command != command) {
        return false;
    }
    const auto it = sentOfCommand_.find(command);
    return (it == sentOfCommand_.end() ? 0u : it->second) < fault.Times;
}

SimClock::time_point CDeviceSimulator::SendFrame(const Bytes& payload, SimClock::time_point due) {
    const std::uint8_t command = payload[0];
    const bool late = FaultApplies(config_.LateAnswer, command);
    const bool duplicate = FaultApplies(config_.DuplicateAnswer, command);
    const bool corrupt = FaultApplies(config_.CorruptAnswerCrc, command);
    const bool split = FaultApplies(config_.SplitAnswer, command);
    const bool garbage = FaultApplies(config_.GarbageBeforeAnswer, command);
    ++sentOfCommand_[command];
    ++sentTotal_;

    if (late) {
        due += milliseconds(config_.LateAnswer.DelayMs);
    }
    std::uint16_t crc = PayloadCrc(payload);
    if (corrupt) {
        crc ^= 0xFFFF;
    }
    const Bytes frame = mode_ == EDeviceMode::Bootloader ? EncodeBootloaderFrame(payload, crc)
                                                         : EncodeRawFrame(payload, crc);
    Bytes wire;
    if (garbage) {
        wire = config_.GarbageBeforeAnswer.Bytes;
    }
    const std::size_t frameStart = wire.size();
    wire.insert(wire.end(), frame.begin(), frame.end());

    const std::vector<Bytes> bursts =
        split && wire.size() >= 2
            ? SplitIntoBursts(wire, frameStart, config_.SplitAnswer.BurstBytes)
            : std::vector<Bytes>{wire};
    const milliseconds splitGap(split ? config_.SplitAnswer.GapMs : 0);
    const milliseconds copyGap(config_.DuplicateAnswer.GapMs);
    const unsigned copies = duplicate ? 2 : 1;
    SimClock::time_point at = due;
    std::optional<SimClock::time_point> firstDue;
    for (unsigned copy = 0; copy < copies; ++copy) {
        for (std::size_t i = 0; i < bursts.size(); ++i) {
            const SimClock::duration gap = i > 0 ? splitGap : copy > 0 ? copyGap : milliseconds(0);
            at += gap;
            Enqueue(bursts[i], at, gap);
            if (!firstDue) {
                firstDue = outbox_.back().Due;
            }
            at = std::max(at, outbox_.back().Due);
        }
    }
    Trace("-->", wire, copies > 1 ? " (twice)" : "");
    sent_.push_back({*firstDue, mode_, payload, wire, copies});
    return *firstDue;
}

void CDeviceSimulator::Enqueue(Bytes bytes, SimClock::time_point due, SimClock::duration gap) {
    due = std::max(due, lastDue_);
    if (config_.LineBaud > 0) {
        // The bytes are on the host's side once the line has carried the last of them.
        due = std::max(due, txLineFreeAt_) + LineTime(bytes.size(), config_.LineBaud);
        txLineFreeAt_ = due;
    }
    lastDue_ = due;
    outbox_.push_back({due, gap, std::move(bytes)});
}

SimClock::time_point CDeviceSimulator::WriteTime(const COutgoingWrite& write) const {
    return write.Gap > SimClock::duration::zero() ? std::max(write.Due, lastWriteAt_ + write.Gap)
                                                  : write.Due;
}

void CDeviceSimulator::Trace(const char* direction, const Bytes& bytes, const char* note) {
    if (traceSink_) {
        const char* mode = mode_ == EDeviceMode::Bootloader ? "boot" : "app";
        traceSink_(std::string("[devsim] ") + mode + " " + direction + Hex(bytes) + note + "\n");
    }
}

}  // namespace varnel::sim
