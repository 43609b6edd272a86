// varnel-throughput: how close an update comes to what the serial line allows.
//
// Each row runs a whole command-line update (the varnel-flash session, in this process) against
// the device simulator paced at the line rate, and reads the exchange off the simulator's own
// records: when it began and ended, the wire bytes both ways and the device's own delays. The
// ceiling is that exchange with no host time at all: the wire bytes at baud / 10 bytes a second
// plus the device's delays. Every time here comes from the simulator's line model, so the figures
// hold on a busy machine as long as each side reacts within a fraction of a frame's line time.
// Each row runs again with the engine's fixed 20 ms turn, for the speed-up. Every firmware row
// without device delays has a packed twin (--pack-records: records of 248 data bytes filling each
// frame), run right after it, with its speed-up over the file's own records. Each firmware row
// also tells its payload throughput: the share of the raw line that carried firmware (firmware
// bytes x 10 / rate / seconds).
//
// Then the same updates through a USB-serial adapter that holds the device's answers until its
// 16 ms latency timer ticks (the simulator's adapter model): once with the driver taking the
// port's low-latency request (the timer then ticks every millisecond), once refusing it. This
// program links the adapter driver shim, so the request is the serial port's own ioctl call. The
// refused rows also tell when the hint about slow answers came, from the start of programming.
//
// Then varnel-flash itself (the program next to this one) updates 1 MiB as a child process: its
// peak resident memory, and how long it takes to exit once its last frame is through.
//
// Output: one `name: value` per line, the last one `min_ratio_to_ceiling: X`.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "runner/flash_session.h"
#include "runner/run_reporter.h"
#include "sim/device_simulator.h"
#include "sim/line_pacer.h"
#include "sim/ser2net_server.h"

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = SimClock;

constexpr std::uint32_t kFlashAddress = 0x9D000000;
constexpr unsigned kRates[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800};

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                      std::size_t count) {
    Bytes record = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address), type};
    record.insert(record.end(), data, data + count);
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    record.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : record) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

// Intel HEX of the image at kFlashAddress in 16-byte records, as objcopy writes it.
std::string HexText(const Bytes& image) {
    std::string text;
    std::uint32_t upper = 0xFFFFFFFF;
    for (std::size_t at = 0; at < image.size(); at += 16) {
        const std::uint32_t address = kFlashAddress + static_cast<std::uint32_t>(at);
        if ((address >> 16) != upper) {
            upper = address >> 16;
            const std::uint8_t ela[2] = {static_cast<std::uint8_t>(upper >> 8),
                                         static_cast<std::uint8_t>(upper)};
            text += HexRecord(4, 0, ela, 2);
        }
        text += HexRecord(0, static_cast<std::uint16_t>(address), image.data() + at,
                          std::min<std::size_t>(16, image.size() - at));
    }
    return text + HexRecord(1, 0, nullptr, 0);
}

class CScratchDir {
  public:
    CScratchDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "varnel-throughput-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            Path = pattern;
        }
    }
    ~CScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    CScratchDir(const CScratchDir&) = delete;
    CScratchDir& operator=(const CScratchDir&) = delete;

    std::string Write(const std::string& name, const std::string& content) const {
        const std::string path = (std::filesystem::path(Path) / name).string();
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
        return path;
    }

  private:
    std::string Path;
};

struct CRow {
    std::string Name;
    std::size_t FirmwareBytes = 0;
    unsigned Baud = 460800;
    unsigned ProgramDelayMs = 0;
    std::size_t FpgaFileBytes = 0;  // each of the two files; 0: a firmware row
    std::uint16_t ChunkSize = 256;
    unsigned AdapterLatencyMs = 0;  // behind a USB-serial adapter with this timer; 0: bare line
    bool AdapterTakesLowLatency = true;
    std::string BareRow;  // an adapter or a network row: the bare-line row it is compared with
    // Through a ser2net on 127.0.0.1 serving the device's pty: "rfc2217" or "socket"; "": the
    // device's own port.
    std::string Network;
    unsigned PackRecords = 0;  // records packed to this many data bytes; 0: the file's records
    std::string UnpackedRow;   // a packed row: the row of the file's records it is compared with
};

struct CExchange {
    bool Ok = false;
    std::string Problem;
    double Seconds = 0;                      // as it ran
    double CeilingSeconds = 0;               // the line and the device alone
    double Bytes = 0;                        // firmware or FPGA bytes carried
    std::optional<double> HintAfterSeconds;  // from programming's start to the slow-answers hint
};

// Tells nothing, but notes when a step began and when the slow-answers hint came.
class CHintClock : public CRunReporter {
  public:
    explicit CHintClock(const char* stepSentence) : StepSentence(stepSentence) {}
    void Sentence(const std::string& text) override {
        if (text == StepSentence && !StepStarted) {
            StepStarted = Clock::now();
        }
    }
    void Error(const std::string& /*text*/) override {}
    void Hint(const CLinkHint& hint) override {
        if (hint.Kind == ELinkHint::SlowAnswers && !HintAt) {
            HintAt = Clock::now();
        }
    }
    std::optional<double> HintAfterSeconds() const {
        if (!StepStarted || !HintAt) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(*HintAt - *StepStarted).count();
    }

  private:
    const std::string StepSentence;
    std::optional<Clock::time_point> StepStarted;
    std::optional<Clock::time_point> HintAt;
};

double LineSeconds(std::size_t bytes, unsigned baud) {
    return std::chrono::duration<double>(LineTime(bytes, baud)).count();
}

// The exchange of the frames of one device mode, read off the simulator's records: from the first
// byte of `first` on the line to the moment `last` was through.
struct CSpan {
    Clock::time_point Start;
    Clock::time_point End;
    std::size_t WireBytes = 0;
};

CExchange MeasureFirmware(const CDeviceSimulator& device, const CRow& row, const CDeviceConfig& c) {
    CExchange result;
    const auto received = device.ReceivedFrames();
    const auto sent = device.SentFrames();
    auto run = std::find_if(received.begin(), received.end(), [](const auto& f) {
        return f.CrcValid && !f.Payload.empty() && f.Payload[0] == kRunApplication;
    });
    if (received.empty() || run == received.end()) {
        result.Problem = "the device never got RUN_APPLICATION";
        return result;
    }
    const Clock::time_point start =
        received.front().Time - LineTime(received.front().Wire.size(), row.Baud);
    const Clock::time_point end = run->Time;
    std::size_t wire = 0;
    unsigned erases = 0;
    unsigned blocks = 0;
    for (auto f = received.begin(); f <= run; ++f) {
        wire += f->Wire.size();
        if (f->CrcValid && !f->Payload.empty()) {
            erases += f->Payload[0] == kEraseFlash;
            blocks += f->Payload[0] == kProgramFlash;
        }
    }
    for (const auto& f : sent) {
        if (f.Mode == EDeviceMode::Bootloader && f.Time <= end) {
            wire += f.Wire.size() * f.Copies;
        }
    }
    result.Seconds = std::chrono::duration<double>(end - start).count();
    result.CeilingSeconds = LineSeconds(wire, row.Baud) +
                            (erases * c.EraseDelayMs + blocks * c.ProgramDelayMs) / 1000.0;
    result.Bytes = static_cast<double>(row.FirmwareBytes);
    result.Ok = true;
    return result;
}

CExchange MeasureFpga(const CDeviceSimulator& device, const CRow& row) {
    CExchange result;
    const auto sent = device.SentFrames();
    const auto received = device.ReceivedFrames();
    auto first = std::find_if(sent.begin(), sent.end(),
                              [](const auto& f) { return f.Mode == EDeviceMode::Application; });
    auto last = std::find_if(sent.begin(), sent.end(), [](const auto& f) {
        return f.Mode == EDeviceMode::Application && !f.Payload.empty() &&
               f.Payload[0] == kCompleteDataFpga;
    });
    if (first == sent.end() || last == sent.end()) {
        result.Problem = "the FPGA download did not complete";
        return result;
    }
    const Clock::time_point start = first->Time - LineTime(first->Wire.size(), row.Baud);
    const Clock::time_point end = last->Time;
    std::size_t wire = 0;
    for (const auto& f : sent) {
        if (f.Mode == EDeviceMode::Application && f.Time <= end) {
            wire += f.Wire.size() * f.Copies;
        }
    }
    for (const auto& f : received) {
        if (f.Mode == EDeviceMode::Application && f.Time <= end) {
            wire += f.Wire.size();
        }
    }
    result.Seconds = std::chrono::duration<double>(end - start).count();
    result.CeilingSeconds = LineSeconds(wire, row.Baud);
    result.Bytes = 2.0 * static_cast<double>(row.FpgaFileBytes);
    result.Ok = true;
    return result;
}

int BaudIndex(unsigned baud) {
    const auto at = std::find(std::begin(kRates), std::end(kRates), baud);
    return at == std::end(kRates) ? 6 : static_cast<int>(at - std::begin(kRates));
}

// One whole update through the command line's session against a fresh simulator.
CExchange RunRow(const CRow& row, bool fixedTurn, const CScratchDir& dir) {
    const bool fpga = row.FpgaFileBytes > 0;
    const Bytes firmware = RandomBytes(row.FirmwareBytes, 1);
    CDeviceConfig config;
    config.LineBaud = row.Baud;
    config.ProgramDelayMs = row.ProgramDelayMs;
    config.PullFpgaFiles = fpga;
    config.AppStartDelayMs = 0;  // the application may ask at once
    config.ChunkSize = row.ChunkSize;
    config.AdapterLatencyMs = row.AdapterLatencyMs;
    config.AdapterTakesLowLatency = row.AdapterTakesLowLatency;
    CFlashSessionSettings settings;
    settings.Job.HexPath = dir.Write("firmware.hex", HexText(firmware));
    settings.Job.BaudIndex = BaudIndex(row.Baud);
    settings.Job.FixedTurnLoop = fixedTurn;
    settings.Job.PackRecords = row.PackRecords;
    if (fpga) {
        const Bytes algo = RandomBytes(row.FpgaFileBytes, 2);
        const Bytes data = RandomBytes(row.FpgaFileBytes, 3);
        settings.Job.AlgoPath = dir.Write("algo.vme", std::string(algo.begin(), algo.end()));
        settings.Job.DataPath = dir.Write("data.vme", std::string(data.begin(), data.end()));
        config.AlgoFile = algo;
        config.DataFile = data;
    }
    CDeviceSimulator device(config);
    CExchange result;
    if (!device.StartOnPty()) {
        result.Problem = "simulator: " + device.LastError();
        return result;
    }
    settings.PortPath = device.SlavePath();
    std::unique_ptr<CSer2netServer> server;
    if (!row.Network.empty()) {
        server =
            std::make_unique<CSer2netServer>(device.SlavePath(), std::to_string(row.Baud) + "n81");
        if (!server->Start()) {
            result.Problem = "ser2net: " + server->LastError();
            return result;
        }
        settings.PortPath = row.Network == "rfc2217" ? server->Rfc2217Url() : server->SocketUrl();
    }

    // Every row programs the MCU first: the hint is timed from there.
    CHintClock hints("Programming MCU in progress...");
    int code = 0;
    {
        CFlashSession session(settings, hints);
        code = session.Run();
    }
    // The session ends once RUN_APPLICATION is written; the device takes it a moment later.
    device.WaitForApplication(std::chrono::seconds(2));
    device.Stop();
    if (code != 0) {
        result.Problem = "the update ended with exit code " + std::to_string(code);
        return result;
    }
    result = fpga ? MeasureFpga(device, row) : MeasureFirmware(device, row, config);
    result.HintAfterSeconds = hints.HintAfterSeconds();
    if (!fpga && result.Ok &&
        device.FlashBytes(kFlashAddress, static_cast<std::uint32_t>(firmware.size())) != firmware) {
        result.Ok = false;
        result.Problem = "the device's flash differs from the image";
    }
    return result;
}

void Print(const std::string& name, double value, int decimals) {
    std::printf("%s: %.*f\n", name.c_str(), decimals, value);
    std::fflush(stdout);
}

// VmHWM of a process's status file, in KiB; 0 when it cannot be read (the process is gone).
long HighWaterKiB(const std::string& statusPath) {
    std::ifstream status(statusPath);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// varnel-flash as a child process: a 1 MiB update of a simulator in this process.
struct CChildRun {
    bool Ok = false;
    std::string Problem;
    long PeakRssKiB = 0;
    double ExitLatencyMs = 0;  // from the last frame through to the process gone
    double TotalSeconds = 0;
};

CChildRun RunVarnelFlash(const std::string& program, std::size_t firmwareBytes,
                         const CScratchDir& dir) {
    CChildRun result;
    const Bytes firmware = RandomBytes(firmwareBytes, 4);
    const std::string hex = dir.Write("child.hex", HexText(firmware));
    CDeviceConfig config;
    config.LineBaud = 460800;
    config.PullFpgaFiles = false;
    CDeviceSimulator device(config);
    if (!device.StartOnPty()) {
        result.Problem = "simulator: " + device.LastError();
        return result;
    }
    const std::string port = device.SlavePath();
    std::vector<std::string> args = {program, "--port", port, "--hex", hex};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point started = Clock::now();
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.Problem = "cannot start " + program;
        return result;
    }
    // The child's own high-water mark, read while it runs: the rusage figure would also hold what
    // the parent's memory was when the child was spawned, before its exec.
    std::atomic<bool> childGone{false};
    std::atomic<long> peakKiB{0};
    std::thread sampler([&] {
        const std::string status = "/proc/" + std::to_string(child) + "/status";
        while (!childGone) {
            peakKiB = std::max(peakKiB.load(), HighWaterKiB(status));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int status = 0;
    const pid_t waited = waitpid(child, &status, 0);
    const Clock::time_point exited = Clock::now();
    childGone = true;
    sampler.join();
    device.WaitForApplication(std::chrono::seconds(2));
    device.Stop();
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.Problem = "varnel-flash did not succeed";
        return result;
    }
    const auto received = device.ReceivedFrames();
    if (received.empty()) {
        result.Problem = "the device got nothing";
        return result;
    }
    // The last frame (RUN_APPLICATION) was through the line when the device took it.
    result.ExitLatencyMs =
        std::chrono::duration<double, std::milli>(exited - received.back().Time).count();
    result.PeakRssKiB = peakKiB;
    result.TotalSeconds = std::chrono::duration<double>(exited - started).count();
    result.Ok = true;
    return result;
}

std::vector<unsigned> ParseList(const std::string& text) {
    std::vector<unsigned> values;
    std::stringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ',')) {
        values.push_back(static_cast<unsigned>(std::stoul(item)));
    }
    return values;
}

std::string KiB(std::size_t bytes) {
    return bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0
               ? std::to_string(bytes / (1024 * 1024)) + "MiB"
               : std::to_string(bytes / 1024) + "KiB";
}

constexpr unsigned kAdapterLatencyMs = 16;    // FTDI's default timer
constexpr unsigned kPackedRecordBytes = 248;  // --pack-records' default

const char* kUsage =
    "usage: varnel-throughput [--sizes KIB,...] [--delays MS,...] [--fpga-size KIB]\n"
    "                         [--no-fixed-turn] [--no-child] [--no-adapter] [--no-network]\n"
    "Defaults: --sizes 64,256,1024 --delays 0,2,7,15 --fpga-size 256.\n"
    "Rows NAME.adapter16ms_low_latency and NAME.adapter16ms_refused run the first firmware row\n"
    "at 460800 bit/s without delays and the FPGA rows behind a 16 ms USB-serial adapter.\n"
    "Rows NAME.rfc2217 and NAME.socket run the same rows through a ser2net on 127.0.0.1 serving\n"
    "the device's port (RFC 2217 and raw TCP), each right after the direct row it is compared\n"
    "with (NAME.NETWORK.vs_direct).\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizesKiB = {64, 256, 1024};
    std::vector<unsigned> delaysMs = {0, 2, 7, 15};
    std::size_t fpgaKiB = 256;
    bool fixedTurn = true;
    bool child = true;
    bool adapter = true;
    bool network = true;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--sizes" && hasValue) {
                sizesKiB = ParseList(argv[++i]);
            } else if (arg == "--delays" && hasValue) {
                delaysMs = ParseList(argv[++i]);
            } else if (arg == "--fpga-size" && hasValue) {
                fpgaKiB = std::stoul(argv[++i]);
            } else if (arg == "--no-fixed-turn") {
                fixedTurn = false;
            } else if (arg == "--no-child") {
                child = false;
            } else if (arg == "--no-adapter") {
                adapter = false;
            } else if (arg == "--no-network") {
                network = false;
            } else {
                std::fputs(kUsage, arg == "--help" ? stdout : stderr);
                return arg == "--help" ? 0 : 2;
            }
        }
    } catch (const std::exception&) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    CNullTraceSink noTrace;
    SetTraceSink(&noTrace);
    signal(SIGPIPE, SIG_IGN);
    CScratchDir dir;

    std::vector<CRow> rows;
    for (unsigned size : sizesKiB) {
        for (unsigned delay : delaysMs) {
            CRow row;
            row.FirmwareBytes = size * std::size_t{1024};
            row.ProgramDelayMs = delay;
            row.Name = "firmware_" + KiB(row.FirmwareBytes) + "_460800_delay" +
                       std::to_string(delay) + "ms";
            rows.push_back(row);
            if (delay == 0) {
                CRow packed = row;
                packed.PackRecords = kPackedRecordBytes;
                packed.UnpackedRow = row.Name;
                packed.Name = row.Name + ".packed" + std::to_string(kPackedRecordBytes);
                rows.push_back(packed);
            }
        }
    }
    {
        CRow row;
        row.FirmwareBytes = 64 * 1024;
        row.Baud = 115200;
        row.Name = "firmware_64KiB_115200_delay0ms";
        rows.push_back(row);
    }
    if (fpgaKiB > 0) {
        for (std::uint16_t chunk : {std::uint16_t{256}, std::uint16_t{990}}) {
            CRow row;
            row.FirmwareBytes = 4096;
            row.FpgaFileBytes = fpgaKiB * 1024;
            row.ChunkSize = chunk;
            row.Name =
                "fpga_2x" + KiB(row.FpgaFileBytes) + "_chunk" + std::to_string(chunk) + "_460800";
            rows.push_back(row);
        }
    }

    // Behind a 16 ms adapter: the first firmware row at 460800 bit/s without device delays, and
    // the FPGA rows, each with the low-latency request taken and refused.
    // The first firmware row of each kind (the file's records, packed) goes behind the adapter.
    std::vector<CRow> adapterRows;
    if (adapter) {
        bool firmwareRow[2] = {false, false};
        for (const CRow& bare : rows) {
            bool& kindDone = firmwareRow[bare.PackRecords != 0 ? 1 : 0];
            const bool eligible = bare.FpgaFileBytes > 0 ||
                                  (!kindDone && bare.Baud == 460800 && bare.ProgramDelayMs == 0);
            if (!eligible) {
                continue;
            }
            kindDone = kindDone || bare.FpgaFileBytes == 0;
            for (const bool takes : {true, false}) {
                CRow row = bare;
                row.AdapterLatencyMs = kAdapterLatencyMs;
                row.AdapterTakesLowLatency = takes;
                row.BareRow = bare.Name;
                const std::string behind =
                    std::string(".adapter16ms_") + (takes ? "low_latency" : "refused");
                row.Name = bare.Name + behind;
                if (!bare.UnpackedRow.empty()) {
                    row.UnpackedRow = bare.UnpackedRow + behind;
                }
                adapterRows.push_back(row);
            }
        }
    }

    // Through a serial server on the loopback: the same rows, RFC 2217 and raw TCP.
    if (network) {
        for (const CRow& bare : rows) {
            const bool eligible =
                bare.FpgaFileBytes > 0 || (bare.Baud == 460800 && bare.ProgramDelayMs == 0);
            if (!eligible) {
                continue;
            }
            for (const char* kind : {"rfc2217", "socket"}) {
                CRow row = bare;
                row.Network = kind;
                row.BareRow = bare.Name;
                row.Name = bare.Name + "." + kind;
                adapterRows.push_back(row);
            }
        }
    }

    double minRatio = 1e9;
    double minNetworkVsDirect = 1e9;
    std::map<std::string, double> directSpeeds;
    double minPackedPayload = 1e9;
    double minPackedSpeedup = 1e9;
    double minPackedAdapterSpeedup = 1e9;
    std::map<std::string, double> secondsOf;
    double minAdapterRatio = 1e9;
    double minAdapterVsBare = 1e9;
    double latestHint = 0;
    std::map<std::string, double> bareRatios;
    bool allOk = true;
    std::vector<CRow> order;
    for (const CRow& row : rows) {
        order.push_back(row);
        for (const CRow& behind : adapterRows) {
            if (behind.BareRow == row.Name) {
                order.push_back(behind);  // right after its bare row: the same machine load
            }
        }
    }
    for (const CRow& row : order) {
        const bool behindAdapter = row.AdapterLatencyMs > 0;
        const CExchange run = RunRow(row, false, dir);
        if (!run.Ok) {
            std::printf("%s.error: %s\n", row.Name.c_str(), run.Problem.c_str());
            allOk = false;
            continue;
        }
        const double ratio = run.CeilingSeconds / run.Seconds;
        Print(row.Name + ".bytes_per_s", run.Bytes / run.Seconds, 0);
        Print(row.Name + ".ceiling_bytes_per_s", run.Bytes / run.CeilingSeconds, 0);
        Print(row.Name + ".ratio_to_ceiling", ratio, 3);
        if (!row.Network.empty()) {
            if (const auto direct = directSpeeds.find(row.BareRow); direct != directSpeeds.end()) {
                const double vsDirect = run.Bytes / run.Seconds / direct->second;
                Print(row.Name + ".vs_direct", vsDirect, 3);
                minNetworkVsDirect = std::min(minNetworkVsDirect, vsDirect);
            }
            continue;
        }
        if (!behindAdapter) {
            directSpeeds[row.Name] = run.Bytes / run.Seconds;
        }
        secondsOf[row.Name] = run.Seconds;
        if (row.FpgaFileBytes == 0) {
            const double payload = run.Bytes * 10.0 / row.Baud / run.Seconds;
            Print(row.Name + ".payload_ratio", payload, 3);
            if (row.PackRecords != 0 && !behindAdapter) {
                minPackedPayload = std::min(minPackedPayload, payload);
            }
        }
        if (const auto unpacked = secondsOf.find(row.UnpackedRow);
            !row.UnpackedRow.empty() && unpacked != secondsOf.end()) {
            const double speedup = unpacked->second / run.Seconds;
            Print(row.Name + ".speedup_over_unpacked", speedup, 2);
            if (!behindAdapter) {
                minPackedSpeedup = std::min(minPackedSpeedup, speedup);
            } else if (row.AdapterTakesLowLatency) {
                minPackedAdapterSpeedup = std::min(minPackedAdapterSpeedup, speedup);
            }
        }
        if (behindAdapter) {
            if (row.AdapterTakesLowLatency) {
                minAdapterRatio = std::min(minAdapterRatio, ratio);
                if (const auto bare = bareRatios.find(row.BareRow); bare != bareRatios.end()) {
                    Print(row.Name + ".vs_bare_line", ratio / bare->second, 3);
                    minAdapterVsBare = std::min(minAdapterVsBare, ratio / bare->second);
                }
            }
            if (run.HintAfterSeconds) {
                Print(row.Name + ".hint_after_s", *run.HintAfterSeconds, 3);
                latestHint = std::max(latestHint, *run.HintAfterSeconds);
            } else {
                std::printf("%s.hint: none\n", row.Name.c_str());
                if (!row.AdapterTakesLowLatency) {
                    latestHint = 1e9;  // a refused request must give the hint
                }
            }
            continue;
        }
        minRatio = std::min(minRatio, ratio);
        bareRatios[row.Name] = ratio;
        if (fixedTurn && row.PackRecords == 0) {
            const CExchange slow = RunRow(row, true, dir);
            if (!slow.Ok) {
                std::printf("%s.fixed_turn_error: %s\n", row.Name.c_str(), slow.Problem.c_str());
                allOk = false;
                continue;
            }
            Print(row.Name + ".fixed_turn_bytes_per_s", slow.Bytes / slow.Seconds, 0);
            Print(row.Name + ".speedup_over_fixed_turn", slow.Seconds / run.Seconds, 2);
        }
    }

    if (child) {
        const std::string program =
            (std::filesystem::canonical("/proc/self/exe").parent_path() / "varnel-flash").string();
        for (std::size_t size : {std::size_t{4096}, std::size_t{1024 * 1024}}) {
            const CChildRun run = RunVarnelFlash(program, size, dir);
            const std::string name = "varnel_flash_" + KiB(size);
            if (!run.Ok) {
                std::printf("%s.error: %s\n", name.c_str(), run.Problem.c_str());
                allOk = false;
                continue;
            }
            Print(name + ".run_s", run.TotalSeconds, 3);
            Print(name + ".exit_after_last_frame_ms", run.ExitLatencyMs, 1);
            Print(name + ".peak_rss_mib", run.PeakRssKiB / 1024.0, 1);
        }
    }
    if (adapter && !adapterRows.empty()) {
        Print("min_adapter16ms_low_latency_ratio_to_ceiling", minAdapterRatio, 3);
        Print("min_adapter16ms_low_latency_vs_bare_line", minAdapterVsBare, 3);
        Print("latest_adapter16ms_refused_hint_after_s", latestHint, 3);
    }
    if (network) {
        Print("min_network_vs_direct", minNetworkVsDirect, 3);
    }
    if (minPackedPayload < 1e9) {
        Print("min_packed_payload_ratio", minPackedPayload, 3);
    }
    if (minPackedSpeedup < 1e9) {
        Print("min_packed_speedup_over_unpacked", minPackedSpeedup, 2);
    }
    if (minPackedAdapterSpeedup < 1e9) {
        Print("min_packed_adapter16ms_low_latency_speedup_over_unpacked", minPackedAdapterSpeedup,
              2);
    }
    Print("min_ratio_to_ceiling", rows.empty() ? 0.0 : minRatio, 3);
    return allOk ? 0 : 1;
}
