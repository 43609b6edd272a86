/*
 * Opens the port, loads the firmware files and passes events and link hints to the front end.
 * SayLinkHint keeps the first hint in PendingHint until TakeHint collects it, and each OpenPort
 * rearms the pair. A file goes through Files first, and the MCU flag then follows the result of
 * the load. Post copies its bytes into a notification, so the worker can reuse its receive buffer
 * afterwards.
 */
#include "engine/updater.h"

#include <cstdio>

#include "base/log.h"

CUpdater::CUpdater(const CUpdaterSettings& settings)
    : FpgaEnabled(settings.FpgaEnabled), FixedTurnLoop(settings.FixedTurnLoop) {}

CUpdater::~CUpdater() {
    // The worker reads and writes Link, so it is stopped before the port is closed.
    StopWorker();
    if (Link.IsOpen()) {
        Link.Close();
    }
    // Files closes its open streams when it is destroyed.
}

namespace {

std::string Fixed(double value, int decimals) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// Milliseconds as people read them: 10.7, 0.02.
std::string Milliseconds(double ms) {
    return Fixed(ms, ms >= 1.0 ? 1 : 2) + " ms";
}

}  // namespace

CPortOpenError CUpdater::OpenPort(const std::string& path, std::uint32_t baudRate) {
    CPortOpenError error = Link.Open(path, baudRate);
    {
        // Done even when the open failed, so a hint about an earlier port can't be collected
        // afterwards.
        std::lock_guard<std::mutex> guard(HintLock);
        HintSaid = false;
        PendingHint.reset();
    }
    if (!Link.IsOpen()) {
        return error;
    }
    const CAdapterLatency& latency = Link.GetAdapterLatency();
    // An empty timer value, or one equal to the limit, gives no hint.
    if (latency.TimerMs && *latency.TimerMs > kSlowAdapterTimerMs) {
        CLinkHint hint;
        hint.Kind = ELinkHint::AdapterTimer;
        hint.TimerMs = latency.TimerMs;
        hint.Text = "the latency timer of the adapter on " + Link.GetOpenPath() + " is " +
                    std::to_string(*latency.TimerMs) +
                    " ms: each answer of the device may wait that long in the adapter, which can "
                    "make the update several times slower; " +
                    LatencyFixAdvice(Link.GetOpenPath(), latency);
        SayLinkHint(std::move(hint));
    }
    return error;
}

CLinkHint CUpdater::SlowAnswersHint(const CAnswerVerdict& slow) const {
    CLinkHint hint;
    hint.Kind = ELinkHint::SlowAnswers;
    hint.TimerMs = Link.GetAdapterLatency().TimerMs;
    hint.AnswerMs = slow.AnswerMs;
    hint.LineMs = slow.LineMs;
    // Rounds to the nearest whole percent: a share of 0.347 gives 34.7 + 0.5, cut to 35.
    const int percent = static_cast<int>(slow.SpeedShare * 100.0 + 0.5);
    hint.Text = std::string("the device's answers come ") + Milliseconds(slow.AnswerMs) +
                " after each " + (slow.Kind == EExchange::Programming ? "block" : "chunk") +
                ", where the line needs " + Milliseconds(slow.LineMs) + ": the " +
                (slow.Kind == EExchange::Programming ? "programming" : "FPGA data") +
                " runs at about " + std::to_string(percent) +
                " % of the line's speed. They keep to the ticks of a USB-serial adapter's latency "
                "timer: " +
                LatencyFixAdvice(Link.GetOpenPath(), Link.GetAdapterLatency());
    return hint;
}

void CUpdater::SayLinkHint(CLinkHint hint) {
    const auto kind = static_cast<std::uint32_t>(hint.Kind);
    {
        std::lock_guard<std::mutex> guard(HintLock);
        // The first hint wins: later ones are dropped even once TakeHint has emptied PendingHint,
        // as HintSaid stays set until the next OpenPort.
        if (HintSaid) {
            return;
        }
        HintSaid = true;
        Log("[SayLinkHint] %s: %s\n", LinkHintName(hint.Kind), hint.Text.c_str());
        PendingHint = std::move(hint);
    }
    // Posted after HintLock is released: a front end that calls TakeHint from the notification
    // would otherwise lock the same mutex twice. On other threads nothing is posted, and the hint
    // waits for TakeHint.
    if (OnWorkerThread()) {
        Post(EEngineEvent::LinkHint, kind);
    }
}

std::optional<CLinkHint> CUpdater::TakeHint() {
    std::lock_guard<std::mutex> guard(HintLock);
    std::optional<CLinkHint> hint = std::move(PendingHint);
    // Moving from an optional leaves it holding a moved-from value, so without this reset the next
    // call would return a hint again.
    PendingHint.reset();
    return hint;
}

void CUpdater::SetMcuFileLoaded(std::uint8_t value) {
    if (value == 0 || value == 1) {
        McuFileLoaded = value;
    }
}

void CUpdater::SetVmeFilesLoaded(std::uint8_t value) {
    if (value == 0 || value == 1) {
        VmeFilesLoaded = value;
    }
}

void CUpdater::SetProtocolMode(std::uint8_t mode) {
    // An unknown mode is ignored and the current one stays.
    if (mode == PROTOCOL_MODE_BOOTLOADER || mode == PROTOCOL_MODE_FPGA) {
        ProtocolMode = mode;
    }
}

CLoadResult CUpdater::LoadHexFile_FW(const std::optional<std::string>& path) {
    CLoadResult result;
    if (!path) {
        result.Fault = ELoadFault::NothingChosen;
        // Files is not touched: an image loaded before stays there, but the flag no longer reports
        // it.
        McuFileLoaded = 0;
        return result;
    }
    result = Files.LoadHexFile(*path);
    if (result.IsLoaded()) {
        // A file whose data all falls outside the flash image (blank lines, another memory)
        // would erase the device and then verify an empty span as a match: refuse it.
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        std::uint16_t crc = 0;
        Files.GetImageCrc(start, length, crc);
        if (length == 0) {
            Files.ForgetHexFile();
            result.Fault = ELoadFault::NoFlashData;
            Log("[LoadHexFile_FW] %s\n", result.Describe().c_str());
        }
    }
    if (result.IsLoaded()) {
        Log("[LoadHexFile_FW] file HEX ready\n");
    }
    // Set after the span check, which may have turned a file that parsed well into a NoFlashData
    // fault.
    McuFileLoaded = result.IsLoaded() ? 1 : 0;
    return result;
}

CLoadResult CUpdater::LoadHexFile_FPGA(char type, const std::optional<std::string>& path) {
    CLoadResult result;
    if (!path) {
        result.Fault = ELoadFault::NothingChosen;
        return result;
    }
    // VmeFilesLoaded is left alone whatever the result; it changes through SetVmeFilesLoaded.
    result = Files.LoadHexFile_vme(type, *path);
    if (result.IsLoaded()) {
        Log("[LoadHexFile_FPGA] file VME ready type [%c]\n", type);
    }
    return result;
}

void CUpdater::Post(EEngineEvent event, std::uint32_t code, const std::uint8_t* data,
                    std::uint8_t dataLength) {
    CEngineNotification notification;
    notification.Event = event;
    notification.Code = code;
    // Stops at the notification's capacity, and DataLength counts the bytes really copied. With
    // the default null data the length is 0, so nothing is read.
    for (std::uint8_t i = 0; i < dataLength && i < notification.Data.size(); ++i) {
        notification.Data[i] = data[i];
        notification.DataLength = static_cast<std::uint8_t>(i + 1);
    }
    // One load serves both the test and the call, so a change of NotifyWindow in between can't
    // make the pointer null. Without a notifier the event is dropped.
    if (CNotifier* notifier = NotifyWindow.load()) {
        notifier->PostNotification(notification);
    }
}
