// CVarnelDlg: the program's only window. A fixed-size dialog with the serial port choice, the
// three buttons, the progress bar and the read-only log box, laid out after the dialog template in
// dialog units of its font. It is the update workflow's view: what the buttons do, which sentence
// each event writes and which control is enabled all come from CUpdateWorkflow, which owns the
// engine.
//
// Threads: everything here runs on the dialog's thread. The engine's worker only posts its
// notifications; they are queued and handled here one at a time, in the order posted. The worker
// is stopped before any widget it could reach through the workflow is destroyed.
#pragma once

#include <QDialog>
#include <QIcon>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_table.h"
#include "ui/qt/open_file_dialog.h"
#include "ui/qt/posted_notifier.h"
#include "ui/workflow.h"
#include "ui/workflow_view.h"

class CPortComboBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

struct CVarnelDlgSettings {
    // The port table; nothing means the serial devices found on this machine, looked for again
    // each time the port list opens.
    std::optional<std::vector<std::string>> Ports;
    // How a file is chosen (filter as in ui/file_filter.h; nothing when the user cancelled) and
    // how a port that did not open is shown; nothing means the open-file dialog and a message box.
    std::function<std::optional<std::string>(const char* filter)> ChooseFile;
    std::function<void(const CPortOpenError& error)> ShowPortError;
    // The last exit step, once the worker is stopped and the port closed: ends the diagnostic
    // trace. Nothing means closing standard output.
    std::function<void()> EndTrace;
};

class CVarnelDlg : public QDialog, public CWorkflowView {
    Q_OBJECT

  public:
    static constexpr const char* kConfirmExit = CUpdateWorkflow::kConfirmExit;
    static constexpr const char* kAboutItem = "&About";
    static constexpr int kProgressPeriodMs = 300;

    explicit CVarnelDlg(const CVarnelDlgSettings& settings = {}, QWidget* parent = nullptr);
    ~CVarnelDlg() override;

    // CWorkflowView
    void AppendLog(const std::string& sentence) override;
    void ShowControls(const CControlStates& states) override;
    void StartProgressTimer() override;

    // The whole text of the log box, each line ended by CR LF.
    const std::string& GetLogText() const { return LogText; }
    CUpdateWorkflow& GetWorkflow() { return Workflow; }

    // Sets the bar to what the workflow reads from the engine: 0..0 shows an empty bar, a
    // position below the range an empty one, above it a full one.
    void ShowProgress(const CProgressBarState& state);

  public slots:
    // The exit: asks "Confirm exit?" (while an update runs, whether to leave anyway) and, on Yes,
    // runs the exit steps and closes the dialog. Escape, the close box and the window menu's Close
    // all arrive here.
    void reject() override;
    void ShowAbout();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // A new font (the desktop's settings changed) lays the window out again in its units.
    void changeEvent(QEvent* event) override;

  private slots:
    void OnLoadMcuClicked();
    void OnLoadFpgaClicked();
    void OnUpdateClicked();
    void OnTimer();
    void OnNotificationsPosted();
    void OnPortListAboutToOpen();

  private:
    void CreateControls();
    void LayOutControls();
    // The two lists' entries, the first port and the default rate selected.
    void FillLists();
    // The port and rate the lists have selected.
    CPortChoice SelectedPort() const;
    QWidget* ControlOf(EWorkflowControl control) const;
    // The port list's entries as the port table has them now (ports/port_table.h), each naming
    // the device behind it; entries the table no longer has leave the end of the list.
    void ShowPortEntries();
    // Enter: with no update running the dialog ends at once, without confirmation or exit steps;
    // while one runs it asks first, and Yes runs the exit steps.
    void OnOkCommand();
    // Asks the question of a way out; true when the answer is Yes.
    bool AskToLeave(const std::string& question);
    // A way out (CUpdateWorkflow::RequestExit); after a confirmed exit the trace is ended too.
    // The dialog then ends with result.
    void Leave(EExitRequest request, int result);

    QIcon AppIcon;
    QPushButton* LoadFpgaButton = nullptr;
    QPushButton* LoadMcuButton = nullptr;
    QPushButton* UpdateButton = nullptr;
    QGroupBox* SerialPortGroup = nullptr;
    QLabel* PortLabel = nullptr;
    CPortComboBox* PortList = nullptr;
    QLabel* BaudLabel = nullptr;
    QComboBox* BaudList = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QPlainTextEdit* LogBox = nullptr;
    std::string LogText;
    QTimer ProgressTimer;

    // The table given (VARNEL_PORTS); nothing: this machine's ports, looked for again each time
    // the list opens.
    std::optional<std::vector<std::string>> GivenPorts;
    std::vector<CPortInfo> PortEntries;  // the port list's entries, with their devices
    std::function<void()> EndTrace;
    COpenFileDialog FileDialog;
    std::function<std::optional<std::string>(const char* filter)> ChooseFile;
    std::function<void(const CPortOpenError& error)> ShowPortError;
    CPostedNotifier Notifier;
    CUpdateWorkflow Workflow;  // last: its engine's worker stops before the rest goes
};
