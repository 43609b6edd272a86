// The workflow's view on a console: every sentence of the log box and every change of the
// outcome goes to the run's reporter (text lines or JSON events). The controls have no screen:
// their states and the two lists' selections are kept here, where the workflow's rules read them
// back.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "ui/workflow_view.h"

class CRunReporter;

class CConsoleView : public CWorkflowView {
  public:
    // The reporter must outlive the view.
    explicit CConsoleView(CRunReporter& reporter);

    // Picks an entry of PortList or BaudList, as a user would in the dialog. An index outside
    // the list leaves nothing selected.
    void SelectEntry(EWorkflowControl list, int index);

    bool IsProgressTimerStarted() const { return ProgressTimerStarted; }

    // CWorkflowView
    void AppendLog(const std::string& sentence) override;
    void EnableControl(EWorkflowControl control, bool enable) override;
    bool IsControlEnabled(EWorkflowControl control) const override;
    void SetListEntries(EWorkflowControl list, const std::vector<std::string>& entries,
                        int selectedIndex) override;
    int GetSelectedIndex(EWorkflowControl list) const override;
    void StartProgressTimer() override;
    void OnOutcomeChanged(const CUpdateOutcome& outcome) override;
    void OnLinkHint(const CLinkHint& hint) override;

  private:
    struct CListState {
        std::vector<std::string> Entries;
        int Selected = -1;
    };
    static constexpr std::size_t kControlCount = 5;

    CListState* ListOf(EWorkflowControl list);
    const CListState* ListOf(EWorkflowControl list) const;

    CRunReporter& Reporter;
    std::array<bool, kControlCount> Enabled{};
    CListState Ports;
    CListState Bauds;
    bool ProgressTimerStarted = false;
};
