// What the update workflow tells a front end: the log box's sentences, which of the five controls
// are enabled, the progress timer, the outcome and the link's hint. The workflow asks it nothing:
// what the user chose arrives as the handlers' arguments, and the controls' states are the
// workflow's own. The two dialogs and the command line each implement it, so the button and
// sentence rules exist once.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "engine/link_hint.h"
#include "ui/update_outcome.h"

enum class EWorkflowControl {
    LoadMcuButton,   // "Load MCU File"
    LoadFpgaButton,  // "Load FPGA files"
    UpdateButton,    // "Update"
    PortList,
    BaudList,
};

// Which controls are enabled, as the workflow decides. A window's controls start enabled, until
// InitControls sets them.
class CControlStates {
  public:
    bool IsEnabled(EWorkflowControl control) const { return Enabled[Index(control)]; }
    void Set(EWorkflowControl control, bool enable) { Enabled[Index(control)] = enable; }
    bool operator==(const CControlStates&) const = default;
    static CControlStates AllDisabled() {
        CControlStates states;
        states.Enabled.fill(false);
        return states;
    }

    static constexpr EWorkflowControl kAll[] = {
        EWorkflowControl::LoadMcuButton, EWorkflowControl::LoadFpgaButton,
        EWorkflowControl::UpdateButton, EWorkflowControl::PortList, EWorkflowControl::BaudList};

  private:
    static std::size_t Index(EWorkflowControl control) { return static_cast<std::size_t>(control); }
    std::array<bool, 5> Enabled{true, true, true, true, true};
};

class CWorkflowView {
  public:
    virtual ~CWorkflowView() = default;

    // Adds one line to the log box and keeps it in view.
    virtual void AppendLog(const std::string& sentence) = 0;

    // The controls' states have changed (one or more of them); a view without controls ignores it.
    virtual void ShowControls(const CControlStates& /*states*/) {}

    // Starts (or restarts) the 300 ms timer that refreshes the progress bar.
    virtual void StartProgressTimer() = 0;

    // The update's outcome has changed: an update began, a step's first frame was queued, an FPGA
    // request was seen, the update ended. Called on the workflow's thread at the moment of the
    // change; a view that shows no status ignores it.
    virtual void OnOutcomeChanged(const CUpdateOutcome& /*outcome*/) {}

    // A hint about the link (what holds the device's answers back and how to fix it), at most
    // one per update. It is never a log box sentence: the trace has it already; a view with a
    // place for hints (the command line's standard error, its JSON events) shows it there.
    virtual void OnLinkHint(const CLinkHint& /*hint*/) {}
};
