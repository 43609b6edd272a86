// The pieces of port selection and of the station's record: globs, selectors, the scanner on a
// fake /dev and sysfs tree, identity changes, the CSV report and the unit's trace name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/port_scan.h"
#include "cli/port_selector.h"
#include "cli/station_run.h"
#include "cli/unit_report.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

namespace fs = std::filesystem;

TEST(PortGlob, MatchesAsAShellDoes) {
    const struct {
        const char* Pattern;
        const char* Text;
        bool Matches;
    } cases[] = {
        {"*FTDI*", "usb-FTDI_FT232R_USB_UART_A10K3XYZ-if00-port0", true},
        {"*FTDI*", "usb-Prolific_PL2303-if00-port0", false},
        {"ttyUSB?", "ttyUSB3", true},
        {"ttyUSB?", "ttyUSB12", false},
        {"ttyUSB[0-3]", "ttyUSB2", true},
        {"ttyUSB[0-3]", "ttyUSB7", false},
        {"ttyUSB[!0-3]", "ttyUSB7", true},
        {"ttyUSB[^0-3]", "ttyUSB1", false},
        {"A10K*", "A10K3XYZ", true},
        {"A10K*", "a10k3xyz", false},  // serial numbers are compared as they are
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"a*b*c", "aXXbYYc", true},
        {"a*b*c", "aXXbYY", false},
        {"[", "[", true},  // an unclosed set is a literal '['
        {"***x", "abcx", true},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GlobMatches(c.Pattern, c.Text), c.Matches) << c.Pattern << " " << c.Text;
    }
}

TEST(PortSelector, ParsesEachKindAndRefusesMalformedOnes) {
    const struct {
        const char* Text;
        bool Valid;
        EPortSelectorKind Kind;
        const char* Pattern;
        const char* Vendor;
        const char* Product;
    } cases[] = {
        {"/dev/ttyUSB0", true, EPortSelectorKind::Path, "/dev/ttyUSB0", "", ""},
        {"COM3", true, EPortSelectorKind::Path, "COM3", "", ""},
        {"all", true, EPortSelectorKind::All, "", "", ""},
        {"/dev/serial/by-id/*FTDI*", true, EPortSelectorKind::Glob, "/dev/serial/by-id/*FTDI*", "",
         ""},
        {"serial:A10K*", true, EPortSelectorKind::UsbSerial, "A10K*", "", ""},
        {"usb:0403:6001", true, EPortSelectorKind::UsbId, "", "0403", "6001"},
        {"usb:2E8A:000A", true, EPortSelectorKind::UsbId, "", "2e8a", "000a"},
        {"", false, {}, "", "", ""},
        {"serial:", false, {}, "", "", ""},
        {"usb:0403", false, {}, "", "", ""},
        {"usb:403:6001", false, {}, "", "", ""},
        {"usb:0403:60g1", false, {}, "", "", ""},
        {"/dev/*/ttyUSB0", false, {}, "", "", ""},
    };
    for (const auto& c : cases) {
        std::string reason;
        const std::optional<CPortSelector> selector = ParsePortSelector(c.Text, reason);
        ASSERT_EQ(selector.has_value(), c.Valid) << c.Text;
        if (!c.Valid) {
            EXPECT_FALSE(reason.empty()) << c.Text;
            continue;
        }
        EXPECT_EQ(selector->Kind, c.Kind) << c.Text;
        EXPECT_EQ(selector->Text, c.Text);
        EXPECT_EQ(selector->Pattern, c.Pattern) << c.Text;
        EXPECT_EQ(selector->VendorId, c.Vendor) << c.Text;
        EXPECT_EQ(selector->ProductId, c.Product) << c.Text;
        EXPECT_EQ(selector->ChoosesByIdentity(),
                  c.Kind == EPortSelectorKind::UsbSerial || c.Kind == EPortSelectorKind::UsbId);
    }
}

// A fake /dev (plain files stand for the nodes) and /sys/class/tty with two FTDI adapters, a
// Pico and a built-in UART, and a by-id folder of links.
class PortScanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = fs::path(Files.Dir()) / "tree";
        Adapter("ttyUSB0", "usb1/1-1", "0403", "6001", "A10K3XYZ");
        Adapter("ttyUSB1", "usb1/1-2", "0403", "6001", "A10K9QQQ");
        Adapter("ttyACM0", "usb1/1-3", "2e8a", "000a", "");
        fs::create_directories(Root / "dev" / "serial" / "by-id");
        fs::create_symlink(Root / "dev" / "ttyUSB0",
                           Root / "dev" / "serial" / "by-id" / "usb-FTDI_A10K3XYZ-if00-port0");
        fs::create_symlink(Root / "dev" / "ttyACM0",
                           Root / "dev" / "serial" / "by-id" / "usb-Raspberry_Pi_Pico-if00");
        // A link udev is making: hidden until it is renamed.
        fs::create_symlink(Root / "dev" / "ttyUSB1",
                           Root / "dev" / "serial" / "by-id" / ".#usb-FTDI_A10K9QQQ-if00-port0");
    }

    void Adapter(const std::string& name, const std::string& device, const std::string& vendor,
                 const std::string& product, const std::string& serial) {
        const fs::path usb = Root / "sys" / "devices" / device;
        fs::create_directories(usb / "if0" / name);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        if (!serial.empty()) {
            std::ofstream(usb / "serial") << serial << "\n";
        }
        fs::create_directories(Root / "sys" / "class" / "tty" / name);
        fs::create_symlink(usb / "if0" / name, Root / "sys" / "class" / "tty" / name / "device");
        fs::create_directories(Root / "dev");
        std::ofstream(Root / "dev" / name) << "";
    }

    std::vector<std::string> Match(const std::vector<std::string>& texts, bool present) const {
        std::vector<CPortSelector> selectors;
        for (const std::string& text : texts) {
            std::string reason;
            selectors.push_back(*ParsePortSelector(Expand(text), reason));
        }
        CPortEnvironment environment;
        environment.DevRoot = (Root / "dev").string();
        environment.SysTtyRoot = (Root / "sys" / "class" / "tty").string();
        const CPortScanner scanner(selectors, environment);
        std::vector<std::string> paths;
        for (const CMatchedPort& port : present ? scanner.ScanPresent() : scanner.Scan()) {
            paths.push_back(port.Path.substr(Root.string().size()));
        }
        return paths;
    }
    std::string Expand(const std::string& text) const {
        return text.rfind("{root}", 0) == 0 ? Root.string() + text.substr(6) : text;
    }

    CCliFiles Files;
    fs::path Root;
};

TEST_F(PortScanTest, EachSelectorMatchesItsPortsEachDeviceOnce) {
    using Paths = std::vector<std::string>;
    const struct {
        std::vector<std::string> Selectors;
        Paths Expected;
    } cases[] = {
        {{"all"}, {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"}},
        {{"serial:A10K*"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {{"serial:A10K3*"}, {"/dev/ttyUSB0"}},
        {{"serial:Z*"}, {}},
        {{"usb:2E8A:000A"}, {"/dev/ttyACM0"}},
        {{"usb:0403:6015"}, {}},
        {{"{root}/dev/serial/by-id/*FTDI*"}, {"/dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0"}},
        {{"{root}/dev/ttyUSB*"}, {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {{"{root}/dev/serial/by-id/.#*"}, {"/dev/serial/by-id/.#usb-FTDI_A10K9QQQ-if00-port0"}},
        // The same adapter by its by-id name and by its serial number: one port.
        {{"{root}/dev/serial/by-id/*FTDI*", "serial:A10K3XYZ"},
         {"/dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0"}},
        {{"{root}/dev/ttyUSB1", "usb:0403:6001"}, {"/dev/ttyUSB1", "/dev/ttyUSB0"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Match(c.Selectors, true), c.Expected) << c.Selectors.front();
    }
    // A path given as it stands is the run's even when it is missing (its open tells why), but
    // not a port that is present.
    EXPECT_EQ(Match({"{root}/dev/ttyUSB7"}, false), Paths{"/dev/ttyUSB7"});
    EXPECT_EQ(Match({"{root}/dev/ttyUSB7"}, true), Paths{});
}

// A machine whose kernel console is a USB adapter (console=ttyUSB1): no selector of many ports
// takes it, whichever name it is reached by; its own path still does.
TEST_F(PortScanTest, SelectorsOfManyPortsLeaveTheSystemConsoleOut) {
    using Paths = std::vector<std::string>;
    fs::create_directories(Root / "sys" / "class" / "tty" / "console");
    std::ofstream(Root / "sys" / "class" / "tty" / "console" / "active") << "ttyUSB1\n";
    fs::create_symlink(Root / "dev" / "ttyUSB1",
                       Root / "dev" / "serial" / "by-id" / "usb-FTDI_A10K9QQQ-if00-port0");
    const struct {
        std::vector<std::string> Selectors;
        Paths Expected;
    } cases[] = {
        {{"all"}, {"/dev/ttyUSB0", "/dev/ttyACM0"}},
        {{"{root}/dev/ttyUSB*"}, {"/dev/ttyUSB0"}},
        {{"{root}/dev/serial/by-id/*FTDI*"}, {"/dev/serial/by-id/usb-FTDI_A10K3XYZ-if00-port0"}},
        {{"serial:A10K*"}, {"/dev/ttyUSB0"}},
        {{"usb:0403:6001"}, {"/dev/ttyUSB0"}},
        {{"{root}/dev/ttyUSB1"}, {"/dev/ttyUSB1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Match(c.Selectors, true), c.Expected) << c.Selectors.front();
    }
}

TEST_F(PortScanTest, TellsWhichSelectorsMatchNothingAndReadsIdentities) {
    std::vector<CPortSelector> selectors;
    for (const char* text : {"serial:A10K3XYZ", "serial:NOPE", "usb:2e8a:000a"}) {
        std::string reason;
        selectors.push_back(*ParsePortSelector(text, reason));
    }
    CPortEnvironment environment;
    environment.DevRoot = (Root / "dev").string();
    environment.SysTtyRoot = (Root / "sys" / "class" / "tty").string();
    const CPortScanner scanner(selectors, environment);
    std::vector<std::string> unmatched;
    const std::vector<CMatchedPort> ports = scanner.ScanPresent(&unmatched);
    EXPECT_EQ(unmatched, std::vector<std::string>{"serial:NOPE"});
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Identity.SerialNumber, "A10K3XYZ");
    EXPECT_TRUE(ports[0].ByIdentity);
    EXPECT_EQ(ports[0].Selector, "serial:A10K3XYZ");
    EXPECT_EQ(ports[1].Identity.VendorId, "2e8a");
    EXPECT_EQ(DescribeIdentity(ports[0].Identity), "serial A10K3XYZ");
    EXPECT_EQ(DescribeIdentity(ports[1].Identity), "usb 2e8a:000a");
    EXPECT_EQ(scanner.Folders(), std::vector<std::string>{environment.DevRoot});
}

TEST(IdentityChange, NamesBothOnlyWhenTheAdapterDiffers) {
    CUsbPortDetails chosen;
    chosen.VendorId = "0403";
    chosen.ProductId = "6001";
    chosen.Product = "FT232R USB UART";
    chosen.SerialNumber = "A10K3XYZ";
    CUsbPortDetails sameAdapter = chosen;
    sameAdapter.Product = "renamed";  // only the ids and the serial number identify it
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, sameAdapter), "");
    CUsbPortDetails other = chosen;
    other.SerialNumber = "B20X0001";
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, other),
              "identity changed: /dev/ttyUSB3 is now usb 0403:6001 serial B20X0001, it was chosen "
              "as usb 0403:6001 serial A10K3XYZ; not flashed");
    EXPECT_EQ(IdentityChange("/dev/ttyUSB3", chosen, CUsbPortDetails{}),
              "identity changed: /dev/ttyUSB3 is now no USB adapter, it was chosen as usb "
              "0403:6001 serial A10K3XYZ; not flashed");
}

TEST(UnitReport, FieldsAreQuotedOnlyWhenNeeded) {
    EXPECT_EQ(CsvField("/dev/ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(CsvField("fw,v2.hex"), "\"fw,v2.hex\"");
    EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(CsvField("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(FormatUtcTime(std::chrono::system_clock::time_point(std::chrono::seconds(0))),
              "1970-01-01T00:00:00Z");
}

TEST(UnitReport, OneLinePerUnitUnderAHeaderWrittenOnce) {
    CCliFiles files;
    const std::string path = files.PathOf("report.csv");
    CUnitRecord ok;
    ok.Ended = std::chrono::system_clock::time_point(std::chrono::seconds(1797455394));
    ok.UsbSerial = "A10K3XYZ";
    ok.HexFile = "fw,1.hex";
    ok.Result.Port = "/dev/ttyUSB3";
    ok.Result.Elapsed = std::chrono::milliseconds(3414);
    ok.Result.BytesWritten = 65536;
    ok.Result.VerifiedCrc = 0x3f2a;
    ok.Result.Outcome.State = EUpdateState::Succeeded;
    CUnitRecord failed = ok;
    failed.UsbSerial = "";
    failed.Result.ExitCode = 1;
    failed.Result.VerifiedCrc.reset();
    failed.Result.Outcome.State = EUpdateState::Failed;
    failed.Result.Outcome.Failure = EUpdateFailure::NoResponse;
    CUnitRecord refused = ok;
    refused.Result.ExitCode = 2;  // an input file: no failure name of its own
    refused.Result.VerifiedCrc.reset();
    refused.Result.Outcome = CUpdateOutcome();

    for (const CUnitRecord* record : {&ok, &failed, &refused}) {
        CUnitReport report;  // opened again for each: the header stays the first line only
        std::string reason;
        ASSERT_TRUE(report.Open(path, reason)) << reason;
        ASSERT_TRUE(report.Append(*record, reason)) << reason;
    }
    EXPECT_EQ(
        SplitLines(ReadTextFile(path)),
        (std::vector<std::string>{
            CUnitReport::kHeader,
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,true,,0,3.41,65536,\"fw,1.hex\",0x3f2a",
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,,false,no-response,1,3.41,65536,\"fw,1.hex\",",
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,false,,2,3.41,65536,\"fw,1.hex\","}));

    CUnitReport unwritable;
    std::string reason;
    EXPECT_FALSE(unwritable.Open(files.PathOf("no-such-folder/report.csv"), reason));
    EXPECT_FALSE(reason.empty());
}

TEST(UnitTrace, NamedBySerialOrPortAndTime) {
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1797455394123));
    EXPECT_EQ(UnitTraceName("A10K3XYZ", time), "A10K3XYZ-20261216T210954.123Z.log");
    EXPECT_EQ(UnitTraceName("unit 7/a", time), "unit_7_a-20261216T210954.123Z.log");
    EXPECT_EQ(UnitTraceName("", time), "unit-20261216T210954.123Z.log");
}

TEST(StationSummary, CountsAndExitCode) {
    CStationSummary none;
    EXPECT_EQ(none.ExitCode(), 0);
    CStationSummary mixed{3, 1, 0, std::chrono::milliseconds(41200)};
    EXPECT_EQ(mixed.ExitCode(), 1);
    EXPECT_EQ(FormatStationSummary(mixed),
              "Station: 4 units, 3 succeeded, 1 failed, 0 interrupted in 41.20 s");
    CStationSummary cut{2, 0, 1, std::chrono::milliseconds(0)};
    EXPECT_EQ(cut.ExitCode(), 1);
}

}  // namespace
