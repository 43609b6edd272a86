// varnel-dialog-probe.exe: reads the running Windows dialog from outside, as the window manager
// of the system would, for the script that drives it under wine (dialog_under_wine.sh):
//
//   varnel-dialog-probe state       the caption and every control's state, one line each
//   varnel-dialog-probe log         the log box's text
//   varnel-dialog-probe center ID   the screen position of control ID's centre ("X Y")
//   varnel-dialog-probe center ID box CAPTION   the same in the message box of that caption
//   varnel-dialog-probe origin      the screen position of the window's top left corner
//   varnel-dialog-probe box-text CAPTION   the texts of the message box of that caption
//   varnel-dialog-probe ok          posts the OK command (IDOK), as the dialog manager does for
//                                   Enter when the focused control does not take the key itself
//
// Exit status 1 when the dialog is not open.
#include <windows.h>
// After windows.h:
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/win32/resource_ids.h"

namespace {

constexpr const wchar_t* kCaption = L"MAVO firmware updater V1.0";

std::string Narrow(const std::wstring& wide) {
    std::string text;
    for (wchar_t c : wide) {
        text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return text;
}

std::wstring WindowText(HWND window) {
    const LRESULT length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void PrintList(HWND dialog, int id, const char* name) {
    HWND combo = GetDlgItem(dialog, id);
    const LRESULT count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
    const LRESULT selected = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    std::string entries;
    std::string selectedText = "(none)";
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[64] = {};
        if (SendMessageW(combo, CB_GETLBTEXTLEN, i, 0) < 63) {
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
        }
        if (i != 0) {
            entries += ',';
        }
        entries += Narrow(text);
        if (i == selected) {
            selectedText = Narrow(text);
        }
    }
    std::printf("%s: enabled=%d selected=%s entries=%s\n", name, IsWindowEnabled(combo) ? 1 : 0,
                selectedText.c_str(), entries.c_str());
}

void PrintButton(HWND dialog, int id, const char* name) {
    HWND button = GetDlgItem(dialog, id);
    std::printf("%s: enabled=%d text=%s\n", name, IsWindowEnabled(button) ? 1 : 0,
                Narrow(WindowText(button)).c_str());
}

void PrintState(HWND dialog) {
    std::printf("caption: %s\n", Narrow(WindowText(dialog)).c_str());
    PrintList(dialog, IDC_PORT_LIST, "port-list");
    PrintList(dialog, IDC_BAUD_LIST, "baud-list");
    PrintButton(dialog, IDC_LOAD_MCU, "load-mcu");
    PrintButton(dialog, IDC_LOAD_FPGA, "load-fpga");
    PrintButton(dialog, IDC_UPDATE, "update");
    HWND bar = GetDlgItem(dialog, IDC_PROGRESS);
    std::printf("progress: range=%d..%d position=%d\n",
                static_cast<int>(SendMessageW(bar, PBM_GETRANGE, TRUE, 0)),
                static_cast<int>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0)),
                static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)));
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    const bool known = GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &thread) != 0;
    std::printf("focus: %d\n",
                known && thread.hwndFocus != nullptr ? GetDlgCtrlID(thread.hwndFocus) : -1);
    HWND log = GetDlgItem(dialog, IDC_LOG);
    const LONG style = GetWindowLongW(log, GWL_STYLE);
    std::printf("log: characters=%d read-only=%d\n",
                static_cast<int>(SendMessageW(log, WM_GETTEXTLENGTH, 0, 0)),
                (style & ES_READONLY) != 0 ? 1 : 0);
}

// A named CALLBACK function, not a lambda: on 32-bit Windows a lambda does not become the stdcall
// WNDENUMPROC.
BOOL CALLBACK PrintStaticText(HWND child, LPARAM /*unused*/) {
    wchar_t className[32] = {};
    GetClassNameW(child, className, 32);
    const std::wstring text = WindowText(child);
    if (_wcsicmp(className, L"Static") == 0 && !text.empty()) {
        std::printf("%s\n", Narrow(text).c_str());
    }
    return TRUE;
}

// The non-empty texts of a window's static controls, one a line (a message box's question).
void PrintStaticTexts(HWND window) {
    EnumChildWindows(window, PrintStaticText, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: varnel-dialog-probe state|log|origin|ok|box-text CAPTION|center ID "
                     "[box CAPTION]\n");
        return 2;
    }
    HWND dialog = FindWindowW(nullptr, kCaption);
    if (dialog == nullptr) {
        std::fprintf(stderr, "varnel-dialog-probe: the dialog is not open\n");
        return 1;
    }
    if (std::strcmp(argv[1], "state") == 0) {
        PrintState(dialog);
    } else if (std::strcmp(argv[1], "log") == 0) {
        std::string text = Narrow(WindowText(GetDlgItem(dialog, IDC_LOG)));
        std::string lines;
        for (char c : text) {
            if (c != '\r') {
                lines.push_back(c);
            }
        }
        std::fputs(lines.c_str(), stdout);
    } else if (std::strcmp(argv[1], "origin") == 0) {
        RECT rect;
        GetWindowRect(dialog, &rect);
        std::printf("%ld %ld\n", rect.left, rect.top);
    } else if (std::strcmp(argv[1], "ok") == 0) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    } else if (std::strcmp(argv[1], "box-text") == 0 && argc > 2) {
        HWND box =
            FindWindowW(L"#32770", std::wstring(argv[2], argv[2] + std::strlen(argv[2])).c_str());
        if (box == nullptr) {
            return 1;
        }
        PrintStaticTexts(box);
    } else if (std::strcmp(argv[1], "center") == 0 && argc > 2) {
        // Of the dialog's control, or of the control of its message box ("box" CAPTION).
        HWND owner = dialog;
        if (argc > 4 && std::strcmp(argv[3], "box") == 0) {
            owner = FindWindowW(L"#32770",
                                std::wstring(argv[4], argv[4] + std::strlen(argv[4])).c_str());
        }
        RECT rect;
        if (owner == nullptr || !GetWindowRect(GetDlgItem(owner, std::atoi(argv[2])), &rect)) {
            return 1;
        }
        std::printf("%ld %ld\n", (rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    } else {
        return 2;
    }
    return 0;
}
