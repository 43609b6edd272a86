// The one serial port: opened by its device path at a baud rate, configured raw 8N1 with RTS off,
// read with a 5 ms window, written whole. A failed open comes back as a value (CPortOpenError);
// showing it is the front end's business.
// Open, Close and IsOpen run on the user-interface thread; Read, Write and the wait on the worker.
// A port on a serial server ("rfc2217://HOST:PORT", "socket://HOST:PORT") opens by its URL and
// is used the same way (serial/network_port.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ports/adapter_latency.h"
#include "serial/port_open_error.h"

class CNetworkPort;

class CSerialLink {
  public:
    static constexpr int kBaudCount = 7;
    static constexpr int kReadWindowMs = 5;  // Read waits this long for a first byte
    // The two set-up failures, as the user reads them.
    static constexpr const char* kUnableToOpen = "Unable to open COM port";
    static constexpr const char* kErrorSetting = "Error setting the COM port!";

#ifdef _WIN32
    using NativeHandle = void*;
    static constexpr NativeHandle kNoPort = nullptr;
#else
    using NativeHandle = int;
    static constexpr NativeHandle kNoPort = -1;
#endif

    CSerialLink();
    ~CSerialLink();
    CSerialLink(const CSerialLink&) = delete;
    CSerialLink& operator=(const CSerialLink&) = delete;

    // Closes any open port first, then opens path at baudRate. On failure the link stays closed
    // and the error says why ("Unable to open COM port" or "Error setting the COM port!" with
    // the system's reason, which also goes to the trace). Where the platform has it (Linux), the
    // driver is asked for low latency; a port that refuses is opened all the same. The request
    // and the adapter's latency timer go to the trace in one line.
    CPortOpenError Open(const std::string& path, std::uint32_t baudRate);
    // Gives the port back with the flags it had (the low-latency flag cleared if Open set it).
    void Close();
    bool IsOpen() const;
    // The path and rate of the port the last successful Open opened.
    const std::string& GetOpenPath() const {
        return OpenPath;
    }
    std::uint32_t GetOpenRate() const {
        return OpenRate;
    }
    // What the last successful Open found of the adapter's latency.
    const CAdapterLatency& GetAdapterLatency() const {
        return Latency;
    }
    // A port on a serial server: one round trip to it, measured at open. None for a local port.
    std::optional<double> GetRoundTripMs() const;

    // What has arrived within 5 ms (or as soon as bytes are there), at most maxCount bytes.
    // 0 on a closed link or a failed read.
    std::uint16_t Read(std::uint8_t* buffer, std::uint32_t maxCount);
    // What has already arrived, at most maxCount bytes, without waiting. Worker thread only.
    std::uint16_t ReadPending(std::uint8_t* buffer, std::uint32_t maxCount);
    // Writes the whole buffer, giving up after 500 + count ms. True when every byte was written;
    // false on a closed link, a failed port or the time-out.
    bool Write(const std::uint8_t* buffer, std::uint32_t count);

    // Blocks until the port has bytes to read, Wake is called, or timeoutMs passes. Returns true
    // when it ended early (bytes or a wake). A port that has hung up or failed, or that reports
    // input it does not deliver, is not watched for the rest of the wait. On a closed link it
    // just waits for a wake or the time-out. Worker thread only.
    bool WaitForInput(int timeoutMs);
    // Ends a WaitForInput in progress (or the next one) early. Any thread.
    void Wake();

    // Why the open port stopped working, in a few words ("hung up", "Input/output error"): the
    // device or its adapter went away, or a read, write or wait failed. "" while it works; the
    // first failure is kept until the port is opened again. Set on the worker, read on any thread.
    std::string PortFailure() const;
    bool HasFailed() const {
        return Failed.load();
    }

  private:
    // Read's body: waits up to windowMs for the first byte.
    std::uint16_t ReadWithin(std::uint8_t* buffer, std::uint32_t maxCount, int windowMs);
    // Traces "what: reason" (and the user's words after it) and returns it as the error the user
    // reads as userMessage. userWords, where given, say the reason better than the system does:
    // they become the error's reason, the system's words stay in its detail.
    static CPortOpenError OpenFailure(const char* userMessage, const std::string& what,
                                      const std::string& reason, const std::string& userWords = {});
    // The backend's part of Open: opens path exclusively and sets it up at rate (raw 8N1, RTS
    // off). The handle in port, or why not (traced).
    CPortOpenError OpenDevice(const std::string& path, std::uint32_t rate, NativeHandle& port);
    // Keeps the first failure of the open port (PortFailure) and traces it.
    void NoteFailure(const std::string& reason);
    void ClearFailure();
    // After a successful open: the platform's low-latency request, the adapter's timer, the
    // trace line that tells both.
    void LowerLatency(NativeHandle port, const std::string& path);
    void RestoreLatency(NativeHandle port);
    // The same operations on a port on a serial server (serial_link_network.cpp); the backends
    // hand over to them while Network is set. A failure of the connection is the port's failure.
    CPortOpenError OpenNetwork(const std::string& url, std::uint32_t baudRate);
    void CloseNetwork();
    std::uint16_t ReadNetwork(std::uint8_t* buffer, std::uint32_t maxCount, int windowMs);
    bool WriteNetwork(const std::uint8_t* buffer, std::uint32_t count);
    // wake: the backend's wake channel (a pipe's read end, an event). True when the wait ended
    // early; woken tells that the wake channel rang, for the backend to drain.
    bool WaitForNetworkInput(int timeoutMs, NativeHandle wake, bool& woken);

    std::atomic<NativeHandle> PortHandle;
    std::uint32_t LastReadCount = 0;

    std::atomic<bool> Failed{false};
    mutable std::mutex FailureLock;  // guards FailureReason
    std::string FailureReason;
    std::string OpenPath;
    std::uint32_t OpenRate = 0;
    CAdapterLatency Latency;
    bool LowLatencySetByUs = false;  // Close clears the flag again
    struct Waker;
    // The backend's wake-up channel; nullptr when it cannot be made (waits then only time out).
    static Waker* CreateWaker();
    static void DestroyWaker(Waker* waker);
    Waker* WakeSource = nullptr;  // platform wake-up channel for WaitForInput
    // The open port on a serial server; nullptr for a device. Set and reset by Open and Close.
    std::unique_ptr<CNetworkPort> Network;
};
