// What the update workflow needs from a front end: a log box for sentences, the five controls it
// enables and disables, the two lists it reads, and the progress timer. The Qt dialog and the
// command line each implement it, so the button and sentence rules exist once.
#pragma once

#include <string>
#include <vector>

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

    // Replaces the entries of PortList or BaudList and selects one of them.
    virtual void SetListEntries(EWorkflowControl list, const std::vector<std::string>& entries,
                                int selectedIndex) = 0;
    // Index of the selected entry of PortList or BaudList; -1 when none is selected.
    virtual int GetSelectedIndex(EWorkflowControl list) const = 0;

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
