#include "ui/win32/platform_services.h"

#include <commdlg.h>

#include <string>

#include "ui/win32/win32_text.h"

namespace {

// "MCU file (*.hex)" -> "Open MCU file".
std::wstring TitleFor(const std::string& filter) {
    const std::string::size_type cut = filter.find(" (");
    const std::string what = filter.substr(0, cut == std::string::npos ? filter.find('|') : cut);
    return Widen("Open " + what);
}

}  // namespace

std::optional<std::string> COpenFileChooser::ChooseFile(const char* filter) {
    const std::string filterText = filter != nullptr ? filter : "";
    // The dialog's filter separates with NULs and ends with two.
    std::wstring filterList = Widen(filterText);
    for (wchar_t& c : filterList) {
        if (c == L'|') {
            c = L'\0';
        }
    }
    filterList.push_back(L'\0');
    const std::wstring title = TitleFor(filterText);

    wchar_t path[MAX_PATH * 4] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Owner;
    dialog.lpstrFilter = filterList.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = path;
    dialog.nMaxFile = static_cast<DWORD>(std::size(path));
    dialog.lpstrTitle = title.c_str();
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!GetOpenFileNameW(&dialog)) {
        return std::nullopt;
    }
    std::string chosen = PathForFopen(path);
    if (chosen.empty()) {
        return std::nullopt;
    }
    return chosen;
}

void CMessageBoxPresenter::ShowMessage(const char* text) {
    MessageBoxW(Owner, Widen(text != nullptr ? text : "").c_str(), L"", MB_OK | MB_ICONWARNING);
}

void CMessageBoxPresenter::ShowFailure(const char* text, const std::string& detail) {
    const std::string sentence = text != nullptr ? text : "";
    MessageBoxW(Owner, Widen(detail.empty() ? sentence : sentence + "\n\n" + detail).c_str(), L"",
                MB_OK | MB_ICONWARNING);
}
