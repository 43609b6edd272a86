// The workflow's view on a console: every sentence of the log box becomes one line on standard
// output, flushed at once, so a pipe sees them in order as they happen. The controls have no
// screen: their states and the two lists' selections are kept here, where the workflow's rules
// read them back.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui/workflow_view.h"

class CProgressBar;

class CConsoleView : public CWorkflowView {
  public:
    using SentenceObserver = std::function<void(const std::string&)>;

    // bar (may be null) is cleared before each sentence so the two never share a line.
    explicit CConsoleView(std::FILE* out, CProgressBar* bar = nullptr);

    // Called with each sentence after it is printed.
    void SetSentenceObserver(SentenceObserver observer) { Observer = std::move(observer); }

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

  private:
    struct CListState {
        std::vector<std::string> Entries;
        int Selected = -1;
    };
    static constexpr std::size_t kControlCount = 5;

    CListState* ListOf(EWorkflowControl list);
    const CListState* ListOf(EWorkflowControl list) const;

    std::FILE* Out;
    CProgressBar* Bar;
    SentenceObserver Observer;
    std::array<bool, kControlCount> Enabled{};
    CListState Ports;
    CListState Bauds;
    bool ProgressTimerStarted = false;
};
