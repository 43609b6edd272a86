// A stand-in for a front end's view: it records what the workflow does to it. Used by the
// workflow tests and the end-to-end tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/update_outcome.h"
#include "ui/workflow_view.h"

class CRecordingView : public CWorkflowView {
  public:
    // A window's controls are enabled until someone says otherwise.
    CRecordingView() {
        for (EWorkflowControl control : kAllControls) {
            Enabled[control] = true;
        }
    }

    void AppendLog(const std::string& sentence) override { Sentences.push_back(sentence); }
    void EnableControl(EWorkflowControl control, bool enable) override {
        Enabled[control] = enable;
    }
    bool IsControlEnabled(EWorkflowControl control) const override { return Enabled.at(control); }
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
    void SetButtons(const std::string& states) {
        Enabled[EWorkflowControl::LoadMcuButton] = states.at(0) == '1';
        Enabled[EWorkflowControl::LoadFpgaButton] = states.at(1) == '1';
        Enabled[EWorkflowControl::UpdateButton] = states.at(2) == '1';
    }
    // The sentences appended since the last call.
    std::vector<std::string> TakeSentences() {
        std::vector<std::string> taken(Sentences.begin() + static_cast<long>(Taken),
                                       Sentences.end());
        Taken = Sentences.size();
        return taken;
    }

    static constexpr EWorkflowControl kAllControls[] = {
        EWorkflowControl::LoadMcuButton, EWorkflowControl::LoadFpgaButton,
        EWorkflowControl::UpdateButton, EWorkflowControl::PortList, EWorkflowControl::BaudList};

    std::vector<std::string> Sentences;
    std::map<EWorkflowControl, bool> Enabled;
    int TimerStarts = 0;
    std::vector<CUpdateOutcome> Outcomes;  // every change the workflow told of, in order

  private:
    std::string Flag(EWorkflowControl control) const { return Enabled.at(control) ? "1" : "0"; }
    std::size_t Taken = 0;
};
