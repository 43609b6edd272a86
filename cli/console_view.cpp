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

CConsoleView::CListState* CConsoleView::ListOf(EWorkflowControl list) {
    switch (list) {
        case EWorkflowControl::PortList:
            return &Ports;
        case EWorkflowControl::BaudList:
            return &Bauds;
        default:
            return nullptr;
    }
}

const CConsoleView::CListState* CConsoleView::ListOf(EWorkflowControl list) const {
    return const_cast<CConsoleView*>(this)->ListOf(list);
}

void CConsoleView::SetListEntries(EWorkflowControl list, const std::vector<std::string>& entries,
                                  int selectedIndex) {
    if (CListState* state = ListOf(list)) {
        state->Entries = entries;
        SelectEntry(list, selectedIndex);
    }
}

void CConsoleView::SelectEntry(EWorkflowControl list, int index) {
    if (CListState* state = ListOf(list)) {
        const bool inside = index >= 0 && static_cast<std::size_t>(index) < state->Entries.size();
        state->Selected = inside ? index : -1;
    }
}

int CConsoleView::GetSelectedIndex(EWorkflowControl list) const {
    const CListState* state = ListOf(list);
    return state != nullptr ? state->Selected : -1;
}

void CConsoleView::StartProgressTimer() {
    ProgressTimerStarted = true;
}
