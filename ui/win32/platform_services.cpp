/*
 * Shows two modal Win32 boxes, widening the program's strings for the system and turning the
 * chosen path back into a narrow string.
 */
#include "ui/win32/platform_services.h"

#include <commdlg.h>

#include <string>

#include "ui/file_filter.h"
#include "ui/win32/win32_text.h"

std::optional<std::string> COpenFileDialog::Ask(const char* filter) {
    const std::string filterText = filter != nullptr ? filter : "";
    // The dialog's filter: description and patterns, each ended by a NUL, the list by one more.
    std::wstring filterList;
    for (const CFileFilterEntry& entry : ParseFileFilter(filterText)) {
        filterList += Widen(entry.Description);
        filterList.push_back(L'\0');
        filterList += Widen(entry.Patterns);
        filterList.push_back(L'\0');
    }
    filterList.push_back(L'\0');
    const std::wstring title = Widen(FileDialogTitle(filterText));

    // Zeroed because the dialog reads this buffer as the initial file name: a leading NUL means
    // none. Its size is passed on in characters, not bytes.
    wchar_t path[MAX_PATH * 4] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Owner;
    // The structure keeps bare pointers, so filterList, title and path must stay alive and
    // unchanged until the call returns.
    dialog.lpstrFilter = filterList.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = static_cast<DWORD>(std::size(path));
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    // Zero means a cancel or an error, such as a path too long for the buffer; both come back as
    // no file.
    if (!GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    std::string chosen = PathForFopen(path);
    if (chosen.empty()) {
        return std::nullopt;
    }
    return chosen;
}

void ShowPortErrorBox(HWND owner, const std::string& port, const CPortOpenError& error) {
    std::string text = error.Message;
    // Without a reason the box shows the message alone; without a port name the reason has no
    // prefix.
    if (!error.Reason.empty()) {
        text += "\n\n" + (port.empty() ? error.Reason : port + ": " + error.Reason);
    }
    MessageBoxW(owner, Widen(text).c_str(), L"", MB_OK | MB_ICONWARNING);
}
