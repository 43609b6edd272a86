#include "ui/win32/varnel_dlg.h"

#include <commctrl.h>

#include <algorithm>

#include "base/log.h"
#include "ports/port_table.h"
#include "serial/port_table.h"
#include "ui/file_filter.h"
#include "ui/win32/resource_ids.h"
#include "ui/win32/win32_text.h"

namespace {

int ControlId(EWorkflowControl control) {
    switch (control) {
        case EWorkflowControl::LoadMcuButton:
            return IDC_LOAD_MCU;
        case EWorkflowControl::LoadFpgaButton:
            return IDC_LOAD_FPGA;
        case EWorkflowControl::UpdateButton:
            return IDC_UPDATE;
        case EWorkflowControl::PortList:
            return IDC_PORT_LIST;
        case EWorkflowControl::BaudList:
            return IDC_BAUD_LIST;
    }
    return 0;
}

// The About box closes with OK, Enter, Escape or its close box. A named CALLBACK function, not a
// lambda: on 32-bit Windows a dialog procedure is stdcall, which a lambda cannot convert to.
INT_PTR CALLBACK AboutBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    if (message == WM_INITDIALOG) {
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(box, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

// No control of this dialog switches the FPGA half on: the engine's default.
CVarnelDlg::CVarnelDlg() : Workflow(*this, Notifier) {}

CVarnelDlg::~CVarnelDlg() {
    // The worker posts to the window and the workflow writes into the controls: it ends first.
    Notifier.SetTarget(nullptr);
    Workflow.GetEngine().StopWorker();
}

INT_PTR CVarnelDlg::DoModal(HINSTANCE instance) {
    Instance = instance;
    AppIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                            0, 0, LR_DEFAULTSIZE | LR_SHARED));
    return DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_VARNEL_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CVarnelDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CVarnelDlg*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        dialog->Window = window;
        return dialog->OnInitDialog();
    }
    auto* dialog = reinterpret_cast<CVarnelDlg*>(GetWindowLongPtrW(window, DWLP_USER));
    return dialog != nullptr ? dialog->HandleMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CVarnelDlg::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (const auto notification = CWindowMessageNotifier::FromMessage(message, wParam, lParam)) {
        Workflow.DispatchNotification(*notification);
        return TRUE;
    }
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                ShowAbout();
                return TRUE;
            }
            return FALSE;
        case WM_PAINT:
            return OnPaint() ? TRUE : FALSE;
        case WM_QUERYDRAGICON:
            SetWindowLongPtrW(Window, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(AppIcon));
            return TRUE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_TIMER:
            OnTimer(wParam);
            return TRUE;
        case WM_HELP:  // F1
            ShowAbout();
            return TRUE;
        case WM_DESTROY:
            Notifier.SetTarget(nullptr);
            KillTimer(Window, kProgressTimerId);
            return FALSE;
        default:
            return FALSE;
    }
}

BOOL CVarnelDlg::OnInitDialog() {
    FileDialog.SetOwner(Window);
    Notifier.SetTarget(Window);

    if (HMENU systemMenu = GetSystemMenu(Window, FALSE)) {
        wchar_t about[64] = {};
        if (LoadStringW(Instance, IDS_ABOUTBOX, about, static_cast<int>(std::size(about))) > 0) {
            AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(systemMenu, MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SendMessageW(Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(AppIcon));
    HICON smallIcon = static_cast<HICON>(LoadImageW(Instance, MAKEINTRESOURCEW(IDR_MAINFRAME),
                                                    IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                    GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    SendMessageW(Window, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(smallIcon != nullptr ? smallIcon : AppIcon));

    // The log box grows for the whole run: no limit below the control's own.
    SendDlgItemMessageW(Window, IDC_LOG, EM_SETLIMITTEXT, 0, 0);
    FillLists();
    Workflow.InitControls();
    return TRUE;  // the focus goes to the first control that takes it
}

void CVarnelDlg::ShowAbout() {
    DialogBoxParamW(Instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), Window, AboutBoxProc, 0);
}

// Minimised, the window paints the application icon centred in its client area.
bool CVarnelDlg::OnPaint() {
    if (!IsIconic(Window)) {
        return false;
    }
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(Window, &paint);
    SendMessageW(Window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int cx = GetSystemMetrics(SM_CXICON);
    const int cy = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(Window, &client);
    const int x = (client.right - client.left - cx + 1) / 2;
    const int y = (client.bottom - client.top - cy + 1) / 2;
    DrawIcon(dc, x, y, AppIcon);
    EndPaint(Window, &paint);
    return true;
}

void CVarnelDlg::OnCommand(WORD id, WORD code) {
    switch (id) {
        case IDOK:  // Enter
            OnOkCommand();
            return;
        case IDCANCEL:  // Escape, the close box, Close on the system menu
            OnCancelClicked();
            return;
        // Each file is asked for before the workflow is called: the open-file dialog's own message
        // loop then never runs in the middle of a handler.
        case IDC_LOAD_MCU:
            if (code == BN_CLICKED) {
                Workflow.OnLoadMcuClicked(FileDialog.Ask(kMcuFileFilter));
            }
            return;
        case IDC_LOAD_FPGA:
            if (code == BN_CLICKED) {
                const std::optional<std::string> algo = FileDialog.Ask(kFpgaAlgoFileFilter);
                const std::optional<std::string> data = FileDialog.Ask(kFpgaDataFileFilter);
                Workflow.OnLoadFpgaClicked(algo, data);
            }
            return;
        case IDC_UPDATE:
            if (code == BN_CLICKED) {
                const CPortChoice port = SelectedPort();
                Workflow.OnUpdateClicked(port);
                const CUpdateOutcome& outcome = Workflow.GetOutcome();
                if (outcome.Failure == EUpdateFailure::PortNotOpened) {
                    ShowPortErrorBox(Window, port.Path ? BareComName(*port.Path) : std::string(),
                                     outcome.PortError);
                }
            }
            return;
        case IDC_PORT_LIST:
            // Adapters come and go: the list looks for them again each time it opens.
            if (code == CBN_DROPDOWN) {
                FillPortList(SelectedTableIndex());
            }
            return;
        default:
            return;
    }
}

void CVarnelDlg::OnOkCommand() {
    Leave(EExitRequest::OkCommand, IDOK);
}

void CVarnelDlg::OnCancelClicked() {
    Leave(EExitRequest::CancelCommand, IDCANCEL);
}

void CVarnelDlg::Leave(EExitRequest request, INT_PTR result) {
    switch (Workflow.RequestExit(request, [this](const std::string& q) { return AskToLeave(q); })) {
        case EExitAction::Stay:
            return;
        case EExitAction::EndConfirmed:
            CloseStandardOutput();
            break;
        case EExitAction::EndAtOnce:
            break;
    }
    EndDialog(Window, result);
}

bool CVarnelDlg::AskToLeave(const std::string& question) {
    // While an update runs, what is at stake is said and only a deliberate Yes leaves (No is the
    // default button).
    const UINT style = question == CUpdateWorkflow::kLeaveWhileRunning
                           ? MB_ICONWARNING | MB_YESNO | MB_DEFBUTTON2
                           : MB_ICONQUESTION | MB_YESNO;
    return MessageBoxW(Window, Widen(question).c_str(), L"", style) == IDYES;
}

// --- The workflow's view ----------------------------------------------------------------------

HWND CVarnelDlg::Control(EWorkflowControl control) const {
    return GetDlgItem(Window, ControlId(control));
}

void CVarnelDlg::AppendLog(const std::string& sentence) {
    LogText += sentence;
    LogText += "\r\n";
    // Only the new line goes in, at the end: the cost stays the line's however long the log
    // has grown, and the caret after it keeps the newest line in view past 32767 characters too.
    HWND box = GetDlgItem(Window, IDC_LOG);
    const std::wstring line = Widen(sentence + "\r\n");
    const LRESULT end = SendMessageW(box, WM_GETTEXTLENGTH, 0, 0);
    SendMessageW(box, EM_SETSEL, static_cast<WPARAM>(end), end);
    SendMessageW(box, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(line.c_str()));
    SendMessageW(box, EM_SCROLLCARET, 0, 0);
}

void CVarnelDlg::EnableControl(EWorkflowControl control, bool enable) {
    HWND window = Control(control);
    // A disabled control keeps no focus, and a dialog without one takes no keys (Escape, Enter):
    // the focus moves on to the next control first (from a combo box's own edit field too).
    HWND focus = GetFocus();
    if (!enable && focus != nullptr && (focus == window || IsChild(window, focus))) {
        SendMessageW(Window, WM_NEXTDLGCTL, 0, FALSE);
    }
    EnableWindow(window, enable ? TRUE : FALSE);
}

void CVarnelDlg::ShowControls(const CControlStates& states) {
    for (EWorkflowControl control : CControlStates::kAll) {
        EnableControl(control, states.IsEnabled(control));
    }
}

void CVarnelDlg::FillLists() {
    OfferedPorts = CUpdateWorkflow::PortListEntries();
    FillPortList(0);
    HWND combo = Control(EWorkflowControl::BaudList);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    // Inserted at their places (CB_INSERTSTRING does not sort): an entry's index is the rate's.
    const std::vector<std::string> rates = CUpdateWorkflow::BaudListEntries();
    for (std::size_t i = 0; i < rates.size(); ++i) {
        const std::wstring text = Widen(rates[i]);
        SendMessageW(combo, CB_INSERTSTRING, i, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(CUpdateWorkflow::kDefaultBaudIndex), 0);
}

// The port list's entries are in number order and need not be the table's: each carries its
// table index as item data, which is what the workflow reads as the selection.
void CVarnelDlg::FillPortList(int selectedTableIndex) {
    HWND combo = Control(EWorkflowControl::PortList);
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    HDC dc = GetDC(combo);
    HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(combo, WM_GETFONT, 0, 0)));
    LONG widest = 0;
    PortEntries = PortListEntries(OfferedPorts, PortTable());
    for (const CPortInfo& entry : PortEntries) {
        const std::wstring text = Widen(DescribePort(entry, EPortWording::DialogEntry));
        const int tableIndex = ComNumber(entry.ComName) - 1;
        const LRESULT position =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (position < 0) {
            continue;
        }
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(position), tableIndex);
        if (tableIndex == selectedTableIndex) {
            SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
        }
        SIZE size{};
        GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        widest = std::max(widest, size.cx);
    }
    SelectObject(dc, oldFont);
    ReleaseDC(combo, dc);
    // The open list is as wide as its longest entry, however narrow the closed box.
    RECT box{};
    GetWindowRect(combo, &box);
    const LONG margins = 2 * GetSystemMetrics(SM_CXEDGE) + GetSystemMetrics(SM_CXVSCROLL) + 8;
    SendMessageW(combo, CB_SETDROPPEDWIDTH,
                 static_cast<WPARAM>(std::max<LONG>(box.right - box.left, widest + margins)), 0);
}

int CVarnelDlg::SelectedTableIndex() const {
    HWND combo = Control(EWorkflowControl::PortList);
    const LRESULT index = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) {
        return -1;
    }
    return static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

CPortChoice CVarnelDlg::SelectedPort() const {
    CPortChoice choice;
    const int port = SelectedTableIndex();
    for (const CPortInfo& entry : PortEntries) {
        if (ComNumber(entry.ComName) - 1 == port) {
            choice.Path = entry.Path;
        }
    }
    const LRESULT rate = SendMessageW(Control(EWorkflowControl::BaudList), CB_GETCURSEL, 0, 0);
    choice.BaudRate = CUpdateWorkflow::BaudRateAt(rate == CB_ERR ? -1 : static_cast<int>(rate));
    return choice;
}

void CVarnelDlg::StartProgressTimer() {
    SetTimer(Window, kProgressTimerId, kProgressPeriodMs, nullptr);
}

// --- Progress ---------------------------------------------------------------------------------

void CVarnelDlg::OnTimer(UINT_PTR timerId) {
    ShowProgress(timerId == kProgressTimerId ? ProgressBarOf(Workflow.ReadProgress())
                                             : CProgressBarState{});
}

void CVarnelDlg::ShowProgress(const CProgressBarState& state) {
    HWND bar = GetDlgItem(Window, IDC_PROGRESS);
    const CProgressBarRange range = ProgressBarRangeOf(state);
    SendMessageW(bar, PBM_SETRANGE32, 0, range.Maximum);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(range.Value), 0);
}
