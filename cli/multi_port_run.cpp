#include "cli/multi_port_run.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/version.h"
#include "cli/exit_codes.h"
#include "cli/json_reporter.h"
#include "cli/text_reporter.h"

namespace {

std::string LastPathElement(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "port" : name;
}

// One port's trace file.
class CPortTrace {
  public:
    CPortTrace() = default;
    ~CPortTrace() {
        if (File != nullptr) {
            std::fclose(File);
        }
    }
    CPortTrace(const CPortTrace&) = delete;
    CPortTrace& operator=(const CPortTrace&) = delete;

    bool Open(const std::string& path, const std::string& port, std::string& reason) {
        File = std::fopen(path.c_str(), "wb");  // the same bytes on every system
        if (File == nullptr) {
            reason = std::error_code(errno, std::generic_category()).message();
            return false;
        }
        Sink = CFileTraceSink(File);
        // Written before any thread uses the sink: a trace reads the same from either front end.
        Sink.Write(kBanner, sizeof kBanner - 1);
        const std::string version =
            "[varnel-flash] version " + std::string(VarnelVersion()) + " port " + port + "\n";
        Sink.Write(version.data(), version.size());
        return true;
    }
    CTraceSink* GetSink() { return File != nullptr ? &Sink : nullptr; }

  private:
    static constexpr char kBanner[] = "---------- Standard output to log file.------------\n";
    std::FILE* File = nullptr;
    CFileTraceSink Sink{nullptr};
};

std::string FormatSeconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}

}  // namespace

std::vector<std::string> TraceFileNames(const std::vector<std::string>& ports) {
    std::map<std::string, int> uses;
    for (const std::string& port : ports) {
        ++uses[LastPathElement(port)];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string base = LastPathElement(ports[i]);
        names.push_back((uses[base] > 1 ? std::to_string(i + 1) + "-" : std::string()) + base +
                        ".log");
    }
    return names;
}

int OverallExitCode(const std::vector<CPortResult>& results) {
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
        return result.Outcome.Step == EUpdateStep::CheckingFirmware ? "matches the file"
                                                                    : "already current";
    }
    if (result.Outcome.Failure != EUpdateFailure::None) {
        return std::string("failed: ") + UpdateFailureName(result.Outcome.Failure);
    }
    return result.ExitCode == kExitUsage ? "failed: input file" : "failed";
}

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
    std::vector<std::unique_ptr<CPortTrace>> traces(count);
    if (settings.TraceFolder) {
        std::error_code error;
        std::filesystem::create_directories(*settings.TraceFolder, error);
        if (error) {
            streams.WriteErr("varnel-flash: trace folder " + *settings.TraceFolder + ": " +
                             error.message());
            return kExitUsage;
        }
        const std::vector<std::string> names = TraceFileNames(settings.Ports);
        for (std::size_t i = 0; i < count; ++i) {
            const std::string path = *settings.TraceFolder + "/" + names[i];
            traces[i] = std::make_unique<CPortTrace>();
            std::string reason;
            if (!traces[i]->Open(path, settings.Ports[i], reason)) {
                streams.WriteErr("varnel-flash: trace file " + path + ": " + reason);
                return kExitUsage;
            }
        }
    }

    std::vector<CPortResult> results(count);
    std::vector<std::thread> workers;
    for (std::size_t i = 0; i < count; ++i) {
        CTraceSink* trace = traces[i] ? traces[i]->GetSink() : nullptr;
        auto run = [&settings, &streams, &results, trace, i] {
            // Without a trace folder the port's trace is dropped, as the process's is.
            CNullTraceSink dropped;
            CThreadTraceScope scope(trace != nullptr ? trace : &dropped);
            CFlashSessionSettings session = settings.Session;
            session.PortPath = settings.Ports[i];
            std::unique_ptr<CRunReporter> reporter;
            if (settings.Json) {
                reporter = std::make_unique<CJsonReporter>(streams, session.PortPath);
            } else {
                reporter = std::make_unique<CTextReporter>(streams, session.PortPath + ": ");
            }
            // The session (its engine and worker) ends before the reporter and the trace scope.
            CFlashSession flash(session, *reporter);
            flash.Run();
            results[i] = flash.GetResult();
        };
        try {
            workers.emplace_back(run);
        } catch (const std::system_error& e) {
            results[i].Port = settings.Ports[i];
            results[i].ExitCode = kExitDeviceFailed;
            results[i].Error = std::string("cannot start its thread: ") + e.what();
            streams.WriteErr("varnel-flash: " + settings.Ports[i] + ": " + results[i].Error);
        }
    }
    for (std::thread& worker : workers) {
        worker.join();
    }

    const int code = OverallExitCode(results);
    if (settings.Json) {
        std::string ports = "[";
        for (const CPortResult& result : results) {
            if (ports.size() > 1) {
                ports += ',';
            }
            ports += CJsonReporter::ResultLine(result).Text();
        }
        ports += "]";
        const auto succeeded = std::count_if(results.begin(), results.end(),
                                             [](const CPortResult& r) { return r.Succeeded(); });
        streams.WriteOut(CJsonLine("result")
                             .AddBool("ok", code == kExitSuccess)
                             .AddInt("exit_code", code)
                             .AddInt("succeeded", succeeded)
                             .AddInt("failed", static_cast<std::int64_t>(count) - succeeded)
                             .AddRaw("ports", ports)
                             .Text());
    } else {
        std::string table = FormatSummaryTable(results);
        table.pop_back();  // WriteOut adds the last line end
        streams.WriteOut(table);
    }
    return code;
}
