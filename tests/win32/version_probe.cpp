// varnel-version-probe.exe: what Explorer's Properties (the Details tab) show of a program, read
// the way Explorer reads it (GetFileVersionInfo, VerQueryValue), and the program's manifest:
//
//   varnel-version-probe FILE.exe
//
// prints "file-version: 1.0.0.0", "product-version: 1.0.0.0", then each string of the version
// resource as "Name: value", then "manifest:" and the manifest's text. Works on a 32-bit program
// from a 64-bit process too (both are only read). Exit status 1 when FILE has no version resource.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* wide) {
    std::string text;
    for (; *wide != L'\0'; ++wide) {
        text.push_back(*wide < 0x80 ? static_cast<char>(*wide) : '?');
    }
    return text;
}

void PrintVersion(const char* label, DWORD high, DWORD low) {
    std::printf("%s: %lu.%lu.%lu.%lu\n", label, static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)), static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
}

bool PrintVersionResource(const wchar_t* path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> data(size);
    if (!GetFileVersionInfoW(path, 0, size, data.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
        fixed != nullptr) {
        PrintVersion("file-version", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
        PrintVersion("product-version", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    }
    // The strings of the first translation the resource names, as Explorer takes them.
    struct Translation {
        WORD Language;
        WORD CodePage;
    }* translation = nullptr;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation) {
        return true;
    }
    for (const wchar_t* name :
         {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
          L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t query[128];
        swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->Language,
                 translation->CodePage, name);
        wchar_t* value = nullptr;
        if (VerQueryValueW(data.data(), query, reinterpret_cast<void**>(&value), &length) &&
            value != nullptr) {
            std::printf("%s: %s\n", Narrow(name).c_str(), Narrow(value).c_str());
        }
    }
    return true;
}

void PrintManifest(const wchar_t* path) {
    HMODULE module =
        LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return;
    }
    // 24: RT_MANIFEST (the macro is the narrow form).
    if (HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        const DWORD size = SizeofResource(module, resource);
        if (HGLOBAL loaded = LoadResource(module, resource)) {
            const char* text = static_cast<const char*>(LockResource(loaded));
            std::printf("manifest:\n%.*s\n", static_cast<int>(size), text);
        }
    }
    FreeLibrary(module);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: varnel-version-probe FILE.exe\n");
        return 2;
    }
    if (!PrintVersionResource(argv[1])) {
        std::printf("no version resource\n");
        return 1;
    }
    PrintManifest(argv[1]);
    return 0;
}
