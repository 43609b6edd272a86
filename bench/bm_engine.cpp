// BM_BlockTurnaround: a device on a pseudo-terminal answers every PROGRAM_FLASH block, at once or
// after a delay longer than a read window; the figure is the time from the answer's last byte to
// the first byte of the next block.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "engine/updater.h"
#include "sim/framing.h"
#include "sim/sample_firmware.h"
#include "sim/sample_firmware_text.h"

namespace {

using Clock = std::chrono::steady_clock;

class CEndNotifier : public CNotifier {
  public:
    // Whatever the notification says, it ends the measuring loop; the flag is atomic so that
    // another thread may set it.
    void PostNotification(const CEngineNotification&) override { Ended = true; }
    std::atomic<bool> Ended{false};
};

// A single write may take only part of the bytes, so each turn continues after those already
// taken.
void WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        }
    }
}

// Plays the device on the pseudo-terminal's master side while the engine programs through the
// slave, opened by name like a serial port.
void BM_BlockTurnaround(benchmark::State& state) {
    CNullTraceSink noTrace;
    CTraceSink* previous = SetTraceSink(&noTrace);
    const int blocks = static_cast<int>(state.range(0));
    const auto answerDelay = std::chrono::milliseconds(state.range(1));

    // Eleven 16-byte records a block.
    const std::string hex = MakeIntelHex(
        kSampleFirmwareAddress, SampleFirmwareBytes(static_cast<std::size_t>(blocks) * 11 * 16));
    const std::filesystem::path hexPath = std::filesystem::temp_directory_path() /
                                          ("varnel-bench-" + std::to_string(getpid()) + ".hex");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // engine loads it.
    std::ofstream(hexPath, std::ios::binary) << hex;

    std::vector<double> turnaroundsUs;
    for (auto _ : state) {
        int master = -1;
        int slave = -1;
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            state.SkipWithError("openpty failed");
            // Leaves the loop instead of returning, so that the trace sink is still restored and
            // the HEX file removed.
            break;
        }
        close(slave);

        CUpdater engine;
        engine.LoadHexFile_FW(hexPath.string());
        engine.OpenPort(name, 460800);
        CEndNotifier notifier;
        engine.StartWorker(&notifier);
        engine.SendCommand(PROGRAM_FLASH);

        const std::vector<std::uint8_t> answer = EncodeBootloaderFrame({PROGRAM_FLASH});
        bool escape = false;
        bool awaitingFirstByte = false;
        Clock::time_point answered;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!notifier.Ended && Clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            // The 10 ms limit lets the loop look at the end flag and the deadline even when the
            // engine sends nothing.
            if (poll(&p, 1, 10) <= 0) {
                continue;
            }
            std::uint8_t buffer[1024];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                continue;
            }
            // The first bytes read after an answer count as the start of the next block. An answer
            // that nothing follows adds no sample.
            if (awaitingFirstByte) {
                const auto us = std::chrono::duration<double, std::micro>(Clock::now() - answered);
                turnaroundsUs.push_back(us.count());
                awaitingFirstByte = false;
            }
            for (ssize_t i = 0; i < n; ++i) {
                // The byte after 0x10 is data, so 0x10 0x04 inside a block does not end it; only a
                // bare 0x04 does. The flag outlives the buffer because a pair may be split between
                // two reads.
                if (escape) {
                    escape = false;
                } else if (buffer[i] == 0x10) {
                    escape = true;
                } else if (buffer[i] == 0x04) {
                    std::this_thread::sleep_for(answerDelay);
                    WriteAll(master, answer);
                    // Taken after the delay and the write, so the answer delay itself is not part
                    // of the figure.
                    answered = Clock::now();
                    awaitingFirstByte = true;
                }
            }
        }
        // Must come before the scope ends: the notifier is declared after the engine and is
        // therefore destroyed first.
        engine.StopWorker();
        engine.ClosePort();
        close(master);
    }
    SetTraceSink(previous);
    std::error_code ignored;
    std::filesystem::remove(hexPath, ignored);

    if (turnaroundsUs.empty()) {
        state.SkipWithError("no block was answered");
        return;
    }
    std::sort(turnaroundsUs.begin(), turnaroundsUs.end());
    const auto at = [&](double q) {
        // With 150 samples the median is index 75 and p99 index 148 (148.5 cut down); the minimum
        // keeps q = 1 inside the vector.
        return turnaroundsUs[std::min(turnaroundsUs.size() - 1,
                                      static_cast<std::size_t>(q * turnaroundsUs.size()))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["blocks"] = static_cast<double>(turnaroundsUs.size());
}
// One iteration is enough, since a single programming pass gives about one sample per block.
BENCHMARK(BM_BlockTurnaround)
    ->ArgNames({"blocks", "delay_ms"})
    ->Args({300, 0})
    ->Args({150, 7})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
