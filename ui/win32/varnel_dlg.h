// CVarnelDlg, the Windows dialog: the program's only window, built from dialog template 102 (the
// serial port choice, three buttons, the progress bar and the read-only log box). It is the update
// workflow's view: what the buttons do, which sentence each event writes and which control is
// enabled all come from CUpdateWorkflow, which owns the engine.
//
// Threads: everything here runs on the dialog's thread. The engine's worker reaches it only by
// posted window messages (CWindowMessageNotifier), taken one at a time in the order posted. The
// worker is stopped before the dialog object goes.
#pragma once

#include "ports/port_table.h"
#include "ui/win32/platform_services.h"
#include "ui/win32/window_notifier.h"
#include "ui/workflow.h"
#include "ui/workflow_view.h"

class CVarnelDlg : public CWorkflowView {
  public:
    static constexpr UINT_PTR kProgressTimerId = 2;
    static constexpr UINT kProgressPeriodMs = 300;

    CVarnelDlg();
    ~CVarnelDlg() override;
    CVarnelDlg(const CVarnelDlg&) = delete;
    CVarnelDlg& operator=(const CVarnelDlg&) = delete;

    // Runs the dialog modally until it ends; returns IDOK (Enter) or IDCANCEL (confirmed exit).
    // While an update runs, Enter too asks first (CUpdateWorkflow::ExitQuestion).
    INT_PTR DoModal(HINSTANCE instance);

    // CWorkflowView
    void AppendLog(const std::string& sentence) override;
    void ShowControls(const CControlStates& states) override;
    void StartProgressTimer() override;

  private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnSysCommand(WPARAM command);
    bool OnPaint();
    void OnCommand(WORD id, WORD code);
    void OnOkCommand();
    void OnCancelClicked();
    // Asks the question of a way out; true when the answer is Yes.
    bool AskToLeave(const std::string& question);
    // A way out (CUpdateWorkflow::RequestExit); after a confirmed exit the trace is ended too.
    // The dialog then ends with result.
    void Leave(EExitRequest request, INT_PTR result);
    void OnTimer(UINT_PTR timerId);
    void ShowAbout();
    // Sets the bar: 0..0 shows an empty bar; a position outside the range an empty or full one.
    void ShowProgress(const CProgressBarState& state);
    HWND Control(EWorkflowControl control) const;
    void EnableControl(EWorkflowControl control, bool enable);
    // The two lists' entries, the first port and the default rate selected.
    void FillLists();
    // Lists the offered ports and the ports Windows has now, selecting the entry of that table
    // index (none when it is gone).
    void FillPortList(int selectedTableIndex);
    // The port table's index of the selected port entry; -1 when none is selected.
    int SelectedTableIndex() const;
    // The port and rate the lists have selected.
    CPortChoice SelectedPort() const;

    HINSTANCE Instance = nullptr;
    HWND Window = nullptr;
    HICON AppIcon = nullptr;
    std::string LogText;                    // the log box's whole text, each line ended by CR LF
    std::vector<std::string> OfferedPorts;  // the workflow's port names, entry i being COM(i + 1)
    std::vector<CPortInfo> PortEntries;     // the port list's entries, with their devices
    COpenFileDialog FileDialog;
    CWindowMessageNotifier Notifier;
    CUpdateWorkflow Workflow;  // last: its engine's worker stops before the rest goes
};
