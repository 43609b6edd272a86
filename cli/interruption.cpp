#include "cli/interruption.h"

#include <csignal>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

CStopRequest gStopRequest;
std::atomic<bool> gCountRepeats{false};

#ifdef _WIN32

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        return FALSE;  // closing the console, logging off: the system's own end
    }
    if (gStopRequest.Signal() != 0 && !gCountRepeats.load()) {
        return FALSE;  // asked again: end at once
    }
    gStopRequest.Request(SIGINT);
    return TRUE;
}

#else

void OnSignal(int signal) {
    gStopRequest.Request(signal);
}

struct CFormerAction {
    int Signal;
    struct sigaction Action;
    bool Replaced;
};

CFormerAction gFormer[] = {{SIGINT, {}, false}, {SIGTERM, {}, false}};

#endif

}  // namespace

CInterruptHandlers::CInterruptHandlers(ERepeatedSignal repeated) {
    gStopRequest.Clear();
    gCountRepeats.store(repeated == ERepeatedSignal::IsCounted);
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; unless repeats are counted, the handler is the system's
    // again after one signal.
    action.sa_flags = SA_RESTART;
    if (repeated == ERepeatedSignal::EndsProgram) {
        action.sa_flags |= SA_RESETHAND;
    }
    for (CFormerAction& former : gFormer) {
        former.Replaced = false;
        if (sigaction(former.Signal, nullptr, &former.Action) != 0 ||
            former.Action.sa_handler == SIG_IGN) {
            continue;  // a signal ignored by whoever started us stays ignored
        }
        former.Replaced = sigaction(former.Signal, &action, nullptr) == 0;
    }
#endif
}

CInterruptHandlers::~CInterruptHandlers() {
#ifdef _WIN32
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
#else
    for (CFormerAction& former : gFormer) {
        if (former.Replaced) {
            sigaction(former.Signal, &former.Action, nullptr);
        }
    }
#endif
}

const CStopRequest& CInterruptHandlers::Request() {
    return gStopRequest;
}
