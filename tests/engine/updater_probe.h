// Test access to the engine record: the fields and internal steps the tests set up and inspect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/updater.h"

struct CUpdaterProbe {
    explicit CUpdaterProbe(CUpdater& engine) : E(engine) {}

    std::vector<std::uint8_t> TxPacket() const {
        return {E.TxPacket.begin(), E.TxPacket.begin() + E.TxPacketLen};
    }
    std::vector<std::uint8_t> TxPayload(std::size_t length) const {
        return {E.TxData.begin(), E.TxData.begin() + static_cast<std::ptrdiff_t>(length)};
    }
    std::uint16_t TxPacketLen() const { return E.TxPacketLen; }
    std::uint16_t TxRetries() const { return E.TxRetries.load(); }
    std::uint16_t TxTimeoutMs() const { return E.TxTimeoutMs.load(); }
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
    std::uint32_t Index_algo() const { return E.Index_algo; }
    std::uint32_t Ndreq_algo() const { return E.Ndreq_algo; }
    std::uint32_t Index_data() const { return E.Index_data; }
    std::uint32_t Ndreq_data() const { return E.Ndreq_data; }
    char StreamType() const { return E.StreamType; }
    std::uint8_t CrcVerified() const { return E.CrcVerified; }
    std::uint8_t ExitRequested() const { return E.ExitRequested.load(); }
    std::uint8_t FailedCommand() const { return E.FailedCommand.load(); }
    // Takes and releases the frame lock within the time; false when it stayed held.
    bool TryTxLockFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            if (E.TxLock.try_lock()) {
                E.TxLock.unlock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }

    void SetTxTimeoutMs(std::uint16_t value) { E.TxTimeoutMs = value; }
    void SetNotifier(CNotifier* notifier) { E.NotifyWindow = notifier; }
    void ClearTxRetries() { E.TxRetries = 0; }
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
        std::copy(payload.begin(), payload.end(), E.TxData.begin());
        E.TxPacketLen = 0;
        return E.EncodeFrame(static_cast<std::uint32_t>(payload.size()));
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
