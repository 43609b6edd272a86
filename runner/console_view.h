// The workflow's view on a console: every sentence of the log box and every change of the
// outcome goes to the run's reporter (text lines or JSON events). A console has no controls.
#pragma once

#include <array>
#include <string>

#include "ui/workflow_view.h"

class CRunReporter;

class CConsoleView : public CWorkflowView {
  public:
    // The reporter must outlive the view.
    explicit CConsoleView(CRunReporter& reporter);

    bool IsProgressTimerStarted() const { return ProgressTimerStarted; }

    // CWorkflowView
    void AppendLog(const std::string& sentence) override;
    void StartProgressTimer() override;
    void OnOutcomeChanged(const CUpdateOutcome& outcome) override;
    void OnLinkHint(const CLinkHint& hint) override;

  private:
    CRunReporter& Reporter;
    bool ProgressTimerStarted = false;
};
