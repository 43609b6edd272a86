#include "base/log.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <vector>

namespace {

std::mutex& TraceLock() {
    static std::mutex lock;
    return lock;
}

// Guarded by TraceLock().
CTraceSink* CurrentSink = nullptr;
bool StandardOutputClosed = false;

// Only its own thread reads or writes it.
thread_local CTraceSink* ThreadSink = nullptr;

void WriteLocked(const char* text, std::size_t length) {
    if (ThreadSink != nullptr) {
        ThreadSink->Write(text, length);
    } else if (CurrentSink != nullptr) {
        CurrentSink->Write(text, length);
    } else if (!StandardOutputClosed) {
        std::fwrite(text, 1, length, stdout);
        // A line at a time, into a file or a pipe too: the trace is read while the program runs
        // and must hold the last whole line after a crash. Windows' C runtime has no line
        // buffering of its own (_IOLBF buffers fully there).
        if (length != 0 && text[length - 1] == '\n') {
            std::fflush(stdout);
        }
    }
}

}  // namespace

int Log(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (needed < 0) {
        va_end(again);
        return needed;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        va_end(again);
        std::lock_guard<std::mutex> guard(TraceLock());
        WriteLocked(small, static_cast<std::size_t>(needed));
        return needed;
    }
    std::vector<char> large(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    std::lock_guard<std::mutex> guard(TraceLock());
    WriteLocked(large.data(), static_cast<std::size_t>(needed));
    return needed;
}

CTraceSink* SetThreadTraceSink(CTraceSink* sink) {
    CTraceSink* previous = ThreadSink;
    ThreadSink = sink;
    return previous;
}

CTraceSink* GetThreadTraceSink() {
    return ThreadSink;
}

CTraceSink* SetTraceSink(CTraceSink* sink) {
    std::lock_guard<std::mutex> guard(TraceLock());
    CTraceSink* previous = CurrentSink;
    CurrentSink = sink;
    return previous;
}

void CloseStandardOutput() {
    std::lock_guard<std::mutex> guard(TraceLock());
    if (!StandardOutputClosed) {
        StandardOutputClosed = true;
        std::fclose(stdout);
    }
}

void CFileTraceSink::Write(const char* text, std::size_t length) {
    if (File != nullptr && std::fwrite(text, 1, length, File) != length && WriteError == 0) {
        WriteError = errno != 0 ? errno : EIO;
    }
}

CTraceCapture::CTraceCapture() : Previous(SetTraceSink(this)) {}

CTraceCapture::~CTraceCapture() {
    SetTraceSink(Previous);
}

void CTraceCapture::Write(const char* text, std::size_t length) {
    std::lock_guard<std::mutex> guard(TextLock);
    Captured.append(text, length);
}

std::string CTraceCapture::Text() const {
    std::lock_guard<std::mutex> guard(TextLock);
    return Captured;
}

void CTraceCapture::Clear() {
    std::lock_guard<std::mutex> guard(TextLock);
    Captured.clear();
}
