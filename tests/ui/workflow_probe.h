// Sets up the workflow's control states the way a test needs them, without the steps that would
// lead there, and reads its record of the buttons (SaveRestoreButtons) back.
#pragma once

#include <cstdint>
#include <string>

#include "ui/workflow.h"

struct CWorkflowProbe {
    explicit CWorkflowProbe(CUpdateWorkflow& workflow) : W(workflow) {}

    // The three buttons as "Load MCU File", "Load FPGA files", "Update": '1' enabled.
    void SetButtons(const std::string& states) {
        W.EnableControl(EWorkflowControl::LoadMcuButton, states.at(0) == '1');
        W.EnableControl(EWorkflowControl::LoadFpgaButton, states.at(1) == '1');
        W.EnableControl(EWorkflowControl::UpdateButton, states.at(2) == '1');
    }
    void SetControl(EWorkflowControl control, bool enable) { W.EnableControl(control, enable); }

    // The record as bits: 0x02 "Load MCU File", 0x04 "Load FPGA files", 0x40 "Update".
    std::uint32_t SavedButtonBits() const {
        return (W.SavedButtons.IsEnabled(EWorkflowControl::LoadMcuButton) ? 0x02u : 0u) |
               (W.SavedButtons.IsEnabled(EWorkflowControl::LoadFpgaButton) ? 0x04u : 0u) |
               (W.SavedButtons.IsEnabled(EWorkflowControl::UpdateButton) ? 0x40u : 0u);
    }

  private:
    CUpdateWorkflow& W;
};
