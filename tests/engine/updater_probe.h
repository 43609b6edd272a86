// Test access to the engine record: the fields and internal steps the tests set up and inspect.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine/updater.h"

struct CUpdaterProbe {
    explicit CUpdaterProbe(CUpdater& engine) : E(engine) {}

    // The frame's work, read under its lock.
    template <typename TRead>
    auto ReadFrame(TRead&& read) const {
        return E.Frame.Change(
            [&](CFrameWork& work) { return read(static_cast<const CFrameWork&>(work)); });
    }
    std::vector<std::uint8_t> TxPacket() const {
        return ReadFrame([](const CFrameWork& w) {
            return std::vector<std::uint8_t>(w.TxPacket.begin(),
                                             w.TxPacket.begin() + w.TxPacketLen);
        });
    }
    std::vector<std::uint8_t> TxPayload(std::size_t length) const {
        return ReadFrame([length](const CFrameWork& w) {
            return std::vector<std::uint8_t>(
                w.TxData.begin(), w.TxData.begin() + static_cast<std::ptrdiff_t>(length));
        });
    }
    std::uint16_t TxPacketLen() const {
        return ReadFrame([](const CFrameWork& w) { return w.TxPacketLen; });
    }
    std::uint16_t TxRetries() const { return E.Frame.TransmissionsLeft(); }
    std::uint16_t TxTimeoutMs() const {
        return ReadFrame([](const CFrameWork& w) { return w.TxTimeoutMs; });
    }
    std::int32_t TxState() const { return E.TxState; }
    std::uint8_t NoResponseFromDevice() const { return E.NoResponseFromDevice; }
    std::vector<std::uint8_t> RxData(std::size_t length) const {
        return {E.RxData.begin(), E.RxData.begin() + static_cast<std::ptrdiff_t>(length)};
    }
    std::uint16_t RxDataLen() const { return E.RxDataLen; }
    std::uint16_t RxDataLen_FPGA() const { return E.RxDataLen_FPGA; }
    std::uint8_t RxFrameValid() const { return E.RxFrameValid; }
    std::uint16_t RxFrameLength() const { return E.RxFrameLength; }
    void ClearRxFrameValid() { E.RxFrameValid = 0; }
    // The receive side as a new worker starts it.
    void ResetReceive() {
        E.RxFrameValid = 0;
        E.RxDataLen = 0;
        E.RxDataLen_FPGA = 0;
        E.EscapePending = 0;
    }
    std::uint8_t EscapePending() const { return E.EscapePending; }
    CDataRequest Request() const {
        return ReadFrame([](const CFrameWork& w) { return w.Request; });
    }
    std::uint8_t CrcVerified() const { return E.CrcVerified; }
    std::uint8_t ExitRequested() const { return E.ExitRequested.load(); }
    std::uint8_t FailedCommand() const { return E.Frame.UnansweredCommand(); }
    // Takes and releases the frame's lock within the time; false when it stayed held.
    bool TryTxLockFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (E.Frame.Lock.try_lock()) {
                E.Frame.Lock.unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // The engine's files, which tests load and change behind the engine's back.
    CImageFiles& Files() { return E.Files; }

    // Queues a command with transmissions and a time-out of the test's own instead of its row's:
    // the link task sends and waits as it is told.
    bool Queue(std::uint8_t command, std::uint16_t transmissions, std::uint16_t timeoutMs) {
        return E.Queue(command, EStepFrame::First, {transmissions, timeoutMs});
    }
    void SetTxTimeoutMs(std::uint16_t value) {
        E.Frame.Change([value](CFrameWork& w) { w.TxTimeoutMs = value; });
    }
    void SetNotifier(CNotifier* notifier) { E.NotifyWindow = notifier; }
    void ClearTxRetries() { E.Frame.Withdraw(); }
    // The report the worker makes when the retries of the last frame ran out.
    void ReportNoResponse() { E.HandleNoResponse(); }

    // Runs the bootloader-mode or FPGA-mode decoder on one burst.
    void BuildRxFrame(const std::vector<std::uint8_t>& burst) {
        E.BuildRxFrame(burst.data(), static_cast<std::uint32_t>(burst.size()));
    }
    void BuildRxFrame_FPGA(const std::vector<std::uint8_t>& burst) {
        E.BuildRxFrame_FPGA(burst.data(), static_cast<std::uint32_t>(burst.size()));
    }
    // Puts a decoded payload in RxData as the decoder would (CRC appended) and dispatches it.
    void Deliver(const std::vector<std::uint8_t>& payload);
    // Encodes a payload placed in TxData in the current protocol mode.
    bool Encode(const std::vector<std::uint8_t>& payload) {
        return E.Frame.Change([&](CFrameWork& w) {
            std::copy(payload.begin(), payload.end(), w.TxData.begin());
            w.TxPacketLen = 0;
            return E.EncodeFrame(w, static_cast<std::uint32_t>(payload.size()));
        });
    }

    CUpdater& E;
};

#include "base/crc16.h"

inline void CUpdaterProbe::Deliver(const std::vector<std::uint8_t>& payload) {
    std::copy(payload.begin(), payload.end(), E.RxData.begin());
    const std::uint16_t crc = Crc16(payload.data(), static_cast<std::uint32_t>(payload.size()));
    E.RxData[payload.size()] = static_cast<std::uint8_t>(crc & 0xFF);
    E.RxData[payload.size() + 1] = static_cast<std::uint8_t>(crc >> 8);
    E.RxFrameLength = static_cast<std::uint16_t>(payload.size() + 2);
    E.HandleResponse();
}
