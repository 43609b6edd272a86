// The command line on a production bench, with the real varnel-flash as a child process and
// device simulators in this process: --version, --verify and --skip-if-current (checked on the
// wire: no frame that changes the device), several ports at once, and --json.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>

#include "base/crc16.h"
#include "base/version.h"
#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;
using nlohmann::json;
using std::chrono::milliseconds;

constexpr std::uint32_t kFlashBase = 0x9D000000;

CDeviceConfig QuickDevice() {
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.AlgoFile = CCliFiles::AlgoBytes();
    config.DataFile = CCliFiles::DataBytes();
    return config;
}

// A simulated device on a pty; Holding() leaves it holding good.hex, in its bootloader, as a unit
// flashed earlier and reset would be.
class CBenchDevice {
  public:
    // An ASSERT cannot be used in a constructor, so the outcome goes to Started, which a test
    // checks before it uses the device.
    explicit CBenchDevice(CDeviceConfig config = QuickDevice())
        : Device(std::make_unique<CDeviceSimulator>(std::move(config))) {
        Started = Device->StartOnPty();
    }

    // Flashes good.hex with the real program, waits for the application to start, resets the
    // device and compares its flash with the image. Gives false at the first step that fails, so
    // that a test can put it in an ASSERT and not go on from a half-prepared device.
    bool Holding(const CCliFiles& files) {
        const CFlashRun run = RunFlash({"--port", Path(), "--hex", files.GoodHex()});
        if (run.ExitCode != 0 || !Device->WaitForApplication(milliseconds(2000))) {
            return false;
        }
        Device->ResetToBootloader();
        // Counted after the reset, so that CommandsHeard leaves out the erase, programming and
        // start that prepared the device; otherwise a case that expects no change would find them.
        FramesBefore = Device->ReceivedFrames().size();
        return Device->FlashBytes(kFlashBase, CCliFiles::kImageSize) == CCliFiles::ImageBytes();
    }

    // The command bytes of the bootloader frames received since Holding (or the start).
    std::vector<int> CommandsHeard() const {
        std::vector<int> commands;
        // The list also holds what came before the run under test, so the start index picks out
        // the part that belongs to it: with 40 frames counted in Holding, frame 40 is the first
        // looked at.
        const auto frames = Device->ReceivedFrames();
        for (std::size_t i = FramesBefore; i < frames.size(); ++i) {
            // Leaves out frames with a bad CRC, those received outside the bootloader, whose first
            // byte would not be a bootloader command, and empty ones, which have no first byte to
            // read.
            if (frames[i].CrcValid && frames[i].Mode == EDeviceMode::Bootloader &&
                !frames[i].Payload.empty()) {
                commands.push_back(frames[i].Payload[0]);
            }
        }
        return commands;
    }

    std::string Path() const { return Device->SlavePath(); }
    // These make the wrapper read like a pointer: device->X goes to the simulator and device.X to
    // the wrapper, as with device->FlashBytes() and device.Path().
    CDeviceSimulator& operator*() { return *Device; }
    CDeviceSimulator* operator->() { return Device.get(); }
    bool Started = false;

  private:
    std::unique_ptr<CDeviceSimulator> Device;
    std::size_t FramesBefore = 0;
};

// first, then more; an argument beginning with "{port}" begins with the device's path instead,
// one beginning with "{dir}" with the test's file directory.
Lines Expand(Lines first, const Lines& more, const CBenchDevice& device, const CCliFiles& files) {
    first.insert(first.end(), more.begin(), more.end());
    for (std::string& argument : first) {
        // Only the start of an argument is looked at, and 6 and 5 are the lengths of the two
        // placeholders: with the folder /tmp/t, "{dir}/good.hex" becomes "/tmp/t/good.hex".
        if (argument.rfind("{port}", 0) == 0) {
            argument.replace(0, 6, device.Path());
        } else if (argument.rfind("{dir}", 0) == 0) {
            argument.replace(0, 5, files.Dir());
        }
    }
    return first;
}

bool Heard(const std::vector<int>& commands, int command) {
    return std::find(commands.begin(), commands.end(), command) != commands.end();
}

TEST(CliVersion, PrintsTheBuildsVersion) {
    const CFlashRun run = RunFlash({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Out, std::string("varnel-flash ") + VarnelVersion() + "\n");
}

TEST(CliVersion, WithJsonPrintsOneVersionEvent) {
    // Runs both orders, since an option read first could end the run before the other is seen.
    for (const Lines& arguments : {Lines{"--json", "--version"}, Lines{"--version", "--json"}}) {
        const CFlashRun run = RunFlash(arguments);
        EXPECT_EQ(run.ExitCode, 0);
        ASSERT_EQ(run.OutLines().size(), 1u) << run.Out;
        // With exceptions off a bad text gives a discarded value, which is no object, so the check
        // below fails and shows the output instead of an exception ending the test.
        const nlohmann::json event = nlohmann::json::parse(run.Out, nullptr, false);
        ASSERT_TRUE(event.is_object()) << run.Out;
        EXPECT_EQ(event["event"], "version");
        EXPECT_EQ(event["version"], VarnelVersion());
    }
}

// --- Verify and skip-if-current ----------------------------------------------------------------

struct CCheckCase {
    // Also the test's name, so it must be made of letters, digits and underscores and differ from
    // the others.
    const char* Name;
    bool DeviceHoldsTheFile;  // good.hex, flashed before
    Lines Extra;              // after --port and --hex
    // Applied only after the device was prepared, so the flashing in Holding runs without the
    // fault.
    std::function<void(CDeviceConfig&)> Fault;
    int ExitCode;
    // Only the end is compared: lines before it do not fail the case, but nothing may follow it.
    Lines LastSentences;  // the end of standard output
    bool FlashChanged;    // ERASE_FLASH and PROGRAM_FLASH were sent
    bool Started;         // RUN_APPLICATION was sent
    // --hex names good.hex with three bytes changed, far apart, so that the CRC-16 over the
    // whole span stays that of good.hex.
    bool Coincident = false;
};

void PrintTo(const CCheckCase& c, std::ostream* os) {
    *os << c.Name;
}

void NoFault(CDeviceConfig&) {}

// Makes the device send its answer to READ_CRC a second time, every time it is asked.
void EveryCrcAnswerTwice(CDeviceConfig& c) {
    c.DuplicateAnswer.Command = kReadCrc;
    c.DuplicateAnswer.Times = kAlways;
}

// The image with the bytes at three places changed so that the CRC-16 over the whole image is the
// same: CRC-16 with initial value 0 is linear (the CRC of a XOR b is the CRCs' XOR), so the three
// changes' own CRCs must cancel out.
Bytes CoincidentImage() {
    // Tries pairs of changes at the first two places and looks up the third that cancels them.
    // With parts of 256 bytes, the size the test of equal parts further down copies, bytes 100,
    // 500 and 900 lie in parts 0, 1 and 3, so each of these parts has one lone change and its own
    // CRC differs, while the CRC over the whole image does not.
    const Bytes image = CCliFiles::ImageBytes();
    const std::size_t places[3] = {100, 500, 900};
    // The CRC of an image that is zero but for one changed byte. The full length matters: the
    // zeros after the byte still move the CRC, so the same change gives another value at another
    // place.
    auto crcOfChange = [&](std::size_t place, std::uint8_t change) {
        Bytes alone(image.size(), 0);
        alone[place] = change;
        return Crc16(alone.data(), alone.size());
    };
    // From the CRC of a change at the last place back to the change, so that the search needs no
    // third inner loop: 255 entries at most, the zero change left out because it would change
    // nothing.
    std::map<std::uint16_t, std::uint8_t> third;
    for (int change = 1; change < 256; ++change) {
        third.emplace(crcOfChange(places[2], static_cast<std::uint8_t>(change)),
                      static_cast<std::uint8_t>(change));
    }
    for (int a = 1; a < 256; ++a) {
        for (int b = 1; b < 256; ++b) {
            // All three CRCs must XOR to zero, so the third has to equal the XOR of the first two.
            // If those were 0x1234 and 0x00F0, the entry looked for would be 0x12C4.
            const auto wanted =
                static_cast<std::uint16_t>(crcOfChange(places[0], static_cast<std::uint8_t>(a)) ^
                                           crcOfChange(places[1], static_cast<std::uint8_t>(b)));
            const auto found = third.find(wanted);
            if (found == third.end()) {
                continue;
            }
            Bytes changed = image;
            // XOR with a value that is not zero alters the byte whatever it held, so all three
            // places differ from the image.
            changed[places[0]] ^= static_cast<std::uint8_t>(a);
            changed[places[1]] ^= static_cast<std::uint8_t>(b);
            changed[places[2]] ^= found->second;
            return changed;
        }
    }
    // No combination was found; the caller sees it by the size, which is then 0 and not that of
    // the image.
    return {};
}

const Lines kComparing{"Device connected", "Bootloader firmware version 1.0",
                       "Comparing the MCU firmware with the file..."};

// What --skip-if-current shows when the device holds other firmware.
const Lines kUpdating{"MCU firmware differs from the file, updating", "MCU erased",
                      "Programming MCU in progress...", "Programming MCU completed",
                      "MCU verification successfull"};

// Takes its first list by value, so appending leaves constants such as kComparing as they are.
Lines Then(Lines first, const Lines& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

// Built from kComparing and kUpdating when the program starts. Such objects of one source file are
// initialized from top to bottom, so those lists have to stay above this table, or it would copy
// them before they exist.
const CCheckCase kCheckCases[] = {
    {"VerifyMatchingDevice",
     true,
     {"--verify"},
     NoFault,
     0,
     Then(kComparing, {"MCU firmware matches the file"}),
     false,
     false},
    {"VerifyDifferentDevice",
     false,
     {"--verify"},
     NoFault,
     1,
     Then(kComparing, {"MCU firmware differs from the file"}),
     false,
     false},
    {"SkipOnACurrentDevice",
     true,
     {"--skip-if-current"},
     NoFault,
     0,
     Then(kComparing, {"MCU firmware already current, erase and programming skipped"}),
     false,
     true},
    {"SkipOnAnOldDevice",
     false,
     {"--skip-if-current"},
     NoFault,
     0,
     Then(kComparing, kUpdating),
     true,
     true},
    {"SkipOnACurrentDeviceStillServesTheFpgaFiles",
     true,
     {"--skip-if-current", "--algo", "{dir}/algo.vme", "--data", "{dir}/data.vme"},
     NoFault,
     0,
     Then(kComparing, {"MCU firmware already current, erase and programming skipped",
                       "Streaming FPGA data file...", "Streaming FPGA algo file...",
                       "Programming FPGA...", "FPGA programming completed"}),
     false,
     true},
    {"VerifyCrcCoincidenceOverTheWholeSpan",
     true,
     {"--verify"},
     NoFault,
     1,
     Then(kComparing, {"MCU firmware differs from the file"}),
     false,
     false,
     true},
    {"SkipOnACrcCoincidenceUpdates",
     true,
     {"--skip-if-current"},
     NoFault,
     0,
     Then(kComparing, kUpdating),
     true,
     true,
     true},
    // Each part's answer arrives twice: a late copy is never taken for the next part's answer.
    {"VerifyWithEveryCrcAnswerTwice",
     true,
     {"--verify"},
     EveryCrcAnswerTwice,
     0,
     Then(kComparing, {"MCU firmware matches the file"}),
     false,
     false},
};

class CliCheck : public ::testing::TestWithParam<CCheckCase> {};

// Prepares the device as the row says, runs the program once and then judges it three ways: by its
// exit code and last sentences, by the command bytes the device heard, and by what the device's
// flash holds at the end.
TEST_P(CliCheck, ComparesBeforeAnyChange) {
    const CCheckCase& c = GetParam();
    CCliFiles files;
    CBenchDevice device;
    ASSERT_TRUE(device.Started);
    if (c.DeviceHoldsTheFile) {
        ASSERT_TRUE(device.Holding(files));
    }
    device->ModifyConfig(c.Fault);
    Bytes given = CCliFiles::ImageBytes();
    if (c.Coincident) {
        given = CoincidentImage();
        // An empty image here means that the search found nothing; the next two checks show that
        // the bytes differ although the CRC over all of them is the same.
        ASSERT_EQ(given.size(), CCliFiles::kImageSize);
        ASSERT_NE(given, CCliFiles::ImageBytes());
        ASSERT_EQ(Crc16(given.data(), given.size()),
                  Crc16(CCliFiles::ImageBytes().data(), CCliFiles::kImageSize));
        files.Write("coincident.hex", MakeIntelHex(CCliFiles::kImageAddress, given));
    }

    const CFlashRun run = RunFlash(Expand(
        {"--port", "{port}", "--hex", c.Coincident ? "{dir}/coincident.hex" : "{dir}/good.hex"},
        c.Extra, device, files));
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    const Lines out = run.OutLines();
    // With fewer lines than this the iterator below would go back past the first one.
    ASSERT_GE(out.size(), c.LastSentences.size()) << run.Out;
    EXPECT_EQ(Lines(out.end() - static_cast<std::ptrdiff_t>(c.LastSentences.size()), out.end()),
              c.LastSentences);

    if (c.Started) {
        // The device runs beside the test in this process, so its start is waited for, up to 2
        // seconds, rather than expected the moment the program has exited.
        EXPECT_TRUE(device->WaitForApplication(milliseconds(2000)));
    }
    const std::vector<int> heard = device.CommandsHeard();
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front(), 0x01);                    // READ_BOOT_INFO
    // A lone command gives 0 here, which is not READ_CRC, so the check fails without reading past
    // the end.
    EXPECT_EQ(heard.size() > 1 ? heard[1] : 0, 0x04);  // then READ_CRC, before anything else
    // 0x02 is the erase, 0x03 programming and 0x05 the start of the application. Each check works
    // both ways: a command that was sent though the row says no fails just as a missing one does.
    EXPECT_EQ(Heard(heard, 0x02), c.FlashChanged);
    EXPECT_EQ(Heard(heard, 0x03), c.FlashChanged);
    EXPECT_EQ(Heard(heard, 0x05), c.Started);
    // Whatever was decided, the device ends holding the file only where the file was written.
    EXPECT_EQ(device->FlashBytes(kFlashBase, CCliFiles::kImageSize) == given,
              (c.DeviceHoldsTheFile && !c.Coincident) || c.FlashChanged);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCheck, ::testing::ValuesIn(kCheckCases),
                         [](const ::testing::TestParamInfo<CCheckCase>& info) {
                             return std::string(info.param.Name);
                         });

// The records of an Intel HEX text, packed as PROGRAM_FLASH carries them (the simulator's
// initial flash).
Bytes PackedRecords(const std::string& hex) {
    Bytes records;
    std::istringstream lines(hex);
    for (std::string line; std::getline(lines, line);) {
        // Starts at 1 to skip the colon and takes two digits at a time; a single character left
        // over, such as a carriage return, is not read. ":00000001FF" gives the five bytes 00 00
        // 00 01 FF.
        for (std::size_t at = 1; at + 1 < line.size(); at += 2) {
            records.push_back(
                static_cast<std::uint8_t>(std::stoul(line.substr(at, 2), nullptr, 16)));
        }
    }
    return records;
}

// A device whose third part holds what the file's first part holds answers that part with the
// first part's CRC: taken once for a late copy, it comes again after the retransmission and
// differs.
TEST(CliCheck, APartHoldingWhatAnEarlierPartHoldsDiffers) {
    CCliFiles files;
    Bytes held = CCliFiles::ImageBytes();
    // Bytes 0 to 255 are written over bytes 512 to 767, which is the third part of 256; the rest
    // stays the file's image, so this part alone makes the firmware differ.
    std::copy_n(held.begin(), 256, held.begin() + 512);
    CDeviceConfig config = QuickDevice();
    // Put in the simulator's flash from the start, not sent by the program, so the run under test
    // is the first to speak to the device.
    config.InitialFlashRecords = PackedRecords(MakeIntelHex(CCliFiles::kImageAddress, held));
    CBenchDevice device(config);
    ASSERT_TRUE(device.Started) << device->LastError();
    const CFlashRun run = RunFlash({"--port", device.Path(), "--hex", files.GoodHex(), "--verify"});
    EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_EQ(run.OutLines().back(), "MCU firmware differs from the file");
}

// A unit that is reset after its application started (here 200 ms after RUN_APPLICATION) is back
// in its bootloader: the same command updates it again.
TEST(CliCheck, TheSameResetDeviceIsUpdatedTwice) {
    CCliFiles files;
    CDeviceConfig config = QuickDevice();
    config.PullFpgaFiles = false;
    config.ResetAfterMs = 200;
    CBenchDevice device(config);
    ASSERT_TRUE(device.Started);
    // The second pass shows that nothing the first left in the device or on the port stops another
    // update.
    for (int run = 1; run <= 2; ++run) {
        const CFlashRun flash = RunFlash({"--port", device.Path(), "--hex", files.GoodHex()});
        EXPECT_EQ(flash.ExitCode, 0) << "run " << run << ": " << flash.Out << flash.Err;
        ASSERT_TRUE(device->WaitForApplication(milliseconds(2000))) << "run " << run;
        // The next pass may begin only when the device is back in its bootloader; while the
        // application runs there is no bootloader to answer.
        EXPECT_TRUE(
            device->WaitUntil([&] { return !device->ApplicationRunning(); }, milliseconds(3000)))
            << "run " << run;
    }
    EXPECT_EQ(device->FlashBytes(kFlashBase, CCliFiles::kImageSize), CCliFiles::ImageBytes());
}

// --- Several ports at once ---------------------------------------------------------------------

Lines LinesStartingWith(const Lines& lines, const std::string& prefix) {
    Lines found;
    for (const std::string& line : lines) {
        // The prefix is cut off, so lines of different ports can be compared as they are. Callers
        // end it with ": ", which keeps /dev/pts/1 from also matching the lines of /dev/pts/12.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

TEST(CliSeveralPorts, ASilentDeviceNeitherStopsNorSlowsTheOthers) {
    CCliFiles files;
    CDeviceConfig silent = QuickDevice();
    silent.SilentFirst[0x02] = kAlways;  // answers READ_BOOT_INFO, then never the erase (~9 s)
    CBenchDevice first;
    CBenchDevice mute(silent);
    CBenchDevice third;
    ASSERT_TRUE(first.Started && mute.Started && third.Started);
    const std::string traces = files.PathOf("traces");

    const CFlashRun run = RunFlash({"--port", first.Path(), "--port", mute.Path(), "--port",
                                    third.Path(), "--hex", files.GoodHex(), "--trace", traces});
    // One failed port is enough for exit code 1, even with the two others updated.
    EXPECT_EQ(run.ExitCode, 1) << run.Err;

    // The two that answer are flashed whole and started, well before the silent one gives up.
    const auto muteFrames = mute->ReceivedFrames();
    ASSERT_FALSE(muteFrames.empty());
    for (CBenchDevice* good : {&first, &third}) {
        EXPECT_EQ((*good)->FlashBytes(kFlashBase, CCliFiles::kImageSize), CCliFiles::ImageBytes());
        ASSERT_TRUE((*good)->WaitForApplication(milliseconds(2000)));
        // The last frame of each good device is older than the last one sent to the silent device,
        // so they were finished while that one was still being tried. Ports served one after
        // another would fail this for the third.
        EXPECT_LT((*good)->ReceivedFrames().back().Time, muteFrames.back().Time);
    }

    // Every port's sentences, in order, under its own prefix.
    const Lines out = run.OutLines();
    const Lines firstLines = LinesStartingWith(out, first.Path() + ": ");
    ASSERT_FALSE(firstLines.empty()) << run.Out;
    EXPECT_EQ(firstLines.front(), "MCU file loaded successfully");
    EXPECT_EQ(firstLines.back(), "MCU verification successfull");
    // With prefixes removed, the third port must have said exactly the same sentences as the
    // first, in the same order, however the two were mixed in the output.
    EXPECT_EQ(LinesStartingWith(out, third.Path() + ": "), firstLines);
    const Lines muteLines = LinesStartingWith(out, mute.Path() + ": ");
    ASSERT_FALSE(muteLines.empty());
    EXPECT_EQ(muteLines.back(), "No response from the device. Operation failed");

    // The summary: a header and one row per port, in the order given.
    const auto header = std::find_if(out.begin(), out.end(), [](const std::string& line) {
        return line.rfind("Port ", 0) == 0 && line.find("Result") != std::string::npos;
    });
    ASSERT_NE(header, out.end()) << run.Out;
    // Header and three rows: a distance of 4 to the end also means that nothing follows the
    // summary.
    ASSERT_EQ(out.end() - header, 4) << run.Out;
    const struct {
        std::string Port;
        const char* Result;
    } rows[] = {{first.Path(), "succeeded"},
                {mute.Path(), "failed: no-response"},
                {third.Path(), "succeeded"}};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& row = header[static_cast<std::ptrdiff_t>(i) + 1];
        // The space after the name stops a path from matching a row whose longer path begins with
        // it.
        EXPECT_EQ(row.rfind(rows[i].Port + " ", 0), 0u) << row;
        EXPECT_NE(row.find(rows[i].Result), std::string::npos) << row;
        EXPECT_NE(row.find(" s "), std::string::npos) << row;
    }
    EXPECT_NE(header[1].find(std::to_string(CCliFiles::kImageSize)), std::string::npos);

    // One trace per port, each with its own port's lines only, the worker's included.
    for (CBenchDevice* device : {&first, &mute, &third}) {
        const std::string name = std::filesystem::path(device->Path()).filename().string();
        // The trace is named after the last part of the port's path, so /dev/pts/7 is traced in
        // 7.log.
        const std::string trace = ReadTextFile(traces + "/" + name + ".log");
        EXPECT_EQ(trace.rfind("---------- Standard output to log file.------------\n", 0), 0u);
        EXPECT_NE(trace.find("[SerialLink] opened " + device->Path() + " "), std::string::npos);
        EXPECT_NE(trace.find("[HandleResponse] <-- READ_BOOT_INFO"), std::string::npos);
        for (CBenchDevice* other : {&first, &mute, &third}) {
            if (other != device) {
                // Each trace is searched for the opening of the two other ports; one hit would
                // mean that lines of several ports went to the same file.
                EXPECT_EQ(trace.find("opened " + other->Path() + " "), std::string::npos);
            }
        }
    }
}

TEST(CliSeveralPorts, PortListsThatCannotBeUsedAreRefusedBeforeAnyFrame) {
    CCliFiles files;
    CBenchDevice device;
    ASSERT_TRUE(device.Started);
    // The same device under other names: a symbolic link (as udev makes), a doubled slash.
    const std::string link = files.PathOf("ttyLink");
    ASSERT_EQ(symlink(device.Path().c_str(), link.c_str()), 0);
    std::string doubled = device.Path();
    // Inserts a second slash before the last part: /dev/pts/7 becomes /dev/pts//7, another text
    // for the same file.
    doubled.insert(doubled.rfind('/'), "/");
    const struct {
        Lines Ports;
        std::string Error;
    } cases[] = {
        {{device.Path(), device.Path()}, "varnel-flash: port " + device.Path() + " given twice"},
        {{"all", device.Path()}, "varnel-flash: --port all takes no other --port"},
        {{device.Path(), link},
         "varnel-flash: port " + link + " given twice (also as " + device.Path() + ")"},
        {{doubled, device.Path()},
         "varnel-flash: port " + device.Path() + " given twice (also as " + doubled + ")"},
    };
    // For a port given twice the message names the later of the two arguments and adds the earlier
    // one only if it is spelled differently, which is why the last case has the doubled path
    // first.
    for (const auto& c : cases) {
        Lines arguments{"--hex", files.GoodHex()};
        for (const std::string& port : c.Ports) {
            arguments.push_back("--port");
            arguments.push_back(port);
        }
        const CFlashRun run = RunFlash(arguments);
        EXPECT_EQ(run.ExitCode, 2) << c.Error;
        EXPECT_EQ(run.Err, c.Error + "\n");
        EXPECT_EQ(run.Out, "");
    }
    // Checked once after all the cases: they share the one device, and none of them may have sent
    // it a frame.
    EXPECT_TRUE(device->ReceivedFrames().empty());
}

// --- JSON events -------------------------------------------------------------------------------

// Every line of standard output, parsed; a line that does not parse fails the test.
std::vector<json> JsonLines(const CFlashRun& run) {
    std::vector<json> events;
    for (const std::string& line : run.OutLines()) {
        // A bad line is recorded as a failure and still added, so that the list has one entry per
        // line. EXPECT is used because ASSERT needs a function that returns nothing.
        const json event = json::parse(line, nullptr, false);
        EXPECT_FALSE(event.is_discarded()) << line;
        EXPECT_TRUE(event.is_object()) << line;
        EXPECT_TRUE(event.contains("event")) << line;
        events.push_back(event);
    }
    return events;
}

// The exact keys of a port's result, compared as a set: a key added to the program's output fails
// the tests just as a lost one does, so this list has to change together with it.
const std::set<std::string> kResultKeys{"event",
                                        "port",
                                        "ok",
                                        "exit_code",
                                        "state",
                                        "step",
                                        "failure",
                                        "failed_command",
                                        "fpga_error_code",
                                        "firmware_current",
                                        "seconds",
                                        "bytes",
                                        "records",
                                        "record_bytes",
                                        "program_frames",
                                        "error",
                                        "stamps"};

// Used for a result on its own line as well as for an entry of the overall result's ports, which
// have the same form.
void ExpectPortResult(const json& result, const std::string& port, int exitCode,
                      const std::string& failure) {
    std::set<std::string> keys;
    for (const auto& item : result.items()) {
        keys.insert(item.key());
    }
    EXPECT_EQ(keys, kResultKeys) << result.dump();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["port"], port);
    EXPECT_EQ(result["ok"], exitCode == 0);
    EXPECT_EQ(result["exit_code"], exitCode);
    EXPECT_EQ(result["failure"], failure);
}

TEST(CliJson, AnUpdateTellsItsStepsSentencesProgressAndResult) {
    CCliFiles files;
    CDeviceConfig config = QuickDevice();
    config.ProgramDelayMs = 30;  // programming lasts long enough for progress events
    CBenchDevice device(config);
    ASSERT_TRUE(device.Started);
    const CFlashRun run = RunFlash({"--port", device.Path(), "--hex", files.GoodHex(), "--algo",
                                    files.Algo(), "--data", files.Data(), "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    const std::vector<json> events = JsonLines(run);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "start");
    EXPECT_EQ(events.front()["version"], VarnelVersion());

    Lines steps;
    Lines sentences;
    int progress = 0;
    std::map<std::string, json> lastProgress;  // by step and file
    for (const json& event : events) {
        // With a single port every event names it, the start and the result included.
        EXPECT_EQ(event["port"], device.Path()) << event.dump();
        if (event["event"] == "step") {
            steps.push_back(event["step"]);
        } else if (event["event"] == "sentence") {
            sentences.push_back(event["text"]);
        } else if (event["event"] == "progress") {
            ++progress;
            EXPECT_LE(event["done"].get<int>(), event["total"].get<int>()) << event.dump();
            EXPECT_TRUE(event["unit"] == "records" || event["unit"] == "bytes") << event.dump();
            // Each event replaces the one before it for the same step and file, so what stays is
            // the last. An event without a file gets an empty second half in its key.
            lastProgress[event["step"].get<std::string>() + " " + event.value("file", "")] = event;
        }
    }
    // Programming and each file served end at their totals.
    EXPECT_EQ(lastProgress.size(), 3u);
    for (const auto& [part, last] : lastProgress) {
        EXPECT_EQ(last["done"], last["total"]) << part << ": " << last.dump();
    }
    EXPECT_EQ(steps, (Lines{"opening-port", "connecting", "erasing", "programming", "verifying",
                            "starting-application", "serving-fpga"}));
    EXPECT_EQ(sentences.front(), "MCU file loaded successfully");
    EXPECT_EQ(sentences.back(), "FPGA programming completed");
    EXPECT_GE(progress, 1);
    ExpectPortResult(events.back(), device.Path(), 0, "none");
    // The image and both FPGA files count: 700 and 2500 bytes come on top of the image's size.
    EXPECT_EQ(events.back()["bytes"].get<int>(),
              static_cast<int>(CCliFiles::kImageSize + 700 + 2500));
}

// The result says how the image went out; packed, programming's progress ends at the packed
// records' total.
TEST(CliJson, TheResultTellsTheRecordsAndTheFramesTheImageTook) {
    CCliFiles files;
    struct Case {
        Lines Extra;
        const char* Records;
        int RecordBytes;
    };
    std::map<std::string, int> frames;
    for (const Case& c : {Case{{}, "file", 16}, Case{{"--pack-records"}, "packed", 248}}) {
        CDeviceConfig config = QuickDevice();
        config.ProgramDelayMs = 10;  // long enough for progress events
        // A new device for each pass, so that the packed run starts from the same state as the
        // other.
        CBenchDevice device(config);
        ASSERT_TRUE(device.Started);
        Lines arguments = {"--port", device.Path(), "--hex", files.GoodHex(), "--json"};
        arguments.insert(arguments.end(), c.Extra.begin(), c.Extra.end());
        const CFlashRun run = RunFlash(arguments);
        ASSERT_EQ(run.ExitCode, 0) << run.Err;
        const std::vector<json> events = JsonLines(run);
        ASSERT_FALSE(events.empty());
        json lastProgress;
        for (const json& event : events) {
            if (event["event"] == "progress") {
                if (!lastProgress.is_null()) {
                    // A reader works out the percentage from done and total, so the total has to
                    // stay the same from the first event to the last.
                    EXPECT_EQ(event["total"], lastProgress["total"]) << event.dump();
                }
                lastProgress = event;
            }
        }
        ASSERT_FALSE(lastProgress.is_null()) << c.Records;
        EXPECT_EQ(lastProgress["done"], lastProgress["total"]) << lastProgress.dump();
        const json& result = events.back();
        EXPECT_EQ(result["records"], c.Records);
        EXPECT_EQ(result["record_bytes"], c.RecordBytes);
        EXPECT_GT(result["program_frames"].get<int>(), 0);
        frames[c.Records] = result["program_frames"].get<int>();
    }
    // Packing has to cut the frames to less than half: if the file's records took 40 frames, the
    // packed ones may take 19 at most.
    EXPECT_LT(frames["packed"] * 2, frames["file"]);
}

struct CJsonEndCase {
    const char* Name;
    Lines Arguments;  // "{port}" the device, "{dir}" the files
    int ExitCode;
    std::string Failure;  // the result's "failure"; "" for a run that ended before any port
    // The two flags are set by position in the table below; rows that leave them out get false.
    bool DeviceHoldsTheFile = false;
    bool FirmwareCurrent = false;
};

void PrintTo(const CJsonEndCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliJsonEnd : public ::testing::TestWithParam<CJsonEndCase> {};

TEST_P(CliJsonEnd, EveryLineParsesAndTheLastIsTheResult) {
    const CJsonEndCase& c = GetParam();
    CCliFiles files;
    CBenchDevice device;
    ASSERT_TRUE(device.Started);
    if (c.DeviceHoldsTheFile) {
        ASSERT_TRUE(device.Holding(files));
    }
    const CFlashRun run = RunFlash(Expand({"--json"}, c.Arguments, device, files));
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
    const std::vector<json> events = JsonLines(run);
    ASSERT_FALSE(events.empty());
    const json& result = events.back();
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], c.ExitCode == 0);
    EXPECT_EQ(result["exit_code"], c.ExitCode);
    // An empty Failure stands for a run that never got to a port: its only result has no outcome
    // of a port to compare, just the error's text.
    if (!c.Failure.empty()) {
        EXPECT_TRUE(result.contains("port")) << result.dump();
        EXPECT_EQ(result["failure"], c.Failure) << result.dump();
        EXPECT_EQ(result["firmware_current"], c.FirmwareCurrent) << result.dump();
    } else {
        EXPECT_FALSE(result["error"].get<std::string>().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliJsonEnd,
    ::testing::Values(
        CJsonEndCase{"SkipOnACurrentDevice",
                     {"--port", "{port}", "--hex", "{dir}/good.hex", "--skip-if-current"},
                     0,
                     "none",
                     true,
                     true},
        CJsonEndCase{"VerifyFindsOtherFirmware",
                     {"--port", "{port}", "--hex", "{dir}/good.hex", "--verify"},
                     1,
                     "firmware-differs"},
        CJsonEndCase{"MissingHex", {"--port", "{port}", "--hex", "{dir}/none.hex"}, 2, ""},
        CJsonEndCase{"PortMissing",
                     {"--port", "{dir}/ttyNone", "--hex", "{dir}/good.hex"},
                     3,
                     "port-not-opened"},
        // The trace folder cannot be made under a file: nothing is sent, and JSON says why.
        CJsonEndCase{"BadTraceFolderWithSeveralPorts",
                     {"--port", "{port}", "--port", "{dir}/ttyNone", "--hex", "{dir}/good.hex",
                      "--trace", "{dir}/good.hex/traces"},
                     2,
                     ""}),
    [](const ::testing::TestParamInfo<CJsonEndCase>& info) {
        return std::string(info.param.Name);
    });

TEST(CliJson, SeveralPortsEndWithEachPortsResultThenTheOverallOne) {
    CCliFiles files;
    CBenchDevice device;
    ASSERT_TRUE(device.Started);
    const std::string missing = files.PathOf("ttyNone");
    const CFlashRun run =
        RunFlash({"--json", "--port", device.Path(), "--port", missing, "--hex", files.GoodHex()});
    // One port succeeds and the other gives 3, and the run as a whole ends with the failed port's
    // code.
    EXPECT_EQ(run.ExitCode, 3) << run.Err;
    const std::vector<json> events = JsonLines(run);
    ASSERT_GE(events.size(), 3u);

    std::vector<json> portResults;
    // Stops one short of the end, because the last event is the overall result and alone carries
    // no port. The condition adds 1 to i rather than taking 1 from the size, so that the unsigned
    // number cannot wrap.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i].contains("port")) << events[i].dump();
        if (events[i]["event"] == "result") {
            portResults.push_back(events[i]);
        }
    }
    ASSERT_EQ(portResults.size(), 2u);
    const json& overall = events.back();
    EXPECT_EQ(overall["event"], "result");
    EXPECT_FALSE(overall.contains("port"));
    EXPECT_EQ(overall["ok"], false);
    EXPECT_EQ(overall["exit_code"], 3);
    EXPECT_EQ(overall["succeeded"], 1);
    EXPECT_EQ(overall["failed"], 1);
    ASSERT_EQ(overall["ports"].size(), 2u);
    ExpectPortResult(overall["ports"][0], device.Path(), 0, "none");
    ExpectPortResult(overall["ports"][1], missing, 3, "port-not-opened");
}

// A path is bytes: one that is not UTF-8 reaches the JSON lines with U+FFFD in place of each bad
// byte, and every line still parses.
TEST(CliJson, PathBytesThatAreNotUtf8ComeOutAsTheReplacementCharacter) {
    const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
    CCliFiles files;
    const struct {
        const char* Name;
        Lines Arguments;
        int ExitCode;
        std::string Shown;  // the path as the result tells it
    } cases[] = {
        {"port",
         {"--port", files.PathOf("tty\xFF"), "--hex", files.GoodHex()},
         3,
         files.PathOf("tty" + replacement)},
        {"hex",
         {"--port", files.PathOf("ttyNone"), "--hex", files.PathOf("none\xFE.hex")},
         2,
         files.PathOf("none" + replacement + ".hex")},
    };
    // Neither 0xFF nor 0xFE can occur in UTF-8, so each is one bad byte and becomes one U+FFFD.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Lines arguments = c.Arguments;
        arguments.push_back("--json");
        const CFlashRun run = RunFlash(arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        const std::vector<json> events = JsonLines(run);
        ASSERT_FALSE(events.empty());
        const json& result = events.back();
        EXPECT_EQ(result["event"], "result");
        EXPECT_NE(result["error"].get<std::string>().find(c.Shown), std::string::npos)
            << result.dump();
        // Only the first case gets as far as a port; a HEX file that cannot be read ends the run
        // before that, with exit code 2.
        if (c.ExitCode == 3) {
            EXPECT_EQ(result["port"], c.Shown);
        }
    }
}

// --- Several ports: traces that fail, progress on a terminal -----------------------------------

std::string FileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Goes on one character after each match, so overlapping matches count too: "aa" is in "aaa"
    // twice.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(CliSeveralPorts, TraceFilesThatCannotBeWrittenAreSaidOncePerPort) {
    for (const bool asJson : {false, true}) {
        SCOPED_TRACE(asJson ? "--json" : "text");
        CCliFiles files;
        CBenchDevice first;
        CBenchDevice second;
        ASSERT_TRUE(first.Started && second.Started);
        // Each port's trace file is a full disk.
        const std::string folder = files.PathOf("traces");
        std::filesystem::create_directory(folder);
        for (CBenchDevice* device : {&first, &second}) {
            const std::string file = folder + "/" + FileNameOf(device->Path()) + ".log";
            // /dev/full can be opened but refuses every write with ENOSPC, so the failure shows
            // only once the trace is written.
            ASSERT_EQ(symlink("/dev/full", file.c_str()), 0);
        }
        Lines arguments{"--port", first.Path(),    "--port",  second.Path(),
                        "--hex",  files.GoodHex(), "--trace", folder};
        if (asJson) {
            arguments.push_back("--json");
        }
        const CFlashRun run = RunFlash(arguments);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;  // the updates went through

        for (CBenchDevice* device : {&first, &second}) {
            const std::string problem = "trace file " + folder + "/" + FileNameOf(device->Path()) +
                                        ".log: No space left on device";
            // Exactly once, however many writes to the trace fail.
            EXPECT_EQ(Count(run.Err, problem), 1u) << run.Err;
            EXPECT_NE(run.Err.find("varnel-flash: " + device->Path() + ": " + problem),
                      std::string::npos)
                << run.Err;
            if (!asJson) {
                continue;
            }
            // The port's error event comes before its result, which carries it.
            bool errorSeen = false;
            bool resultSeen = false;
            for (const json& event : JsonLines(run)) {
                if (!event.contains("port") || event["port"] != device->Path()) {
                    continue;
                }
                if (event["event"] == "error" && event["text"] == problem) {
                    errorSeen = true;
                } else if (event["event"] == "result") {
                    resultSeen = true;
                    // The events are read in the order they were printed, so the error must have
                    // been seen by the time the result comes.
                    EXPECT_TRUE(errorSeen) << run.Out;
                    EXPECT_EQ(event["error"], problem);
                    // A lost trace does not turn the update into a failure: ok stays true next to
                    // an error text.
                    EXPECT_EQ(event["ok"], true);
                }
            }
            EXPECT_TRUE(resultSeen) << run.Out;
        }
    }
}

TEST(CliSeveralPorts, OnATerminalEachPortHasAProgressLineRedrawnInPlace) {
    // Drawn is true only for a terminal without --json; with a pipe or --json no control character
    // may come out.
    const struct {
        const char* Name;
        EStandardError Err;
        bool Json;
        bool Drawn;
    } cases[] = {
        {"Terminal", EStandardError::Terminal, false, true},
        {"Pipe", EStandardError::Pipe, false, false},
        {"TerminalWithJson", EStandardError::Terminal, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        CCliFiles files;
        const std::string hex = files.Write(
            "big.hex", MakeIntelHex(CCliFiles::kImageAddress, SampleFirmwareBytes(8 * 1024)));
        CDeviceConfig paced = QuickDevice();
        paced.ProgramDelayMs = 20;  // programming lasts long enough for several drawings
        CBenchDevice first(paced);
        CBenchDevice second(paced);
        ASSERT_TRUE(first.Started && second.Started);
        Lines arguments{"--port", first.Path(), "--port", second.Path(), "--hex", hex};
        if (c.Json) {
            arguments.push_back("--json");
        }
        const CFlashRun run = RunFlash(arguments, c.Err);
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        // Standard output (a pipe) holds the lines alone.
        EXPECT_EQ(run.Out.find_first_of("\r\x1b"), std::string::npos);
        if (!c.Drawn) {
            // A pty by default turns each newline into a carriage return and a newline, so for
            // TerminalWithJson this also means that no plain line was written to standard error.
            EXPECT_EQ(run.Err.find_first_of("\r\x1b"), std::string::npos) << run.Err;
            continue;
        }
        // One line per port, its progress after its name, ...
        for (CBenchDevice* device : {&first, &second}) {
            bool drawn = false;
            // The path can also stand in front of other text, so each place it occurs is tried
            // until one is followed by the bar.
            for (std::size_t at = run.Err.find(device->Path()); at != std::string::npos && !drawn;
                 at = run.Err.find(device->Path(), at + 1)) {
                const std::size_t text = run.Err.find_first_not_of(' ', at + device->Path().size());
                drawn = run.Err.compare(text, 13, "Programming [") == 0;
            }
            EXPECT_TRUE(drawn) << run.Err;
        }
        // ... redrawn in place: back up over the two lines and clear them.
        EXPECT_NE(run.Err.find("\x1b[2A\r\x1b[J"), std::string::npos) << run.Err;
        // Gone before the summary.
        EXPECT_EQ(run.Err.substr(run.Err.size() - 8), "\x1b[2A\r\x1b[J");
    }
}

// --- Ctrl-C and SIGTERM ------------------------------------------------------------------------

struct CInterruptCase {
    const char* Name;
    int Signal;
    // More than one port changes what is checked: --trace names a folder, and a summary or an
    // overall result closes the run.
    int Ports;
    bool Json;
};

void PrintTo(const CInterruptCase& c, std::ostream* os) {
    *os << c.Name;
}

class CliInterrupted : public ::testing::TestWithParam<CInterruptCase> {};

TEST_P(CliInterrupted, StopsThenWritesTheTracesAndEveryResult) {
    const CInterruptCase& c = GetParam();
    CCliFiles files;
    const std::string hex = files.Write(
        "big.hex", MakeIntelHex(CCliFiles::kImageAddress, SampleFirmwareBytes(8 * 1024)));
    CDeviceConfig paced = QuickDevice();
    paced.ProgramDelayMs = 40;  // programming lasts about two seconds
    std::vector<std::unique_ptr<CBenchDevice>> devices;
    Lines arguments{"--hex", hex};
    for (int i = 0; i < c.Ports; ++i) {
        devices.push_back(std::make_unique<CBenchDevice>(paced));
        ASSERT_TRUE(devices.back()->Started);
        arguments.insert(arguments.end(), {"--port", devices.back()->Path()});
    }
    // One port: a trace file; several: a folder of them.
    std::vector<std::string> traces;
    if (c.Ports == 1) {
        traces.push_back(files.PathOf("trace.log"));
        arguments.insert(arguments.end(), {"--trace", traces.front()});
    } else {
        arguments.insert(arguments.end(), {"--trace", files.PathOf("traces")});
        for (const auto& device : devices) {
            traces.push_back(files.PathOf("traces/" + FileNameOf(device->Path()) + ".log"));
        }
    }
    if (c.Json) {
        arguments.push_back("--json");
    }

    // Half-way: once every port is programming.
    const auto programming = [&](const std::string& line) {
        if (c.Json) {
            // Both pieces must stand in the same line, so another step or a sentence about
            // programming does not count.
            return line.find("\"event\":\"step\"") != std::string::npos &&
                   line.find("\"step\":\"programming\"") != std::string::npos;
        }
        return line.find("Programming MCU in progress...") != std::string::npos;
    };
    // Called by RunFlash after each read with all the output so far, so the count starts anew each
    // time. It equals the number of ports once the last of them has begun; the lambda refers to
    // locals of this test, which outlive the call.
    const CSignalWhen signal{c.Signal, [&](const std::string& out, const std::string&) {
                                 const Lines lines = SplitLines(out);
                                 return std::count_if(lines.begin(), lines.end(), programming) ==
                                        c.Ports;
                             }};
    const CFlashRun run =
        RunFlash(arguments, EStandardError::Pipe, std::chrono::seconds(60), signal);
    // False would mean that the run ended before every port was programming, and the checks below
    // would say nothing about an interruption.
    ASSERT_TRUE(run.Signalled) << run.Out;
    // 128 plus the signal, 130 for SIGINT and 143 for SIGTERM, comes from the program's own exit.
    // Had the signal killed it, RunFlash would leave -1.
    EXPECT_EQ(run.ExitCode, 128 + c.Signal) << run.Err;

    const std::string name = c.Signal == SIGINT ? "SIGINT" : "SIGTERM";
    const std::string sentence = "Interrupted by " + name + " while programming. Operation failed";
    const Lines out = run.OutLines();
    ASSERT_FALSE(out.empty());
    if (c.Json) {
        const std::vector<json> events = JsonLines(run);
        std::size_t portResults = 0;
        for (const json& event : events) {
            if (event["event"] == "result" && event.contains("port")) {
                ++portResults;
                EXPECT_EQ(event["failure"], "interrupted") << event.dump();
                EXPECT_EQ(event["step"], "programming") << event.dump();
                EXPECT_EQ(event["exit_code"], 128 + c.Signal) << event.dump();
            }
        }
        EXPECT_EQ(portResults, static_cast<std::size_t>(c.Ports)) << run.Out;
        EXPECT_EQ(Count(run.Out, "\"text\":\"" + sentence + "\""),
                  static_cast<std::size_t>(c.Ports));
        const json& last = events.back();
        EXPECT_EQ(last["event"], "result");
        EXPECT_EQ(last["exit_code"], 128 + c.Signal);
        // With one port its own result is the last line; only several ports add an overall one,
        // which names no single port.
        if (c.Ports > 1) {
            EXPECT_FALSE(last.contains("port"));
            EXPECT_EQ(last["ports"].size(), static_cast<std::size_t>(c.Ports));
        }
    } else if (c.Ports == 1) {
        EXPECT_EQ(out.back(), sentence);
    } else {
        for (const auto& device : devices) {
            const Lines lines = LinesStartingWith(out, device->Path() + ": ");
            ASSERT_FALSE(lines.empty()) << run.Out;
            EXPECT_EQ(lines.back(), sentence);
        }
        // The summary closes the run, one row per port.
        ASSERT_GT(out.size(), static_cast<std::size_t>(c.Ports));
        // The last lines are the rows, one per port; the check above that there are more lines
        // than ports keeps the start index from wrapping below zero.
        for (std::size_t i = out.size() - c.Ports; i < out.size(); ++i) {
            EXPECT_NE(out[i].find("failed: interrupted"), std::string::npos) << run.Out;
        }
    }
    // Every trace is whole: written out to its last line, which tells why it ends.
    for (const std::string& trace : traces) {
        const std::string text = ReadTextFile(trace);
        ASSERT_FALSE(text.empty()) << trace;
        // A trace cut off in mid-line would not end in a newline.
        EXPECT_EQ(text.back(), '\n') << trace;
        EXPECT_NE(text.find("[varnel-flash] " + sentence + "\n"), std::string::npos) << trace;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInterrupted,
                         ::testing::Values(CInterruptCase{"OnePortSigterm", SIGTERM, 1, false},
                                           CInterruptCase{"OnePortSigintJson", SIGINT, 1, true},
                                           CInterruptCase{"TwoPortsSigint", SIGINT, 2, false},
                                           CInterruptCase{"TwoPortsSigtermJson", SIGTERM, 2, true}),
                         [](const ::testing::TestParamInfo<CInterruptCase>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
