// The diagnostic trace: printf-style text, written as one unit per call, to standard output by
// default (which goes out at the end of each line). Nothing is added: no prefix, no time stamp, no
// line end.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(__GNUC__)
#define VARNEL_PRINTF_FORMAT(fmt_index, first_arg) \
    __attribute__((format(printf, fmt_index, first_arg)))
#else
#define VARNEL_PRINTF_FORMAT(fmt_index, first_arg)
#endif

// The first line of every trace, whichever program writes it.
inline constexpr char kTraceBanner[] = "---------- Standard output to log file.------------\n";

// Where the trace text goes. Write is called with the trace lock held, one call per Log call.
class CTraceSink {
  public:
    virtual ~CTraceSink() = default;
    virtual void Write(const char* text, std::size_t length) = 0;
};

// Formats as printf does and hands the text to the current sink. Returns the character count.
// The format must be a literal of ours, never data.
int Log(const char* format, ...) VARNEL_PRINTF_FORMAT(1, 2);

// The calling thread's own sink: while set, this thread's trace goes there instead of to the
// process's sink (several updates at once, one trace each). nullptr: the process's sink again.
// Returns the thread's previous sink. A thread starts without one; an engine's worker takes the
// one of the thread that started it.
CTraceSink* SetThreadTraceSink(CTraceSink* sink);
CTraceSink* GetThreadTraceSink();

// Sets the calling thread's sink for the scope's life, then puts the previous one back.
class CThreadTraceScope {
  public:
    explicit CThreadTraceScope(CTraceSink* sink) : Previous(SetThreadTraceSink(sink)) {}
    ~CThreadTraceScope() { SetThreadTraceSink(Previous); }
    CThreadTraceScope(const CThreadTraceScope&) = delete;
    CThreadTraceScope& operator=(const CThreadTraceScope&) = delete;

  private:
    CTraceSink* Previous;
};

// Replaces the process's sink; nullptr restores standard output. Returns the previous sink (nullptr
// for standard output). The caller keeps the sink alive while it is installed.
CTraceSink* SetTraceSink(CTraceSink* sink);

// Closes standard output for good (the end of the trace at exit). Later Log calls that would go to
// standard output drop their text.
void CloseStandardOutput();

// Trace into a file (the command line's --trace).
class CFileTraceSink : public CTraceSink {
  public:
    explicit CFileTraceSink(std::FILE* file) : File(file) {}
    void Write(const char* text, std::size_t length) override;
    // The system's error code of the first write that failed; 0 while every write went through.
    int FirstError() const { return WriteError; }

  private:
    std::FILE* File;
    int WriteError = 0;  // guarded by the trace lock, like every call of Write
};

// Drops everything (a front end that wants no trace).
class CNullTraceSink : public CTraceSink {
  public:
    void Write(const char*, std::size_t) override {}
};

// Keeps the trace in memory while it lives; restores the previous sink when destroyed.
class CTraceCapture : public CTraceSink {
  public:
    CTraceCapture();
    ~CTraceCapture() override;
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;

    void Write(const char* text, std::size_t length) override;
    std::string Text() const;
    void Clear();

  private:
    mutable std::mutex TextLock;
    std::string Captured;
    CTraceSink* Previous;
};
