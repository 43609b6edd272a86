// varnel-flash's exit codes.
#pragma once

enum EExitCode : int {
    kExitSuccess = 0,
    kExitDeviceFailed = 1,  // no response, verification failed, FPGA error or time-out
    kExitUsage = 2,         // bad arguments or input files; nothing was sent
    kExitPortFailed = 3,    // the port cannot be opened or configured
};
