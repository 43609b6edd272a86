// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on a Windows console) ask varnel-flash to stop, and
// it stops with a record instead of dying mid-sentence: every session sees the request on its next
// turn, ends its update as interrupted, stops sending, closes its port, writes out its trace and
// tells its result; the summary follows and the program exits with 128 + the signal's number.
//
// The handler does nothing but store the signal's number in a lock-free atomic (all a handler may
// safely do); the sessions read it. It is installed for one signal only: a second Ctrl-C, for a
// run that does not stop, ends the program at once as the system would have.
#pragma once

#include "base/stop_request.h"

// What a second Ctrl-C does.
enum class ERepeatedSignal {
    EndsProgram,  // the system's own action: the program ends at once
    IsCounted,    // handled as the first: a station's second signal cuts its running units
};

// While it lives, SIGINT and SIGTERM request a stop of the process's CStopRequest (cleared when
// it begins) instead of ending the program; the former handlers come back when it ends. One at a
// time. Only the first signal is handled unless repeated signals are counted.
class CInterruptHandlers {
  public:
    explicit CInterruptHandlers(ERepeatedSignal repeated = ERepeatedSignal::EndsProgram);
    ~CInterruptHandlers();
    CInterruptHandlers(const CInterruptHandlers&) = delete;
    CInterruptHandlers& operator=(const CInterruptHandlers&) = delete;

    // What the handlers request.
    static const CStopRequest& Request();
};
