/*
 * Runs a program with its output on a pipe and returns the first line, or the reason there is
 * none. The handles the program inherits are prepared first, and this process's copies are closed
 * right after the start so that the end of the output can be noticed. The pipe is polled until it
 * breaks or the deadline passes, then the process gets what is left of the same time to exit. Exit
 * code and text are judged last, once the process has ended.
 */
#include <windows.h>

#include <cstring>
#include <map>
#include <string>

#include "ports/child_program.h"

namespace {

// The most of a program's output that is kept: a value is one short line.
constexpr std::size_t kMaxOutput = 64 * 1024;

// The environment block: this process's variables with the added ones in their place.
std::string EnvironmentBlock(const std::vector<std::pair<std::string, std::string>>& added) {
    // Keyed by name, so an added value overwrites the inherited one, and the block comes out
    // sorted by name.
    std::map<std::string, std::string> variables;
    if (char* block = GetEnvironmentStringsA()) {
        for (const char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) {
            const std::string text = entry;
            // Searching from position 1 keeps the leading '=' in the name: "=C:=C:\work" becomes
            // the name "=C:" with the value "C:\work".
            const std::size_t equals = text.find('=', 1);  // "=C:" entries start with '='
            if (equals != std::string::npos) {
                variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : added) {
        variables[name] = value;
    }
    std::string result;
    for (const auto& [name, value] : variables) {
        result += name + "=" + value;
        result.push_back('\0');
    }
    // Each entry ends with its own NUL; this further one marks the end of the block for
    // CreateProcess.
    result.push_back('\0');
    return result;
}

}  // namespace

CProgramLine RunProgramForLine(const std::string& program,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               std::chrono::milliseconds timeout) {
    CProgramLine result;
    // TRUE makes the handles created with it inheritable, which the program needs to use them as
    // its standard input and output.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        result.Reason = "cannot make a pipe: error " + std::to_string(GetLastError());
        return result;
    }
    // The pipe was made with both ends inheritable; the read end is for this process alone, so the
    // flag is taken off before the start.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // Quoted because CreateProcess splits the command line at spaces: a path below "C:\Program
    // Files" would otherwise be cut after "C:\Program".
    std::string commandLine = "\"" + program + "\"";
    std::string block = EnvironmentBlock(environment);
    const BOOL started =
        CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                       block.data(), nullptr, &startup, &process);
    // Saved at once, since the CloseHandle calls that follow may replace the last error.
    const DWORD startError = GetLastError();
    // As long as this process held a write end, the pipe would never break and the loop below
    // could not see the program close its output.
    CloseHandle(writeEnd);
    if (nul != INVALID_HANDLE_VALUE) {
        CloseHandle(nul);
    }
    if (!started) {
        CloseHandle(readEnd);
        result.Reason = "cannot run it: error " + std::to_string(startError);
        return result;
    }
    std::string output;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    bool timedOut = false;
    for (;;) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe with no time limit, so the pipe is asked first how
        // much is waiting. The call fails once the write ends are closed and the data is used up.
        if (!PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr)) {
            break;  // the program closed its output
        }
        if (available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) || got == 0) {
                break;
            }
            // Past the limit the bytes are read and dropped, so the program is not stuck writing
            // to a full pipe.
            if (output.size() < kMaxOutput) {
                output.append(buffer, got);
            }
            continue;
        }
        if (GetTickCount64() >= deadline) {
            timedOut = true;
            break;
        }
        Sleep(5);
    }
    CloseHandle(readEnd);
    const ULONGLONG now = GetTickCount64();
    // The comparison guards the unsigned subtraction, which would wrap to a huge wait when the
    // deadline has passed; 0 just asks whether the process has ended.
    if (timedOut || WaitForSingleObject(process.hProcess,
                                        static_cast<DWORD>(deadline > now ? deadline - now : 0)) !=
                        WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process is gone, so its end is waited for. The exit
        // code 1 given to it is not reported, as the timeout is tested first.
        WaitForSingleObject(process.hProcess, INFINITE);
        timedOut = true;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (timedOut) {
        result.Reason = "gave no answer within " + std::to_string(timeout.count() / 1000) + " s";
        return result;
    }
    if (code != 0) {
        result.Reason = "exited with " + std::to_string(code);
        return result;
    }
    // Only the first line counts: output that starts with an empty line ends as "printed nothing",
    // whatever follows.
    result.Line = output.substr(0, output.find('\n'));
    if (!result.Line.empty() && result.Line.back() == '\r') {
        result.Line.pop_back();
    }
    if (result.Line.empty()) {
        result.Reason = "printed nothing";
        return result;
    }
    result.Succeeded = true;
    return result;
}
