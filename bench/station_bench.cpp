// varnel-station-bench: the station's goals, with `varnel-flash --watch` (the program next to this
// one) as a child process and units that are device simulators paced at 460800 bit/s, plugged in
// as links that appear in a folder the station's glob names (as udev makes /dev/serial/by-id
// names):
// - a unit that appears is being talked to within 0.5 s of its link's creation (the device's
//   first frame, timed by the device);
// - 8 units plugged together are all flashed within 1.3 times the time of one (from the first
//   link's creation to the last device's RUN_APPLICATION).
// Each figure is measured over a few runs (the machine is shared). Not part of the test suite.
//
//   varnel-station-bench [--image-kib N] [--runs N]
//
// Output: one `name: value` per line.
#include <fcntl.h>
#include <signal.h>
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
#include <thread>
#include <vector>

#include "sim/plugged_unit.h"
#include "sim/sample_firmware_text.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kLineBaud = 460800;
constexpr std::uint32_t kImageAddress = 0x1D000000;
constexpr std::uint32_t kFlashAddress = 0x9D000000;

void Fail(const std::string& what) {
    std::fprintf(stderr, "varnel-station-bench: %s\n", what.c_str());
    std::exit(1);
}

Bytes RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) {
        b = static_cast<std::uint8_t>(generator());
    }
    return bytes;
}

// varnel-flash --watch over folder/unit-*, its output dropped, until Stop.
class CWatchingStation {
  public:
    CWatchingStation(const std::string& folder, const std::string& hex) {
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        std::vector<std::string> text{(self.parent_path() / "varnel-flash").string(),
                                      "--port",
                                      folder + "/unit-*",
                                      "--hex",
                                      hex,
                                      "--watch"};
        std::vector<char*> argv;
        for (std::string& argument : text) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&Child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            Fail("cannot start varnel-flash");
        }
        // Time to load the file and set up the watch before the first unit comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ~CWatchingStation() {
        kill(Child, SIGTERM);
        int status = 0;
        while (waitpid(Child, &status, 0) < 0) {
        }
    }

  private:
    pid_t Child = -1;
};

CDeviceConfig PacedUnit() {
    CDeviceConfig config;
    config.LineBaud = kLineBaud;
    config.PullFpgaFiles = false;
    return config;
}

// Plugs count units together; the time from the first link's creation until every device has
// taken RUN_APPLICATION. Each device's flash is checked against the image.
double PlugTogether(const std::string& folder, std::size_t count, const Bytes& image, int& serial) {
    std::vector<std::unique_ptr<CPluggedUnit>> units;
    for (std::size_t i = 0; i < count; ++i) {
        units.push_back(std::make_unique<CPluggedUnit>(
            PacedUnit(), folder + "/unit-" + std::to_string(serial++)));
    }
    const auto start = Clock::now();
    for (auto& unit : units) {
        if (!unit->Plug()) {
            Fail(unit->LastError());
        }
    }
    for (auto& unit : units) {
        if (!unit->Device().WaitForApplication(std::chrono::seconds(120))) {
            Fail("a unit was not flashed");
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    for (auto& unit : units) {
        if (unit->Device().FlashBytes(kFlashAddress, static_cast<std::uint32_t>(image.size())) !=
            image) {
            Fail("a unit's flash differs from the image");
        }
    }
    return seconds;
}

// Plugs one unit; the time from its link's creation to the first frame its device received.
double FirstContact(const std::string& folder, int& serial) {
    CPluggedUnit unit(PacedUnit(), folder + "/unit-" + std::to_string(serial++));
    if (!unit.Plug()) {
        Fail(unit.LastError());
    }
    if (!unit.Device().WaitForReceivedFrames(1, std::chrono::seconds(10))) {
        Fail("a unit was never talked to");
    }
    const double seconds = std::chrono::duration<double>(
                               unit.Device().ReceivedFrames().front().Time - unit.PluggedAt())
                               .count();
    unit.Device().WaitForApplication(std::chrono::seconds(60));
    return seconds;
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
            imageKib = static_cast<std::size_t>(std::atoi(argv[i + 1]));
        } else if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else {
            Fail("unknown option " + option);
        }
    }
    const std::string folder = (std::filesystem::temp_directory_path() /
                                ("varnel-station-bench-" + std::to_string(getpid())))
                                   .string();
    std::filesystem::create_directories(folder);
    const Bytes image = RandomBytes(imageKib * 1024, 7);
    const std::string hex = folder + "/image.hex";
    std::ofstream(hex) << MakeIntelHex(kImageAddress, image);

    int serial = 0;
    {
        CWatchingStation station(folder, hex);
        std::vector<double> contacts;
        for (int i = 0; i < std::max(runs, 5); ++i) {
            contacts.push_back(FirstContact(folder, serial));
        }
        std::sort(contacts.begin(), contacts.end());
        Print("first_contact_median_s", contacts[contacts.size() / 2], 3);
        Print("first_contact_max_s", contacts.back(), 3);

        std::vector<double> ratios;
        for (int run = 0; run < runs; ++run) {
            const double one = PlugTogether(folder, 1, image, serial);
            const double eight = PlugTogether(folder, 8, image, serial);
            Print("one_unit_s", one, 2);
            Print("eight_units_s", eight, 2);
            ratios.push_back(eight / one);
        }
        std::sort(ratios.begin(), ratios.end());
        Print("eight_to_one_ratio_best", ratios.front(), 2);
        Print("eight_to_one_ratio_median", ratios[ratios.size() / 2], 2);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
