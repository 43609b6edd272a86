// Win32 backend: a COM port opened without sharing through CreateFileA; the platform's own comm
// time-outs give the 5 ms read window and the write limit of 500 ms plus 1 ms per byte.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "base/log.h"
#include "serial/port_table.h"
#include "serial/serial_link.h"

namespace {

// How often a wait looks at the port's input queue: Win32 has no poll() on a comm handle short of
// overlapped I/O, and a couple of milliseconds is well inside the worker's 20 ms turn.
constexpr DWORD kInputCheckMs = 2;

using Clock = std::chrono::steady_clock;

std::string SystemReason(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string reason =
        length != 0 ? std::string(text, length) : "system error " + std::to_string(error);
    if (text != nullptr) {
        LocalFree(text);
    }
    // The system's texts end in ".\r\n": keep the reason to one line.
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

}  // namespace

// An auto-reset event: one Wake ends one wait, whether it comes before or during it.
struct CSerialLink::Waker {
    HANDLE Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);

    Waker() = default;
    ~Waker() {
        if (Event != nullptr) {
            CloseHandle(Event);
        }
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
};

CSerialLink::Waker* CSerialLink::CreateWaker() {
    return new (std::nothrow) Waker;
}

void CSerialLink::DestroyWaker(Waker* waker) {
    delete waker;
}

void CSerialLink::Open(int portIndex, int baudIndex) {
    Close();
    OpenError.clear();
    if (!AcceptSelection(portIndex, baudIndex)) {
        return;
    }
    const std::string& path = PortNames[portIndex];
    const std::uint32_t rate = BaudRates[baudIndex];

    // Share mode 0: no other program can hold the port while we do.
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        ReportOpenFailure(kUnableToOpen, "open " + path, SystemReason(GetLastError()));
        return;
    }

    // Time-outs first, then the line settings.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 0;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 5;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 500;
    if (!SetCommTimeouts(port, &timeouts)) {
        const std::string reason = SystemReason(GetLastError());
        Log("[SerialLink] time-outs of %s: %s\n", path.c_str(), reason.c_str());
    }

    // Only the frame, the speed and RTS change; every other member stays as the port reports it.
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port, &settings)) {
        // Without the port's current settings there is nothing sound to change and apply.
        const std::string reason = SystemReason(GetLastError());
        CloseHandle(port);
        ReportOpenFailure(kErrorSetting, "set up " + path, reason);
        return;
    }
    settings.BaudRate = rate;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fParity = FALSE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    if (!SetCommState(port, &settings)) {
        const std::string reason = SystemReason(GetLastError());
        CloseHandle(port);
        ReportOpenFailure(kErrorSetting, "set up " + path, reason);
        return;
    }
    PortHandle.store(port);
    Log("[SerialLink] opened %s at %u bit/s\n", path.c_str(), static_cast<unsigned>(rate));
}

void CSerialLink::Close() {
    HANDLE port = PortHandle.exchange(nullptr);
    if (port != nullptr) {
        CloseHandle(port);
    }
}

bool CSerialLink::IsOpen() const {
    return PortHandle.load() != nullptr;
}

std::uint16_t CSerialLink::Read(std::uint8_t* buffer, std::uint32_t maxCount) {
    LastReadCount = 0;
    HANDLE port = PortHandle.load();
    if (port == nullptr || buffer == nullptr || maxCount == 0) {
        return 0;
    }
    DWORD got = 0;
    if (!ReadFile(port, buffer, std::min<std::uint32_t>(maxCount, 0xFFFF), &got, nullptr)) {
        got = 0;
    }
    LastReadCount = got;
    return static_cast<std::uint16_t>(got);
}

bool CSerialLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
    HANDLE port = PortHandle.load();
    if (port == nullptr || buffer == nullptr || count == 0) {
        return false;
    }
    DWORD written = 0;
    if (!WriteFile(port, buffer, count, &written, nullptr) || written != count) {
        // The write time-out (500 ms + 1 ms per byte) ran out or the port failed.
        Log("[SerialLink] write stopped after %u of %u bytes\n", static_cast<unsigned>(written),
            static_cast<unsigned>(count));
        return false;
    }
    return true;
}

bool CSerialLink::WaitForInput(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    HANDLE wakeEvent = WakeSource != nullptr ? WakeSource->Event : nullptr;
    for (;;) {
        HANDLE port = PortHandle.load();
        if (port != nullptr) {
            DWORD errors = 0;
            COMSTAT status{};
            if (ClearCommError(port, &errors, &status) && status.cbInQue > 0) {
                return true;
            }
        }
        const DWORD left = MillisecondsUntil(deadline);
        // A closed link has only the wake and the clock to wait for.
        const DWORD step = port != nullptr ? std::min(left, kInputCheckMs) : left;
        if (wakeEvent != nullptr) {
            if (WaitForSingleObject(wakeEvent, step) == WAIT_OBJECT_0) {
                return true;
            }
        } else {
            Sleep(step);
        }
        if (left == 0) {
            return false;
        }
    }
}

void CSerialLink::Wake() {
    if (WakeSource != nullptr && WakeSource->Event != nullptr) {
        SetEvent(WakeSource->Event);
    }
}
