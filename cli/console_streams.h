// Standard output and standard error as several updates at once share them: each line is written
// whole and flushed at once, so lines of different ports never mix and a pipe sees them as they
// happen.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

class CConsoleStreams {
  public:
    CConsoleStreams(std::FILE* out, std::FILE* err) : Out(out), Err(err) {}
    CConsoleStreams(const CConsoleStreams&) = delete;
    CConsoleStreams& operator=(const CConsoleStreams&) = delete;

    // The line and a line end, as one unit.
    void WriteOut(const std::string& line) { Write(Out, line); }
    void WriteErr(const std::string& line) { Write(Err, line); }

    std::FILE* GetOut() const { return Out; }
    std::FILE* GetErr() const { return Err; }

  private:
    void Write(std::FILE* file, const std::string& line) {
        std::lock_guard<std::mutex> guard(Lock);
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fflush(file);
    }

    std::mutex Lock;
    std::FILE* Out;
    std::FILE* Err;
};
