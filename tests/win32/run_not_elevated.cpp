// varnel-run-not-elevated.exe PROGRAM [ARGUMENTS...]: runs the program as this user without the
// administrators' rights, as Windows runs it for a user who has not elevated under UAC (the
// Administrators group held for deny only), with this console's standard streams; exits with the
// program's exit status (125 when it could not be started). For the scripts that check what a
// program does when it is not run as administrator.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Quoted(const char* argument) {
    std::string quoted = "\"";
    for (const char* c = argument; *c != '\0'; ++c) {
        if (*c == '"') {
            quoted += '\\';
        }
        quoted += *c;
    }
    return quoted + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    constexpr int kNotStarted = 125;
    if (argc < 2) {
        std::fputs("usage: varnel-run-not-elevated PROGRAM [ARGUMENTS...]\n", stderr);
        return kNotStarted;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY,
                          &token)) {
        std::fprintf(stderr, "OpenProcessToken failed: %lu\n", GetLastError());
        return kNotStarted;
    }
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    SID_AND_ATTRIBUTES denyOnly{administrators, 0};
    HANDLE restricted = nullptr;
    if (!CreateRestrictedToken(token, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted)) {
        std::fprintf(stderr, "CreateRestrictedToken failed: %lu\n", GetLastError());
        return kNotStarted;
    }
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            commandLine += ' ';
        }
        commandLine += Quoted(argv[i]);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    if (!CreateProcessAsUserA(restricted, nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "CreateProcessAsUser failed: %lu\n", GetLastError());
        return kNotStarted;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = kNotStarted;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
