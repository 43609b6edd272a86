// The exit codes of the command-line programs (varnel-flash, varnel-bundle).
#pragma once

enum EExitCode : int {
    kExitSuccess = 0,
    kExitDeviceFailed = 1,  // no response, verification failed, FPGA error or time-out
    kExitUsage = 2,         // bad arguments or input files; nothing was sent
    kExitPortFailed = 3,    // the port cannot be opened or configured
};

// A run stopped by a signal (Ctrl-C, SIGTERM) ends as a shell reports a program that signal
// ended: 128 + its number, 130 for SIGINT and 143 for SIGTERM.
constexpr int ExitCodeOfSignal(int signal) {
    return 128 + signal;
}
constexpr bool IsSignalExitCode(int code) {
    return code > 128;
}
