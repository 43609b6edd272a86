// Win32 backend: a COM port opened without sharing through CreateFileA, for overlapped I/O. A read
// takes what the driver holds at once; the worker's wait is on the port's own receive event
// (WaitCommEvent) and the wake event together, so an answer ends it the moment it arrives. Writes
// give up after 500 ms plus 1 ms per byte (the comm time-outs).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "base/log.h"
#include "serial/serial_link.h"
#include "serial/windows_open_error.h"

namespace {

// How often a wait looks at the input queue when the port has no usable receive event (a driver
// without WaitCommEvent, or one that has failed): well inside the worker's 20 ms turn.
constexpr DWORD kInputCheckMs = 1;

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

// Bytes the driver holds for reading; 0 also when the port has failed (the system's error code
// in failure, when asked for).
DWORD QueuedBytes(HANDLE port, DWORD* failure = nullptr) {
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(port, &errors, &status)) {
        return status.cbInQue;
    }
    if (failure != nullptr) {
        *failure = GetLastError();
    }
    return 0;
}

// One read or write on the overlapped handle, with an event of its own.
struct COverlappedIo {
    OVERLAPPED Io{};
    COverlappedIo() { Io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr); }
    ~COverlappedIo() {
        if (Io.hEvent != nullptr) {
            CloseHandle(Io.hEvent);
        }
    }
    COverlappedIo(const COverlappedIo&) = delete;
    COverlappedIo& operator=(const COverlappedIo&) = delete;

    // Runs the call that started the operation to its end; false when it failed.
    bool Finish(HANDLE port, BOOL started, DWORD& count) {
        if (started) {
            return GetOverlappedResult(port, &Io, &count, FALSE) != 0;
        }
        return GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(port, &Io, &count, TRUE);
    }
};

// Looks at the input queue every kInputCheckMs until bytes are there or the deadline: for a port
// without a usable receive event. True when bytes came.
bool PollForBytes(HANDLE port, Clock::time_point deadline) {
    for (;;) {
        if (port != nullptr && QueuedBytes(port) > 0) {
            return true;
        }
        const DWORD left = MillisecondsUntil(deadline);
        if (left == 0) {
            return false;
        }
        Sleep(port != nullptr ? std::min(left, kInputCheckMs) : left);
    }
}

// "COM12" as a user types it names a device the file system only finds as "\\.\COM12" (from
// COM10 on); the full form works for every number, so a bare COM name always gets it.
std::string DevicePath(const std::string& name) {
    const bool bareComName =
        name.size() > 3 && _strnicmp(name.c_str(), "COM", 3) == 0 &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    return bareComName ? "\\\\.\\" + name : name;
}

// No flow control either way, no error or NUL handling: every byte passes as it came.
void MakeRawBinaryLine(DCB& settings) {
    settings.fBinary = TRUE;
    settings.fOutxCtsFlow = FALSE;
    settings.fOutxDsrFlow = FALSE;
    if (settings.fDtrControl == DTR_CONTROL_HANDSHAKE) {
        settings.fDtrControl = DTR_CONTROL_ENABLE;  // DTR's level itself is left as it was
    }
    settings.fDsrSensitivity = FALSE;
    settings.fTXContinueOnXoff = TRUE;
    settings.fOutX = FALSE;
    settings.fInX = FALSE;
    settings.fErrorChar = FALSE;
    settings.fNull = FALSE;
    settings.fAbortOnError = FALSE;
}

}  // namespace

// The wake event, and the port's receive-event wait that outlives one WaitForInput: an overlapped
// WaitCommEvent stays pending until a byte arrives or the port is closed.
struct CSerialLink::Waker {
    HANDLE Event = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset: one Wake, one wait
    HANDLE PortEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED PortWait{};
    DWORD PortEventMask = 0;
    bool PortWaitPending = false;  // worker thread only (and Close, with no worker running)
    bool PortEventsUsable = false;

    Waker() = default;
    ~Waker() {
        for (HANDLE h : {Event, PortEvent}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
    }
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;

    // Has a receive-event wait pending on the port. False when the port refuses one.
    bool ArmPortWait(HANDLE port) {
        if (PortWaitPending) {
            return true;
        }
        if (!PortEventsUsable || PortEvent == nullptr) {
            return false;
        }
        ResetEvent(PortEvent);
        PortWait = OVERLAPPED{};
        PortWait.hEvent = PortEvent;
        PortEventMask = 0;
        if (WaitCommEvent(port, &PortEventMask, &PortWait)) {
            SetEvent(PortEvent);  // done at once: the wait below sees it like any other
        } else if (GetLastError() != ERROR_IO_PENDING) {
            return false;
        }
        PortWaitPending = true;
        return true;
    }

    // Collects the finished receive-event wait. False when it failed (the port is gone).
    bool TakePortEvent(HANDLE port) {
        DWORD ignored = 0;
        PortWaitPending = false;
        return GetOverlappedResult(port, &PortWait, &ignored, FALSE) != 0;
    }

    // Waits until the port has bytes, a Wake (when wakeable), or the deadline. True when it ended
    // early.
    bool WaitForBytes(HANDLE port, bool wakeable, Clock::time_point deadline) {
        HANDLE wakeEvent = wakeable ? Event : nullptr;
        bool watchEvents = port != nullptr;
        int portEvents = 0;
        for (;;) {
            if (watchEvents && !ArmPortWait(port)) {
                watchEvents = false;  // no receive event: the input queue is looked at instead
            }
            // Also what came before the receive-event wait was armed.
            if (port != nullptr && QueuedBytes(port) > 0) {
                return true;
            }
            const DWORD left = MillisecondsUntil(deadline);
            if (left == 0) {
                return false;
            }
            HANDLE handles[2];
            DWORD count = 0;
            if (wakeEvent != nullptr) {
                handles[count++] = wakeEvent;
            }
            if (watchEvents) {
                handles[count++] = PortEvent;
            }
            // Without the port's event an open port's queue is looked at every kInputCheckMs.
            const DWORD step =
                port != nullptr && !watchEvents ? std::min(left, kInputCheckMs) : left;
            if (count == 0) {
                Sleep(step);
                continue;
            }
            const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, step);
            if (ready == WAIT_TIMEOUT) {
                continue;
            }
            if (ready == WAIT_FAILED) {
                Sleep(left);  // never spin the worker's loop
                return false;
            }
            if (wakeEvent != nullptr && ready == WAIT_OBJECT_0) {
                return true;
            }
            // The port's receive event. It failed (a removed device), or it told of bytes that
            // were read already: a port that keeps signalling without bytes is no longer
            // watched in this wait, so the loop never spins on it.
            if (!TakePortEvent(port) || ++portEvents > 2) {
                watchEvents = false;
            }
        }
    }

    // Ends a pending receive-event wait before the port closes.
    void CancelPortWait(HANDLE port) {
        if (PortWaitPending) {
            SetCommMask(port, 0);  // completes the pending WaitCommEvent
            DWORD ignored = 0;
            GetOverlappedResult(port, &PortWait, &ignored, TRUE);
            PortWaitPending = false;
        }
    }
};

CSerialLink::Waker* CSerialLink::CreateWaker() {
    return new (std::nothrow) Waker;
}

void CSerialLink::DestroyWaker(Waker* waker) {
    delete waker;
}

CPortOpenError CSerialLink::OpenDevice(const std::string& path, std::uint32_t rate,
                                       HANDLE& opened) {
    // Share mode 0: no other program can hold the port while we do. Overlapped, so the worker can
    // wait on the port's receive event and its wake event at once.
    HANDLE port = CreateFileA(DevicePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return OpenFailure(kUnableToOpen, "open " + path, SystemReason(error),
                           WindowsOpenErrorWords(error));
    }

    // Time-outs first, then the line settings. A read returns at once with what the driver holds
    // (the waiting is done on the port's events); a write gives up after 500 ms + 1 ms per byte.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 1;
    timeouts.WriteTotalTimeoutConstant = 500;
    if (!SetCommTimeouts(port, &timeouts)) {
        const std::string reason = SystemReason(GetLastError());
        Log("[SerialLink] time-outs of %s: %s\n", path.c_str(), reason.c_str());
    }

    // The port's current settings, made a raw binary line: the frame, the speed, RTS off, and no
    // flow control, parity check, NUL stripping, character replacement or abort on error, which a
    // previous user of the port may have left on (XON/XOFF would swallow bytes 0x11 and 0x13 of a
    // frame).
    DCB settings{};
    settings.DCBlength = sizeof settings;
    if (!GetCommState(port, &settings)) {
        // Without the port's current settings there is nothing sound to change and apply.
        const std::string reason = SystemReason(GetLastError());
        CloseHandle(port);
        return OpenFailure(kErrorSetting, "set up " + path, reason);
    }
    settings.BaudRate = rate;
    settings.ByteSize = 8;
    settings.Parity = NOPARITY;
    settings.StopBits = ONESTOPBIT;
    settings.fParity = FALSE;
    settings.fRtsControl = RTS_CONTROL_DISABLE;
    MakeRawBinaryLine(settings);
    if (!SetCommState(port, &settings)) {
        const std::string reason = SystemReason(GetLastError());
        CloseHandle(port);
        return OpenFailure(kErrorSetting, "set up " + path, reason);
    }
    if (WakeSource != nullptr) {
        WakeSource->PortEventsUsable = SetCommMask(port, EV_RXCHAR) != 0;
        if (!WakeSource->PortEventsUsable) {
            const std::string reason = SystemReason(GetLastError());
            Log("[SerialLink] receive events of %s: %s; its input is looked at every %u ms\n",
                path.c_str(), reason.c_str(), static_cast<unsigned>(kInputCheckMs));
        }
    }
    opened = port;
    return {};
}

void CSerialLink::LowerLatency(HANDLE /*port*/, const std::string& path) {
    // Windows has no low-latency request: an FTDI adapter's timer is the driver's registry
    // setting, taken when the port is opened.
    Latency = CAdapterLatency{};
    Latency.TimerMs = ReadAdapterTimer(path);
    const std::string timer = Latency.TimerMs
                                  ? std::to_string(*Latency.TimerMs) + " ms (FTDI driver setting)"
                                  : std::string("unknown");
    Log("[SerialLink] %s: adapter latency timer %s\n", path.c_str(), timer.c_str());
}

void CSerialLink::RestoreLatency(HANDLE /*port*/) {}

void CSerialLink::Close() {
    CloseNetwork();
    HANDLE port = PortHandle.exchange(nullptr);
    if (port != nullptr) {
        RestoreLatency(port);
        if (WakeSource != nullptr) {
            WakeSource->CancelPortWait(port);
        }
        CloseHandle(port);
    }
}

bool CSerialLink::IsOpen() const {
    return PortHandle.load() != nullptr || Network != nullptr;
}

std::uint16_t CSerialLink::ReadWithin(std::uint8_t* buffer, std::uint32_t maxCount, int windowMs) {
    LastReadCount = 0;
    if (Network != nullptr) {
        return ReadNetwork(buffer, maxCount, windowMs);
    }
    HANDLE port = PortHandle.load();
    if (port == nullptr || buffer == nullptr || maxCount == 0) {
        return 0;
    }
    DWORD failure = ERROR_SUCCESS;
    DWORD queued = QueuedBytes(port, &failure);
    if (failure != ERROR_SUCCESS) {
        NoteFailure(SystemReason(failure));  // an adapter unplugged, a driver that gave up
        return 0;
    }
    if (queued == 0 && windowMs > 0) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(windowMs);
        if (WakeSource != nullptr) {
            WakeSource->WaitForBytes(port, false, deadline);
        } else {
            PollForBytes(port, deadline);
        }
        queued = QueuedBytes(port);
    }
    if (queued == 0) {
        return 0;
    }
    COverlappedIo io;
    if (io.Io.hEvent == nullptr) {
        return 0;
    }
    const DWORD wanted = std::min<DWORD>({queued, maxCount, 0xFFFF});
    DWORD got = 0;
    if (!io.Finish(port, ReadFile(port, buffer, wanted, &got, &io.Io), got)) {
        NoteFailure(SystemReason(GetLastError()));
        got = 0;
    }
    LastReadCount = got;
    return static_cast<std::uint16_t>(got);
}

bool CSerialLink::Write(const std::uint8_t* buffer, std::uint32_t count) {
    if (Network != nullptr) {
        return WriteNetwork(buffer, count);
    }
    HANDLE port = PortHandle.load();
    if (port == nullptr || buffer == nullptr || count == 0) {
        return false;
    }
    COverlappedIo io;
    DWORD written = 0;
    const bool finished =
        io.Io.hEvent != nullptr &&
        io.Finish(port, WriteFile(port, buffer, count, &written, &io.Io), written);
    if (io.Io.hEvent != nullptr && !finished) {
        NoteFailure(SystemReason(GetLastError()));  // a time-out is a short count, not this
    }
    if (!finished || written != count) {
        // The write time-out (500 ms + 1 ms per byte) ran out or the port failed.
        Log("[SerialLink] write stopped after %u of %u bytes\n", static_cast<unsigned>(written),
            static_cast<unsigned>(count));
        return false;
    }
    return true;
}

bool CSerialLink::WaitForInput(int timeoutMs) {
    if (Network != nullptr) {
        bool woken = false;  // the wake event resets itself
        return WaitForNetworkInput(timeoutMs, WakeSource != nullptr ? WakeSource->Event : nullptr,
                                   woken);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    HANDLE port = PortHandle.load();
    if (WakeSource == nullptr) {
        return PollForBytes(port, deadline);
    }
    return WakeSource->WaitForBytes(port, true, deadline);
}

void CSerialLink::Wake() {
    if (WakeSource != nullptr && WakeSource->Event != nullptr) {
        SetEvent(WakeSource->Event);
    }
}
