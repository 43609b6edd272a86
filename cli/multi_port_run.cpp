/*
 * Runs one flash session per port, each on its own thread, and sums the results up in an exit code
 * and a table or JSON line. RunPortsInParallel first opens the trace files, then starts the
 * workers, joins them and only then reads the results. Each worker writes to its own element of a
 * results vector sized beforehand, which is why that vector needs no lock. The streams, the
 * progress board and the optional report are shared by the workers.
 */
#include "cli/multi_port_run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "cli/early_end.h"
#include "cli/exit_codes.h"
#include "cli/json_reporter.h"
#include "cli/progress_board.h"
#include "cli/text_reporter.h"

namespace {

std::string FormatSeconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

}  // namespace

// The signal codes need a loop of their own: the second loop returns at the first device failure,
// which would hide a 130 further down the list. Port and input failures are only noted there,
// since a later device failure outranks them: 2, 3 gives 3, and 2, 3, 1 gives 1. Any code not
// named in the switch counts as a device failure, and an empty list gives success.
int OverallExitCode(const std::vector<CPortResult>& results) {
    for (const CPortResult& result : results) {
        if (IsSignalExitCode(result.ExitCode)) {
            return result.ExitCode;
        }
    }
    bool portFailed = false;
    bool inputFailed = false;
    for (const CPortResult& result : results) {
        switch (result.ExitCode) {
            case kExitSuccess:
                break;
            case kExitPortFailed:
                portFailed = true;
                break;
            case kExitUsage:
                inputFailed = true;
                break;
            default:
                return kExitDeviceFailed;
        }
    }
    if (portFailed) {
        return kExitPortFailed;
    }
    return inputFailed ? kExitUsage : kExitSuccess;
}

std::string DescribeResult(const CPortResult& result) {
    if (result.Succeeded()) {
        if (!result.Outcome.FirmwareCurrent) {
            return "succeeded";
        }
        // Both cases mean the firmware was current; the step at which the update ended tells a
        // mere check from an update that had nothing to do.
        return result.Outcome.Step == EUpdateStep::CheckingFirmware ? "matches the file"
                                                                    : "already current";
    }
    // A named failure or a refusal has its own text; only without either does the exit code decide
    // the wording.
    if (result.Outcome.Failure != EUpdateFailure::None || !result.Refused.empty()) {
        return "failed: " + FailureName(result);
    }
    return result.ExitCode == kExitUsage ? "failed: input file" : "failed";
}

// The starting widths are the lengths of the headings "Port" and "Result". Each width is the
// largest of its column, so the unsigned subtractions in row cannot wrap: with /dev/ttyUSB0 in the
// list, 12 wide, "Port" gets 8 spaces. A new text column needs its width measured in the first
// loop too.
std::string FormatSummaryTable(const std::vector<CPortResult>& results) {
    std::size_t portWidth = 4;
    std::size_t resultWidth = 6;
    for (const CPortResult& result : results) {
        portWidth = std::max(portWidth, result.Port.size());
        resultWidth = std::max(resultWidth, DescribeResult(result).size());
    }
    auto row = [&](const std::string& port, const std::string& outcome, const std::string& time,
                   const std::string& bytes) {
        char text[64];
        std::snprintf(text, sizeof text, "  %9s  %9s", time.c_str(), bytes.c_str());
        std::string line = port + std::string(portWidth - port.size(), ' ') + "  " + outcome +
                           std::string(resultWidth - outcome.size(), ' ') + text;
        return line + "\n";
    };
    std::string table = row("Port", "Result", "Time", "Bytes");
    for (const CPortResult& result : results) {
        table += row(result.Port, DescribeResult(result), FormatSeconds(result.Elapsed),
                     std::to_string(result.BytesWritten));
    }
    return table;
}

int RunPortsInParallel(const CMultiPortSettings& settings, CConsoleStreams& streams) {
    const std::size_t count = settings.Ports.size();
    std::vector<std::unique_ptr<CTraceFile>> traces(count);
    // All trace files are opened before the first thread starts, so a failure here can return with
    // no session to stop. Ports beyond the list keep a null trace.
    for (std::size_t i = 0; i < settings.TraceFiles.size() && i < count; ++i) {
        traces[i] = std::make_unique<CTraceFile>();
        std::string reason;
        if (!traces[i]->Open(settings.TraceFiles[i], settings.Ports[i], reason)) {
            return EndBeforeStart(streams, settings.Json, kExitUsage,
                                  "trace file " + settings.TraceFiles[i] + ": " + reason);
        }
    }

    CProgressBoard board(streams, settings.Ports, settings.ProgressBoard && !settings.Json);
    // Sized once and never grown, so a worker's reference to its element stays valid while the
    // others write theirs.
    std::vector<CPortResult> results(count);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        // The index is captured by value because the loop moves on while the worker runs. The rest
        // is captured by reference, which holds because every started worker is joined before this
        // function returns.
        auto run = [&settings, &streams, &results, &board, &traces, i] {
            // Without a trace file the port's trace is dropped, as the process's is.
            CNullTraceSink dropped;
            CThreadTraceScope scope(&dropped);
            // Each worker changes its own copy; the settings shared by all stay untouched.
            CFlashSessionSettings session = settings.Session;
            session.PortPath = settings.Ports[i];
            session.Trace = traces[i].get();
            // The per-port lists may be shorter than Ports, here as with the USB serials below; a
            // port without an entry keeps the session's common setting.
            if (i < settings.CheckBeforeOpen.size()) {
                session.CheckBeforeOpen = settings.CheckBeforeOpen[i];
            }
            std::unique_ptr<CRunReporter> reporter;
            if (settings.Json) {
                reporter = std::make_unique<CJsonReporter>(streams, session.PortPath);
            } else {
                reporter =
                    std::make_unique<CTextReporter>(streams, session.PortPath + ": ", board, i);
            }
            // The session (its engine and worker) ends before the reporter and the trace scope.
            CFlashSession flash(session, *reporter);
            flash.Run();
            results[i] = flash.GetResult();
            board.Ended(i, DescribeResult(results[i]));
            if (settings.Report != nullptr) {
                CUnitRecord record;
                record.Ended = std::chrono::system_clock::now();
                record.UsbSerial = i < settings.UsbSerials.size() ? settings.UsbSerials[i] : "";
                record.HexFile = session.HexPath;
                record.Result = results[i];
                std::string reason;
                // A report that cannot be written is told on standard error but does not change
                // the port's result or the exit code.
                if (!settings.Report->Append(record, reason)) {
                    streams.WriteErr("varnel-flash: report " + settings.Report->GetPath() + ": " +
                                     reason);
                }
            }
        };
        try {
            // The thread constructor throws when the system can start no more threads. The port
            // then gets a failed result of its own and the loop goes on; letting the exception out
            // would destroy joinable threads, which terminates the program.
            workers.emplace_back(run);
        } catch (const std::system_error& e) {
            results[i].Port = settings.Ports[i];
            results[i].ExitCode = kExitDeviceFailed;
            results[i].Error = std::string("cannot start its thread: ") + e.what();
            streams.WriteErr("varnel-flash: " + settings.Ports[i] + ": " + results[i].Error);
        }
    }
    // The joins make the workers' results visible to this thread; nothing may read them earlier.
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Closed before the summary is written, when no worker is left to update it.
    board.Close();

    const int code = OverallExitCode(results);
    if (settings.Json) {
        std::vector<CJsonLine> ports;
        for (const CPortResult& result : results) {
            ports.push_back(CJsonReporter::ResultLine(result));
        }
        const auto succeeded = std::count_if(results.begin(), results.end(),
                                             [](const CPortResult& r) { return r.Succeeded(); });
        streams.WriteOut(CJsonLine("result")
                             .AddBool("ok", code == kExitSuccess)
                             .AddInt("exit_code", code)
                             .AddInt("succeeded", succeeded)
                             .AddInt("failed", static_cast<std::int64_t>(count) - succeeded)
                             .AddObjects("ports", ports)
                             .Text());
    } else {
        // The heading row is there even without ports, so the table is never empty and has a line
        // end to remove.
        std::string table = FormatSummaryTable(results);
        table.pop_back();  // WriteOut adds the last line end
        streams.WriteOut(table);
    }
    return code;
}
