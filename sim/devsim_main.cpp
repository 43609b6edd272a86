// varnel-devsim: the device simulator as a program. Prints the path the host should open (one
// line on stdout), then serves until SIGINT/SIGTERM, stdin closing (--exit-on-stdin-eof) or the
// line going away.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>

#include "sim/device_simulator.h"
#include "sim/devsim_options.h"

namespace {

bool DumpFlash(const CDeviceSimulator& device, const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (const auto span = device.ProgrammedSpan()) {
        bytes = device.FlashBytes(span->Start, span->Length);
        std::fprintf(stderr, "varnel-devsim: programmed span 0x%08X, %u bytes -> %s\n",
                     static_cast<unsigned>(span->Start), static_cast<unsigned>(span->Length),
                     path.c_str());
    } else {
        std::fprintf(stderr, "varnel-devsim: nothing programmed; %s left empty\n", path.c_str());
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

// True once stdin has reached its end (only looked at when asked to).
bool StdinClosed() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) {
        return false;
    }
    char buffer[256];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

}  // namespace

int main(int argc, char** argv) {
    CDevsimOptions options;
    std::string message;
    switch (ParseDevsimOptions(argc, argv, &options, &message)) {
        case EParseResult::Exit:
            std::fputs(message.c_str(), stdout);
            return 0;
        case EParseResult::Error:
            std::fputs(message.c_str(), stderr);
            return 2;
        case EParseResult::Run:
            break;
    }

    // The signals are taken synchronously below; block them before any thread exists.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CDeviceSimulator device(options.Config);
    if (options.Verbose) {
        device.SetTraceSink([](const std::string& line) { std::fputs(line.c_str(), stderr); });
    }
    const bool started =
        options.Port.empty() ? device.StartOnPty() : device.StartOnPort(options.Port, options.Baud);
    if (!started) {
        std::fprintf(stderr, "varnel-devsim: %s\n", device.LastError().c_str());
        return 1;
    }
    std::printf("%s\n", device.SlavePath().c_str());
    std::fflush(stdout);

    const timespec tick{0, 100 * 1000 * 1000};
    for (;;) {
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) {
            break;
        }
        if (options.ExitOnStdinEof && StdinClosed()) {
            break;
        }
        if (!device.IsRunning()) {
            std::fprintf(stderr, "varnel-devsim: line closed\n");
            break;
        }
    }
    device.Stop();

    const auto counters = device.Counters();
    const auto fpga = device.FpgaStatus();
    const std::vector<CReceivedFrame> received = device.ReceivedFrames();
    // What reached the line besides good frames: noise, a frame cut short, text that was never
    // meant for the device.
    std::uint64_t inGoodFrames = 0;
    for (const CReceivedFrame& frame : received) {
        inGoodFrames += frame.CrcValid ? frame.Wire.size() : 0;
    }
    std::fprintf(stderr,
                 "varnel-devsim: %zu frames received (%u CRC errors, %llu bytes outside good "
                 "frames), %zu sent; FPGA %s, error code %u\n",
                 received.size(), counters.CrcErrors,
                 static_cast<unsigned long long>(counters.BytesReceived - inGoodFrames),
                 device.SentFrames().size(), FpgaPhaseName(fpga.Phase),
                 static_cast<unsigned>(fpga.ErrorCode));
    if (!options.DumpFlashPath.empty() && !DumpFlash(device, options.DumpFlashPath)) {
        std::fprintf(stderr, "varnel-devsim: cannot write %s\n", options.DumpFlashPath.c_str());
        return 1;
    }
    return 0;
}
