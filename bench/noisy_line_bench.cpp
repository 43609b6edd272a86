// varnel-noise-bench: whole updates of 64 KiB over a line paced at 460800 bit/s, clean and with
// random bit errors both ways (the simulator's noise), each run a varnel-flash session in this
// process against its own simulated device. Prints each run's time and verdict, then the figures:
// the clean median, the noisy runs that verified, their slowest against the clean median, and
// whether any verdict was false (a success over a flash that does not hold the file).
//
//   varnel-noise-bench [--runs N] [--rate R] [--kib K]      defaults: 20 runs, 2e-5, 64 KiB
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "runner/flash_session.h"
#include "runner/run_reporter.h"
#include "sim/device_simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The low 16 bits are zero, so an offset into the image doubles as the record address in HexText.
constexpr std::uint32_t kFlashAddress = 0x9D000000;
constexpr unsigned kBaud = 460800;

// Keeps the low byte of each mt19937 output. The standard fixes that sequence, so a seed gives the
// same bytes in every run.
Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// Builds one record as bytes first, so that the checksum covers count, address, type and data
// alike. The count must fit in one byte; with 0, data may be null, as for the end record.
std::string HexRecord(std::uint8_t type, std::uint16_t address, const std::uint8_t* data,
                      std::size_t count) {
    Bytes record = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(address >> 8),
                    static_cast<std::uint8_t>(address), type};
    record.insert(record.end(), data, data + count);
    std::uint8_t sum = 0;
    for (std::uint8_t b : record) {
        sum = static_cast<std::uint8_t>(sum + b);
    }
    // The two's complement makes all bytes of a record add up to 0 modulo 256. The end record 00
    // 00 00 01 sums to 1, so its checksum is FF.
    record.push_back(static_cast<std::uint8_t>(-sum));
    std::string line = ":";
    char pair[3];
    for (std::uint8_t b : record) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        line += pair;
    }
    return line + "\n";
}

// Intel HEX of the image at kFlashAddress (at most 64 KiB) in 16-byte records.
std::string HexText(const Bytes& image) {
    const std::uint8_t upper[2] = {static_cast<std::uint8_t>(kFlashAddress >> 24),
                                   static_cast<std::uint8_t>(kFlashAddress >> 16)};
    // One address record is enough because the image stays within a single 64 KiB segment; main's
    // limit on --kib ensures it.
    std::string text = HexRecord(4, 0, upper, 2);
    for (std::size_t at = 0; at < image.size(); at += 16) {
        // The last record is shortened to what remains, so an image size that is not a multiple of
        // 16 is not read past its end.
        text += HexRecord(0, static_cast<std::uint16_t>(at), image.data() + at,
                          std::min<std::size_t>(16, image.size() - at));
    }
    return text + HexRecord(1, 0, nullptr, 0);
}

// The last sentence of the run: its verdict as the user reads it.
class CLastSentence : public CRunReporter {
  public:
    void Sentence(const std::string& text) override { Last = text; }
    void Error(const std::string& text) override { Last = text; }
    std::string Last;
};

// The defaults describe a run that never started: not verified, no false verdict and zero counts.
struct CRun {
    double Seconds = 0;
    bool Verified = false;      // exit code 0
    bool FalseVerdict = false;  // success over a flash that does not hold the file
    std::uint64_t FlippedBits = 0;
    std::string Last;
    // What the device took: frames that failed its check, and whole frames by command.
    unsigned Damaged = 0;
    unsigned Erases = 0;
    unsigned Blocks = 0;
    unsigned CrcRequests = 0;
};

// Starts a fresh simulator, runs one session against its pty, then judges the result from the
// device's own flash and frame records rather than from the exit code alone. The reporter only
// supplies the text to print.
CRun RunOnce(const std::string& hexPath, const Bytes& firmware, double rate, std::uint64_t seed) {
    CDeviceConfig config;
    config.LineBaud = kBaud;
    config.NoiseBitErrorRate = rate;
    config.NoiseSeed = seed;
    config.PullFpgaFiles = false;
    CDeviceSimulator device(config);
    CRun run;
    if (!device.StartOnPty()) {
        // The simulator's error takes the place of the verdict, so main prints it on the run's
        // line.
        run.Last = "simulator: " + device.LastError();
        return run;
    }
    CFlashSessionSettings settings;
    settings.PortPath = device.SlavePath();
    settings.Job.HexPath = hexPath;
    CLastSentence reporter;
    const Clock::time_point start = Clock::now();
    int code = -1;
    {
        // The inner scope destroys the session before the clock is read and before the device
        // stops, so Seconds includes closing the session down.
        CFlashSession session(settings, reporter);
        code = session.Run();
    }
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.Stop();
    run.Verified = code == 0;
    // Only a claimed success can be false: a run that reports failure is never counted here,
    // whatever the flash holds.
    run.FalseVerdict =
        run.Verified &&
        device.FlashBytes(kFlashAddress, static_cast<std::uint32_t>(firmware.size())) != firmware;
    const CDeviceCounters counters = device.Counters();
    run.FlippedBits = counters.NoiseBitsToDevice + counters.NoiseBitsToHost;
    run.Last = reporter.Last;
    for (const CReceivedFrame& frame : device.ReceivedFrames()) {
        // A frame that failed its check may carry a wrong command byte, so it counts as damaged
        // and under no command. The empty test also guards the reads of Payload[0] below.
        if (!frame.CrcValid || frame.Payload.empty()) {
            ++run.Damaged;
            continue;
        }
        run.Erases += frame.Payload[0] == kEraseFlash ? 1 : 0;
        // Counts intact frames as received, not distinct blocks, so a block that arrives twice
        // adds two.
        run.Blocks += frame.Payload[0] == kProgramFlash ? 1 : 0;
        run.CrcRequests += frame.Payload[0] == kReadCrc ? 1 : 0;
    }
    return run;
}

// Takes a copy because sorting would reorder the caller's runs. With an even count it returns the
// upper of the two middle values: for 20 runs, index 10, the eleventh smallest.
double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    double rate = 2e-5;
    std::size_t kib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (arg == "--rate") {
            rate = std::atof(argv[i + 1]);
        } else if (arg == "--kib") {
            kib = static_cast<std::size_t>(std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: varnel-noise-bench [--runs N] [--rate R] [--kib K]\n");
            return 2;
        }
    }
    // At least one run keeps the lists non-empty for max_element below. Text that atoi cannot read
    // gives 0 and fails the lower bound, while a negative --kib wraps to a huge size and fails the
    // upper one.
    if (runs < 1 || rate < 0 || rate > 1 || kib < 1 || kib > 64) {
        std::fprintf(stderr, "varnel-noise-bench: runs >= 1, rate 0..1, 1..64 KiB\n");
        return 2;
    }
    CNullTraceSink noTrace;
    SetTraceSink(&noTrace);

    // The image is made once, so clean and noisy runs carry the same bytes and their times can be
    // compared.
    const Bytes firmware = RandomBytes(kib * 1024, 1);
    const std::filesystem::path hexPath =
        std::filesystem::temp_directory_path() /
        ("varnel-noise-bench-" + std::to_string(static_cast<long>(getpid())) + ".hex");
    if (std::FILE* file = std::fopen(hexPath.c_str(), "wb")) {
        const std::string text = HexText(firmware);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::vector<double> clean;
    std::vector<double> noisy;
    int verified = 0;
    int falseVerdicts = 0;
    for (int i = 0; i < runs; ++i) {
        const CRun run = RunOnce(hexPath.string(), firmware, 0, 1);
        clean.push_back(run.Seconds);
        falseVerdicts += run.FalseVerdict ? 1 : 0;
        std::printf("clean run %2d: %.3f s, %s; the device took %u blocks\n", i + 1, run.Seconds,
                    run.Last.c_str(), run.Blocks);
        // Shows each run as it ends, even when the output goes to a pipe.
        std::fflush(stdout);
    }
    for (int i = 0; i < runs; ++i) {
        // Each noisy run has its own noise seed, 1 to N, which is also the number printed with it;
        // the next start of the bench uses the same ones.
        const CRun run =
            RunOnce(hexPath.string(), firmware, rate, static_cast<std::uint64_t>(i + 1));
        noisy.push_back(run.Seconds);
        verified += run.Verified ? 1 : 0;
        falseVerdicts += run.FalseVerdict ? 1 : 0;
        std::printf(
            "noisy run %2d (seed %d, %llu bits flipped): %.3f s, %s; the device took %u "
            "damaged frames, %u erases, %u blocks, %u READ_CRC\n",
            i + 1, i + 1, static_cast<unsigned long long>(run.FlippedBits), run.Seconds,
            run.Last.c_str(), run.Damaged, run.Erases, run.Blocks, run.CrcRequests);
        std::fflush(stdout);
    }
    std::filesystem::remove(hexPath);

    const double cleanMedian = Median(clean);
    const double slowest = *std::max_element(noisy.begin(), noisy.end());
    std::printf("update: %zu KiB at %u bit/s, bit error rate %g both ways\n", kib, kBaud, rate);
    std::printf("clean_median_s: %.3f\n", cleanMedian);
    std::printf("noisy_median_s: %.3f\n", Median(noisy));
    std::printf("noisy_slowest_s: %.3f\n", slowest);
    std::printf("noisy_slowest_vs_clean_median: %.2f\n", slowest / cleanMedian);
    std::printf("noisy_verified: %d of %d\n", verified, runs);
    std::printf("false_verdicts: %d\n", falseVerdicts);
    // Noisy updates that fail and say so lower noisy_verified but leave the exit code at 0; only a
    // false verdict gives 1. Bad options give 2.
    return falseVerdicts == 0 ? 0 : 1;
}
