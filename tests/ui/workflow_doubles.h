// A stand-in for a front end's view: it records what the workflow does to it. Used by the
// workflow tests and the end-to-end tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ui/update_outcome.h"
#include "ui/workflow_view.h"

class CRecordingView : public CWorkflowView {
  public:
    void AppendLog(const std::string& sentence) override { Sentences.push_back(sentence); }
    void ShowControls(const CControlStates& states) override {
        Controls = states;
        ++ControlChanges;
    }
    void StartProgressTimer() override { ++TimerStarts; }
    void OnOutcomeChanged(const CUpdateOutcome& outcome) override { Outcomes.push_back(outcome); }

    // The three buttons as "Load MCU File", "Load FPGA files", "Update": 1 enabled, 0 disabled.
    std::string Buttons() const {
        return Flag(EWorkflowControl::LoadMcuButton) + Flag(EWorkflowControl::LoadFpgaButton) +
               Flag(EWorkflowControl::UpdateButton);
    }
    // The two lists as port, baud.
    std::string Lists() const {
        return Flag(EWorkflowControl::PortList) + Flag(EWorkflowControl::BaudList);
    }
    // The sentences appended since the last call.
    std::vector<std::string> TakeSentences() {
        std::vector<std::string> taken(Sentences.begin() + static_cast<long>(Taken),
                                       Sentences.end());
        Taken = Sentences.size();
        return taken;
    }

    std::vector<std::string> Sentences;
    CControlStates Controls;  // as the workflow last showed them (a window starts all enabled)
    int ControlChanges = 0;
    int TimerStarts = 0;
    std::vector<CUpdateOutcome> Outcomes;  // every change the workflow told of, in order

  private:
    std::string Flag(EWorkflowControl control) const {
        return Controls.IsEnabled(control) ? "1" : "0";
    }
    std::size_t Taken = 0;
};
