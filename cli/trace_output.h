// Where varnel-flash's diagnostic trace goes: nowhere by default, a file with --trace. The trace
// holds the same lines the dialog writes to standard output; standard output here carries the
// sentences only.
#pragma once

#include <cstdio>
#include <string>

#include "base/log.h"

class CTraceOutput {
  public:
    // Installs a sink that drops the trace.
    CTraceOutput();
    // Drops the trace again and closes the file. Every thread that writes the trace must have
    // ended by then.
    ~CTraceOutput();
    CTraceOutput(const CTraceOutput&) = delete;
    CTraceOutput& operator=(const CTraceOutput&) = delete;

    // Sends the trace to a new file at path. False (with the reason) when it cannot be created.
    bool OpenFile(const std::string& path, std::string& reason);
    // Ends the trace file: drops later lines, writes out what is buffered and closes the file.
    // False (with the reason) when some of the trace could not be written. Every thread that
    // writes the trace must have ended by then.
    bool Finish(std::string& reason);

  private:
    CNullTraceSink Dropped;
    std::FILE* File = nullptr;
    CFileTraceSink FileSink{nullptr};
};
