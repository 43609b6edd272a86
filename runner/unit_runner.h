// The unit runner: one job on one port, to the unit's record. One port, several ports and a
// station's units all run through RunUnit (varnel-flash's CStation starts them, each on a thread
// of its own from a CUnitPool); so would a library that runs units for its caller, whose
// reporter turns the unit's sentences, progress and hints into the caller's callbacks and whose
// stop request is the caller's cancel.
//
//   CUnitRecord record = RunUnit(job, NamedPort("/dev/ttyUSB0"), reporter, {});
//
// A port chosen by its USB identity is read again from the source it was chosen from right
// before it is opened: another adapter under its name is not flashed ("identity-changed").
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/stop_request.h"
#include "ports/port_scan.h"
#include "runner/run_reporter.h"
#include "runner/stamp_values.h"
#include "runner/trace_output.h"
#include "runner/unit_job.h"
#include "runner/unit_record.h"

struct CUnitSettings {
    // Where the port was chosen from (nullptr: this machine's ports): its identity is read again
    // there, and, with EndsWhenPortGone, whether it is still there.
    const CPortSource* Ports = nullptr;
    // A station's unit: its port's device gone from the system (unplugged) ends the update at
    // once as "port-failed"; one of its names gone while the device stays does not.
    bool EndsWhenPortGone = false;
    // The unit's trace file, open, or none: the unit's trace is then dropped.
    CTraceFile* Trace = nullptr;
    // Read on every turn: once it holds a signal, the update ends as interrupted.
    const CStopRequest* Stop = nullptr;
    // The port's name in the record and every line ("simulated"); its path when empty.
    std::string Label;
    // The unit's number in the run, from 1 (a stamp's program is told it).
    int UnitNumber = 1;
    // The stamps' values, when the caller took them (a station takes them as it starts each
    // unit, so they follow the order of starting); else the unit takes them itself.
    std::optional<CStampTake> Stamps;
};

// Runs the job on the port on this thread, reporting through reporter; the engine has stopped,
// the port is closed and the trace written out when it returns.
CUnitRecord RunUnit(const CUnitJob& job, const CChosenPort& port, CRunReporter& reporter,
                    const CUnitSettings& settings);

// Units on threads of their own, each known by the key of its port's device so that one device
// is never run twice at once.
class CUnitPool {
  public:
    CUnitPool() = default;
    ~CUnitPool();  // waits for every unit
    CUnitPool(const CUnitPool&) = delete;
    CUnitPool& operator=(const CUnitPool&) = delete;

    // Runs run on a thread of its own. False, with the system's reason, when no thread could be
    // started: nothing runs then.
    bool Start(const std::string& key, std::function<void()> run, std::string& reason);
    // Joins the units whose run has returned; true when there were any.
    bool ReapEnded();
    // Waits up to timeout until a unit's run returns (at once when one has and is not reaped).
    void WaitForEnd(std::chrono::milliseconds timeout);
    // Whether a unit of this key has not been reaped yet.
    bool IsRunning(const std::string& key) const;
    // Units not reaped yet.
    std::size_t Count() const { return Units.size(); }

  private:
    struct CUnit {
        std::string Key;
        std::thread Thread;
        bool Ended = false;  // under Lock
    };

    mutable std::mutex Lock;
    std::condition_variable EndedSignal;
    std::list<std::unique_ptr<CUnit>> Units;  // the loop's thread only (Ended under Lock)
};
