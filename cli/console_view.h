// The workflow's view on a console: every sentence of the log box and every change of the
// outcome goes to the run's reporter (text lines or JSON events). The controls have no screen:
// their states are kept here, where the workflow's rules read them back.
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
    void EnableControl(EWorkflowControl control, bool enable) override;
    bool IsControlEnabled(EWorkflowControl control) const override;
    void StartProgressTimer() override;
    void OnOutcomeChanged(const CUpdateOutcome& outcome) override;
    void OnLinkHint(const CLinkHint& hint) override;

  private:
    static constexpr std::size_t kControlCount = 5;

    CRunReporter& Reporter;
    std::array<bool, kControlCount> Enabled{};
    bool ProgressTimerStarted = false;
};
