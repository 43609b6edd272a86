/*
 * Runs a station on a thread inside the test process and gives tests the means to steer and
 * observe it. Settings ties the station to the harness's report and stop request, Start launches
 * it, and Join waits for the end and hands back the exit code. Both console streams share one
 * temporary file, which Output reads back while the station may still be printing. The harness
 * owns all of these and must outlive the station's thread, so its destructor stops a run that was
 * not joined.
 */
#include "tests/cli/station_fixture.h"

#include <fstream>
#include <sstream>

#include "ports/port_selector.h"
#include "tests/cli/flash_process.h"

namespace {

constexpr std::uint32_t kFlashBase = 0x9D000000;

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            // One last look, so a condition that came true during the final sleep still counts.
            return condition();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

CDeviceConfig QuickUnitConfig() {
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.PullFpgaFiles = false;
    return config;
}

bool HoldsTheImage(const CDeviceSimulator& device) {
    return device.FlashBytes(kFlashBase, CCliFiles::kImageSize) == CCliFiles::ImageBytes();
}

CStationHarness::CStationHarness() : Units(Files.Dir() + "/units") {
    std::filesystem::create_directories(Units);
    Out = std::tmpfile();
    Streams = std::make_unique<CConsoleStreams>(Out, Out);
    std::string reason;
    Report.Open(ReportPath(), reason);
}

CStationHarness::~CStationHarness() {
    if (Runner.joinable()) {
        // A test that failed half-way: end the station as a second Ctrl-C would.
        Signals.Request(SIGINT);
        Signals.Request(SIGINT);
        Runner.join();
    }
    // The station goes before the file is closed, because the streams it was given write to Out.
    Running.reset();
    std::fclose(Out);
}

CStationSettings CStationHarness::Settings() const {
    CStationSettings settings;
    std::string reason;
    settings.Selectors.push_back(*ParsePortSelector(Glob(), reason));
    settings.Job.HexPath = Files.GoodHex();
    // Settings is const, but the station appends to this report; the cast needs a harness that was
    // not itself declared const.
    settings.Report = const_cast<CUnitReport*>(&Report);
    settings.Signals = &Signals;
    return settings;
}

void CStationHarness::Start(CStationSettings settings) {
    Lines = std::make_unique<CStationOutput>(*Streams, false, Glob());
    Running = std::make_unique<CStation>(std::move(settings), *Streams, *Lines);
    Runner = std::thread([this] {
        // The code is stored before Ended is set, so Join can't see the end and still read the
        // initial -1.
        ExitCode = Running->Run();
        Ended = true;
    });
}

int CStationHarness::Join(std::chrono::milliseconds timeout) {
    if (!WaitUntil([this] { return Ended.load(); }, timeout)) {
        return -1;
    }
    Runner.join();
    return ExitCode.load();
}

std::string CStationHarness::Output() const {
    std::string text;
    // Under the streams' lock: no line is written while the file is read back.
    Streams->Locked([&] {
        std::fflush(Out);
        std::rewind(Out);
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, Out)) > 0) {
            text.append(buffer, n);
        }
        // Back to the end, so the station's next line is appended.
        std::fseek(Out, 0, SEEK_END);
    });
    return text;
}

std::vector<std::vector<std::string>> ReadReport(const std::string& path) {
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : SplitLines(ReadTextFile(path))) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, ',')) {
            fields.push_back(field);
        }
        // getline yields no field after a final comma: "a,," gives "a" and "", and the third,
        // empty field is added here.
        if (!line.empty() && line.back() == ',') {
            fields.emplace_back();
        }
        rows.push_back(fields);
    }
    return rows;
}
