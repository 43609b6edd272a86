// What the update workflow tells a front end: the log box's sentences, the five controls it
// enables and disables, the progress timer, the outcome and the link's hint. The workflow asks it
// nothing but a control's state: what the user chose arrives as the handlers' arguments. The two
// dialogs and the command line each implement it, so the button and sentence rules exist once.
#pragma once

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

class CWorkflowView {
  public:
    virtual ~CWorkflowView() = default;

    // Adds one line to the log box and keeps it in view.
    virtual void AppendLog(const std::string& sentence) = 0;

    virtual void EnableControl(EWorkflowControl control, bool enable) = 0;
    virtual bool IsControlEnabled(EWorkflowControl control) const = 0;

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
