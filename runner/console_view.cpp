/*
 * Hands the workflow's sentences, outcomes and hints straight to the reporter, and keeps the
 * timer's start as a flag for the session's loop to poll.
 */
#include "runner/console_view.h"

#include "runner/run_reporter.h"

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

void CConsoleView::StartProgressTimer() {
    ProgressTimerStarted = true;
}
