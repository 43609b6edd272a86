// A port's run for people: every sentence one line on standard output, problems on standard
// error after the program's name, and its progress on a terminal. With several ports at once
// each line begins with its port ("/dev/ttyUSB0: MCU erased") and each port has its row of the
// progress board.
#pragma once

#include <cstddef>
#include <string>

#include "cli/console_streams.h"
#include "cli/progress_board.h"
#include "runner/run_reporter.h"

class CTextReporter : public CRunReporter {
  public:
    // prefix goes before every line ("" for a single port); bar may be null. Both streams and the
    // bar must outlive the reporter.
    CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBar* bar = nullptr);
    // One port of several: its progress goes to its row of the board, which must outlive the
    // reporter.
    CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBoard& board,
                  std::size_t row);

    void Sentence(const std::string& text) override;
    void Error(const std::string& text) override;
    // "varnel-flash: hint: ..." on standard error.
    void Hint(const CLinkHint& hint) override;
    void FileHint(const CFileHint& hint) override;
    void OutcomeChanged(const CUpdateOutcome& outcome) override;
    void Progress(const CProgress& progress, Clock::time_point now) override;
    void Finished(const CUnitRecord& result) override;

  private:
    void ClearBar();

    CConsoleStreams& Streams;
    const std::string Prefix;
    CProgressBar* Bar = nullptr;
    CProgressBoard* Board = nullptr;
    std::size_t Row = 0;
    EUpdateStep Step = EUpdateStep::None;  // the last the board was told
};
