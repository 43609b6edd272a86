/*
 * Converts text between UTF-8, the ANSI code page and UTF-16 by calling the Win32 converter twice,
 * first to measure and then to fill. PathForFopen accepts the ANSI form only if no character was
 * lost, and otherwise tries the short path.
 */
#include "ui/win32/win32_text.h"

#include <windows.h>

namespace {

std::string ToCodePage(const std::wstring& wide, UINT codePage, bool* lossy) {
    // The Win32 call fails on a zero length, so empty text returns first and *lossy keeps the
    // caller's value.
    if (wide.empty()) {
        return {};
    }
    BOOL usedDefault = FALSE;
    // With CP_UTF8 the API rejects a used-default pointer and WC_NO_BEST_FIT_CHARS; elsewhere that
    // flag stops lookalike letters from passing as exact.
    BOOL* usedDefaultOut = codePage == CP_UTF8 ? nullptr : &usedDefault;
    const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int length =
        WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                            nullptr, usedDefaultOut);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
        WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()),
                            text.data(), length, nullptr, usedDefaultOut);
    }
    if (lossy != nullptr) {
        *lossy = usedDefault != FALSE || length <= 0;
    }
    return text;
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            length);
    }
    return wide;
}

std::string NarrowUtf8(const std::wstring& wide) {
    return ToCodePage(wide, CP_UTF8, nullptr);
}

std::string PathForFopen(const std::wstring& path) {
    bool lossy = false;
    std::string ansi = ToCodePage(path, CP_ACP, &lossy);
    if (!lossy) {
        return ansi;
    }
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    // A path too long for the buffer comes back as the size needed.
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    ansi = ToCodePage(std::wstring(shortPath, length), CP_ACP, &lossy);
    return lossy ? std::string() : ansi;
}
