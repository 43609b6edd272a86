/*
 * Passes log sentences, outcome changes and link hints straight on to the reporter, and keeps the
 * control states and the timer flag in memory. A control's number indexes Enabled directly, so it
 * must stay below kControlCount.
 */
#include "cli/console_view.h"

#include "cli/run_reporter.h"

CConsoleView::CConsoleView(CRunReporter& reporter) : Reporter(reporter) {}

void CConsoleView::AppendLog(const std::string& sentence) {
    Reporter.Sentence(sentence);
}

void CConsoleView::OnOutcomeChanged(const CUpdateOutcome& outcome) {
    Reporter.OutcomeChanged(outcome);
}

void CConsoleView::OnLinkHint(const CLinkHint& hint) {
    Reporter.Hint(hint);
}

void CConsoleView::EnableControl(EWorkflowControl control, bool enable) {
    Enabled[static_cast<std::size_t>(control)] = enable;
}

bool CConsoleView::IsControlEnabled(EWorkflowControl control) const {
    return Enabled[static_cast<std::size_t>(control)];
}

void CConsoleView::StartProgressTimer() {
    ProgressTimerStarted = true;
}
