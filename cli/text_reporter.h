// A port's run for people: every sentence one line on standard output, problems on standard
// error after the program's name, and a progress bar on a terminal. With several ports at once
// each line begins with its port ("/dev/ttyUSB0: MCU erased") and no bar is drawn.
#pragma once

#include <string>

#include "cli/console_streams.h"
#include "cli/run_reporter.h"

class CTextReporter : public CRunReporter {
  public:
    // prefix goes before every line ("" for a single port); bar may be null. Both streams and the
    // bar must outlive the reporter.
    CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBar* bar = nullptr);

    void Sentence(const std::string& text) override;
    void Error(const std::string& text) override;
    // "varnel-flash: hint: ..." on standard error.
    void Hint(const CLinkHint& hint) override;
    void Progress(const CProgressSample& sample, Clock::time_point now) override;
    void Finished(const CPortResult& result) override;

  private:
    void ClearBar();

    CConsoleStreams& Streams;
    const std::string Prefix;
    CProgressBar* Bar;
};
