/*
 * Turns the events of one port's run into prefixed lines, results on standard output and problems
 * on standard error, and passes its progress on to a single bar or to one row of a shared board.
 * Which of the two is set depends on the constructor used. Each method that writes a line clears
 * the bar first.
 */
#include "cli/text_reporter.h"

#include "runner/stamp_values.h"

CTextReporter::CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBar* bar)
    : Streams(streams), Prefix(std::move(prefix)), Bar(bar) {}

CTextReporter::CTextReporter(CConsoleStreams& streams, std::string prefix, CProgressBoard& board,
                             std::size_t row)
    : Streams(streams), Prefix(std::move(prefix)), Board(&board), Row(row) {}

// Does nothing for a reporter made with a board, whose Bar stays null.
void CTextReporter::ClearBar() {
    if (Bar != nullptr) {
        Bar->Clear();
    }
}

void CTextReporter::Sentence(const std::string& text) {
    ClearBar();
    Streams.WriteOut(Prefix + text);
}

void CTextReporter::Error(const std::string& text) {
    ClearBar();
    Streams.WriteErr("varnel-flash: " + Prefix + text);
}

void CTextReporter::Hint(const CLinkHint& hint) {
    ClearBar();
    Streams.WriteErr("varnel-flash: " + Prefix + "hint: " + hint.Text);
}

void CTextReporter::FileHint(const CFileHint& hint) {
    ClearBar();
    Streams.WriteErr("varnel-flash: " + Prefix + "hint: " + hint.Text);
}

void CTextReporter::OutcomeChanged(const CUpdateOutcome& outcome) {
    // Step keeps the last step told, so repeated outcomes with the same step reach the board once.
    if (Board != nullptr && outcome.State == EUpdateState::Running && outcome.Step != Step) {
        Step = outcome.Step;
        Board->StepChanged(Row, outcome.Step);
    }
}

void CTextReporter::Progress(const CProgress& progress, Clock::time_point now) {
    if (Bar != nullptr) {
        Bar->Update(progress, now);
    }
    if (Board != nullptr) {
        Board->Update(Row, progress, now);
    }
}

void CTextReporter::Finished(const CUnitRecord& result) {
    // Cleared even when there are no stamps to tell, so that the bar does not outlast the run.
    ClearBar();
    if (!result.Stamps.empty()) {
        Streams.WriteOut(Prefix + "Stamped: " + StampsText(result.Stamps));
    }
}
