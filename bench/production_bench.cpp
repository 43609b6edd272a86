// varnel-production-bench: the production line's two goals, with varnel-flash (the program next
// to this one) as a child process against device simulators paced at 460800 bit/s:
// - four devices flashed at once take at most 1.2 times as long as one;
// - --skip-if-current on a device that already holds a 1 MiB image ends in under a second.
// Each figure is the best of a few runs (the machine is shared). Not part of the test suite.
//
//   varnel-production-bench [--image-kib N] [--runs N]
//
// Output: one `name: value` per line.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"

// Writes random images as Intel HEX into a temp folder named after the process, then times
// varnel-flash children that send them to simulators over ptys. FlashAtOnce serves the first goal
// with new devices for each run; the second goal loads one device and reuses it. Timing covers the
// child process alone, and the simulators' flash and frame records are checked afterwards, so a
// fast but wrong run ends the bench instead of giving a figure.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kLineBaud = 460800;
// The HEX file places the image here, while the checks read it back at kFlashAddress, 0x80000000
// higher; they rely on the simulator treating both as the same flash.
constexpr std::uint32_t kImageAddress = 0x1D000000;
constexpr std::uint32_t kFlashAddress = 0x9D000000;

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// If the link cannot be read, self is empty and the result is a bare name. posix_spawn does not
// search PATH, so that name is looked up in the working directory.
std::string FlashProgram() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / "varnel-flash").string();
}

struct CChildRun {
    // Stays -1 when the child could not be started or was ended by a signal, so testing for a
    // nonzero code covers those cases too.
    int ExitCode = -1;
    double Seconds = 0;
};

// Runs varnel-flash with the arguments, its output dropped; the wall time from spawn to exit.
CChildRun RunFlash(const std::vector<std::string>& arguments) {
    std::vector<std::string> text{FlashProgram()};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : text) {
        // argv points into the strings of text, so text must stay alive and unchanged until the
        // spawn.
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    CChildRun run;
    const auto start = Clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    // Destroyed before the result is tested, so the failure path releases it as well.
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return run;
    }
    int status = 0;
    // waitpid returns -1 when a signal interrupts it; the loop then waits again until the child is
    // reaped.
    while (waitpid(child, &status, 0) < 0) {
    }
    run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Ends the program when the simulator cannot start, so callers need no null check.
std::unique_ptr<CDeviceSimulator> PacedDevice() {
    CDeviceConfig config;
    config.LineBaud = kLineBaud;
    config.PullFpgaFiles = false;
    auto device = std::make_unique<CDeviceSimulator>(config);
    if (!device->StartOnPty()) {
        std::fprintf(stderr, "simulator: %s\n", device->LastError().c_str());
        std::exit(1);
    }
    return device;
}

// Does not return, so the code after a failed check can rely on what was checked.
void Fail(const std::string& what) {
    std::fprintf(stderr, "varnel-production-bench: %s\n", what.c_str());
    std::exit(1);
}

// Flashes `count` fresh paced devices in one run of varnel-flash; the run's wall time.
double FlashAtOnce(std::size_t count, const std::string& hex, const Bytes& image) {
    std::vector<std::unique_ptr<CDeviceSimulator>> devices;
    std::vector<std::string> arguments{"--hex", hex};
    for (std::size_t i = 0; i < count; ++i) {
        // The vector keeps the simulators running through the update and the flash comparison.
        // Each adds one --port, and all of them share the single --hex.
        devices.push_back(PacedDevice());
        arguments.push_back("--port");
        arguments.push_back(devices.back()->SlavePath());
    }
    const CChildRun run = RunFlash(arguments);
    if (run.ExitCode != 0) {
        Fail("flashing " + std::to_string(count) + " devices ended with " +
             std::to_string(run.ExitCode));
    }
    for (const auto& device : devices) {
        if (device->FlashBytes(kFlashAddress, static_cast<std::uint32_t>(image.size())) != image) {
            Fail("a device's flash differs from the image");
        }
    }
    return run.Seconds;
}

void Print(const char* name, double value, int decimals) {
    std::printf("%s: %.*f\n", name, decimals, value);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t imageKib = 64;
    int runs = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--image-kib") {
            imageKib = std::strtoul(argv[i + 1], nullptr, 10);
        } else if (option == "--runs") {
            // At least one run, so the 1e9 starting values below are always replaced by a measured
            // time.
            runs = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const auto dir = std::filesystem::temp_directory_path() /
                     ("varnel-production-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);

    // Four at once against one.
    const Bytes image = RandomBytes(imageKib * 1024, 1);
    const std::string hex = (dir / "image.hex").string();
    // The temporary stream closes at the end of this statement, so the file is complete before
    // varnel-flash opens it.
    std::ofstream(hex) << MakeIntelHex(kImageAddress, image);
    double one = 1e9;
    double four = 1e9;
    for (int run = 0; run < runs; ++run) {
        // One and four devices take turns, so a slow spell of the machine is likely to touch both
        // figures rather than one.
        one = std::min(one, FlashAtOnce(1, hex, image));
        four = std::min(four, FlashAtOnce(4, hex, image));
    }
    Print("image_kib", static_cast<double>(imageKib), 0);
    Print("one_device_s", one, 3);
    Print("four_devices_s", four, 3);
    // Divides the two best times, which may come from different rounds: 12 s for four against 10 s
    // for one gives 1.2, just on the goal.
    Print("four_to_one_ratio", four / one, 3);
    // The goals are printed beside the figures for the reader; missing one does not change the
    // exit code.
    Print("four_to_one_goal", 1.2, 1);

    // --skip-if-current on a device holding 1 MiB: loaded over an unpaced line, then paced.
    const Bytes big = RandomBytes(1024 * 1024, 2);
    const std::string bigHex = (dir / "big.hex").string();
    std::ofstream(bigHex) << MakeIntelHex(kImageAddress, big);
    CDeviceConfig config;
    config.PullFpgaFiles = false;
    // No erase delay, as loading only prepares the device and is not one of the goals.
    config.EraseDelayMs = 0;
    CDeviceSimulator device(config);
    if (!device.StartOnPty()) {
        Fail("simulator: " + device.LastError());
    }
    const CChildRun load = RunFlash({"--port", device.SlavePath(), "--hex", bigHex});
    if (load.ExitCode != 0 ||
        device.FlashBytes(kFlashAddress, static_cast<std::uint32_t>(big.size())) != big) {
        Fail("loading the 1 MiB image failed");
    }
    // varnel-flash can exit a moment before the device has taken its last frame. The wait, up to 2
    // s, lets the load finish before the line speed changes.
    device.WaitForApplication(std::chrono::seconds(2));
    // Paces the same running simulator, because a new one would not hold the image that the check
    // has to find.
    device.ModifyConfig([](CDeviceConfig& c) { c.LineBaud = kLineBaud; });
    double skip = 1e9;
    for (int run = 0; run < runs; ++run) {
        // The load, and each earlier check, left the device in its application; the next update
        // must find the bootloader, with the flash still in place.
        device.ResetToBootloader();
        // The load's own erase and program frames are in this list too. Starting at its present
        // length keeps them out of the test below.
        const std::size_t before = device.ReceivedFrames().size();
        const CChildRun check =
            RunFlash({"--port", device.SlavePath(), "--hex", bigHex, "--skip-if-current"});
        if (check.ExitCode != 0) {
            Fail("--skip-if-current ended with " + std::to_string(check.ExitCode));
        }
        const auto frames = device.ReceivedFrames();
        for (std::size_t i = before; i < frames.size(); ++i) {
            // The command byte is only compared for frames taken in bootloader mode, and an empty
            // payload has none to read.
            if (frames[i].Mode == EDeviceMode::Bootloader && !frames[i].Payload.empty() &&
                (frames[i].Payload[0] == kEraseFlash || frames[i].Payload[0] == kProgramFlash)) {
                Fail("--skip-if-current erased or programmed a current device");
            }
        }
        device.WaitForApplication(std::chrono::seconds(2));
        skip = std::min(skip, check.Seconds);
    }
    Print("load_1mib_unpaced_s", load.Seconds, 3);
    Print("skip_if_current_1mib_s", skip, 3);
    Print("skip_if_current_goal_s", 1.0, 1);
    std::filesystem::remove_all(dir);
    return 0;
}
