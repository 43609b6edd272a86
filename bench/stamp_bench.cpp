// varnel-stamp-bench: what a stamp costs a 1 MiB update, varnel-flash (the program next to this
// one) as a child process against the device simulator, with and without a counter stamp in the
// same run, alternating: over an unpaced line (the host's own work) and over a line paced at
// 460800 bit/s (what a user waits). Each figure is the best of its runs; every run's device is
// checked to hold the file plus the stamp. Not part of the test suite.
//
//   varnel-stamp-bench [--runs N] [--paced-runs N]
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
#include <random>
#include <string>
#include <vector>

#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kLineBaud = 460800;
constexpr std::uint32_t kImageAddress = 0x1D000000;
constexpr std::uint32_t kFlashAddress = 0x9D000000;
constexpr std::uint32_t kImageSize = 1024 * 1024;
constexpr std::uint32_t kStampOffset = 0x8000;  // inside the file's data

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "varnel-stamp-bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs varnel-flash with the arguments, its output dropped; the wall time from spawn to exit.
double RunFlash(const std::vector<std::string>& arguments) {
    std::error_code ec;
    std::vector<std::string> text{
        (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "varnel-flash")
            .string()};
    text.insert(text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : text) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t child = -1;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        Fail("cannot run varnel-flash");
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("varnel-flash ended with " + std::to_string(WEXITSTATUS(status)));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One update of a fresh device; with stamps, the counter's value it was given is checked.
double Update(const std::string& hex, const Bytes& image, bool paced, const std::string* state,
              std::uint32_t& counter) {
    CDeviceConfig config;
    config.PullFpgaFiles = false;
    if (paced) {
        config.LineBaud = kLineBaud;
    } else {
        config.EraseDelayMs = 0;
    }
    CDeviceSimulator device(config);
    if (!device.StartOnPty()) {
        Fail("simulator: " + device.LastError());
    }
    std::vector<std::string> arguments{"--port", device.SlavePath(), "--hex", hex};
    if (state != nullptr) {
        arguments.insert(arguments.end(),
                         {"--stamp", "0x9D008000,u32le,counter:1", "--stamp-state", *state});
    }
    const double seconds = RunFlash(arguments);
    Bytes expected = image;
    if (state != nullptr) {
        for (int i = 0; i < 4; ++i) {
            expected[kStampOffset + i] = static_cast<std::uint8_t>(counter >> (8 * i));
        }
        ++counter;
    }
    if (device.FlashBytes(kFlashAddress, kImageSize) != expected) {
        Fail("the device does not hold the file plus the stamp");
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    int pacedRuns = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--paced-runs") {
            pacedRuns = std::max(0, std::atoi(argv[i + 1]));
        }
    }
    const auto dir =
        std::filesystem::temp_directory_path() / ("varnel-stamp-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    Bytes image(kImageSize);
    std::mt19937 generator(1);
    for (auto& b : image) {
        b = static_cast<std::uint8_t>(generator());
    }
    const std::string hex = (dir / "image.hex").string();
    std::ofstream(hex) << MakeIntelHex(kImageAddress, image);
    const std::string state = (dir / "stamps.state").string();
    std::uint32_t counter = 1;

    for (const bool paced : {false, true}) {
        double plain = 1e9;
        double stamped = 1e9;
        for (int run = 0; run < (paced ? pacedRuns : runs); ++run) {
            plain = std::min(plain, Update(hex, image, paced, nullptr, counter));
            stamped = std::min(stamped, Update(hex, image, paced, &state, counter));
        }
        if (plain > 1e8) {
            continue;
        }
        const char* line = paced ? "paced_460800" : "unpaced";
        std::printf("%s_1mib_plain_s: %.3f\n%s_1mib_stamped_s: %.3f\n%s_stamped_to_plain: %.3f\n",
                    line, plain, line, stamped, line, stamped / plain);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
