// What --port chooses: globs, selectors, and the scanner on a fake /dev and sysfs tree; the same
// port named twice.
#include "ports/port_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

namespace fs = std::filesystem;

// A folder of its own for a test, removed after it.
struct CTempTree {
    // The random number keeps the folders of test processes running side by side apart.
    CTempTree()
        : Root(fs::temp_directory_path() /
               ("varnel-scan-" + std::to_string(std::random_device()()))) {
        fs::create_directories(Root);
    }
    ~CTempTree() { fs::remove_all(Root); }
    fs::path Root;
};

// The whole text has to match, not a part of it: ttyUSB? takes ttyUSB3 but not ttyUSB12. A set is
// negated by either ! or ^, and an empty pattern matches only an empty text. The last case has
// many stars and no final b in the text, which takes very long for a matcher that retries every
// split.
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

// A selector is a plain path unless it is the word all, has a serial: or usb: prefix, or holds
// wildcards. USB ids need four hex digits each and are stored in lower case, so usb:2E8A:000A
// gives 2e8a and 000a. Wildcards are accepted in the last part of a path but not in a folder's
// name.
TEST(PortSelector, ParsesEachKindAndRefusesMalformedOnes) {
    const struct {
        const char* Text;
        bool Valid;
        // Left at its default for refused texts, where the loop moves on before comparing it.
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
        // Must be an ASSERT: the lines below dereference the selector, so a wrong result has to
        // end the test here.
        ASSERT_EQ(selector.has_value(), c.Valid) << c.Text;
        if (!c.Valid) {
            // A refusal has to come with a reason.
            EXPECT_FALSE(reason.empty()) << c.Text;
            continue;
        }
        EXPECT_EQ(selector->Kind, c.Kind) << c.Text;
        EXPECT_EQ(selector->Text, c.Text);
        EXPECT_EQ(selector->Pattern, c.Pattern) << c.Text;
        EXPECT_EQ(selector->VendorId, c.Vendor) << c.Text;
        EXPECT_EQ(selector->ProductId, c.Product) << c.Text;
        // Only serial numbers and USB ids pick a port by what the adapter is; paths, globs and all
        // go by name.
        EXPECT_EQ(selector->ChoosesByIdentity(),
                  c.Kind == EPortSelectorKind::UsbSerial || c.Kind == EPortSelectorKind::UsbId);
    }
}

// A fake /dev (plain files stand for the nodes) and /sys/class/tty with two FTDI adapters, a
// Pico and a built-in UART, and a by-id folder of links.
class PortScanTest : public ::testing::Test {
  protected:
    // Adapter creates the dev folder and the nodes, so it has to run before the links. ttyUSB1
    // gets only a hidden by-id link, which leaves it without a visible stable name.
    void SetUp() override {
        Root = Files.Root / "tree";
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

    // Makes one adapter complete: its descriptors, the tty entry that links to it and the node.
    // The tty sits two levels below the descriptors, under if0.
    void Adapter(const std::string& name, const std::string& device, const std::string& vendor,
                 const std::string& product, const std::string& serial) {
        const fs::path usb = Root / "sys" / "devices" / device;
        fs::create_directories(usb / "if0" / name);
        std::ofstream(usb / "idVendor") << vendor << "\n";
        std::ofstream(usb / "idProduct") << product << "\n";
        // An adapter without a serial number has no such file at all, not an empty one.
        if (!serial.empty()) {
            std::ofstream(usb / "serial") << serial << "\n";
        }
        fs::create_directories(Root / "sys" / "class" / "tty" / name);
        fs::create_symlink(usb / "if0" / name, Root / "sys" / "class" / "tty" / name / "device");
        fs::create_directories(Root / "dev");
        // Opening the stream is what creates the file; nothing is written to it.
        std::ofstream(Root / "dev" / name) << "";
    }

    // The source sees only this tree, so ports of the machine running the tests cannot change the
    // results.
    CPortSource Source() const {
        return CPortSource({(Root / "dev").string(), (Root / "sys" / "class" / "tty").string(),
                            (Root / "dev" / "serial" / "by-id").string()});
    }
    // Runs the selectors as --port would and returns the paths without the Root prefix, so that
    // expectations are fixed texts. With present set, only ports that exist are returned;
    // otherwise a missing path given as it stands is included.
    std::vector<std::string> Match(const std::vector<std::string>& texts, bool present) const {
        std::vector<CPortSelector> selectors;
        for (const std::string& text : texts) {
            std::string reason;
            // The result is dereferenced unchecked, so the texts passed to Match must be valid
            // selectors.
            selectors.push_back(*ParsePortSelector(Expand(text), reason));
        }
        const CPortSource source = Source();
        const CPortScanner scanner(selectors, source);
        std::vector<std::string> paths;
        for (const CChosenPort& port : present ? scanner.ScanPresent() : scanner.Scan()) {
            paths.push_back(port.Port.Path.substr(Root.string().size()));
        }
        return paths;
    }
    // Cases are written before Root is known, so they use a six-character mark in its place. rfind
    // from position 0 tests for the prefix only: {root}/dev/ttyUSB1 becomes Root followed by
    // /dev/ttyUSB1, and serial:A10K* is left as it is.
    std::string Expand(const std::string& text) const {
        return text.rfind("{root}", 0) == 0 ? Root.string() + text.substr(6) : text;
    }

    // Owns the folder on disk; its destructor removes the tree that Root points into.
    CTempTree Files;
    fs::path Root;
};

TEST_F(PortScanTest, EachSelectorMatchesItsPortsEachDeviceOnce) {
    using Paths = std::vector<std::string>;
    // Ports come in the order of the selectors, and a device keeps the name it was first found by.
    // With ttyUSB1 given before usb:0403:6001, the ids match both adapters but add only ttyUSB0.
    // The hidden link is found only by a pattern that starts with its dot, as in a shell.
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
    // The tty folder's console entry names the active console in its active file, which makes
    // ttyUSB1 the system console here.
    fs::create_directories(Root / "sys" / "class" / "tty" / "console");
    std::ofstream(Root / "sys" / "class" / "tty" / "console" / "active") << "ttyUSB1\n";
    // This link is visible to the glob and leads to the console, so leaving it out takes a check
    // of the device behind the link, not of the link's own name.
    fs::create_symlink(Root / "dev" / "ttyUSB1",
                       Root / "dev" / "serial" / "by-id" / "usb-FTDI_A10K9QQQ-if00-port0");
    // Each selector here except the last would match ttyUSB1 if it were not the console.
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

// Follows one scan from its selectors to the facts in the result: which selector chose a port, its
// USB identity, its stable name and its stamp.
TEST_F(PortScanTest, TellsWhichSelectorsMatchNothingAndReadsIdentities) {
    std::vector<CPortSelector> selectors;
    for (const char* text : {"serial:A10K3XYZ", "serial:NOPE", "usb:2e8a:000a"}) {
        std::string reason;
        selectors.push_back(*ParsePortSelector(text, reason));
    }
    const CPortSource source = Source();
    const CPortScanner scanner(selectors, source);
    std::vector<std::string> unmatched;
    // The list passed in receives the texts of the selectors that found no port.
    const std::vector<CChosenPort> ports = scanner.ScanPresent(&unmatched);
    EXPECT_EQ(unmatched, std::vector<std::string>{"serial:NOPE"});
    // Ends the test on a wrong count, because the lines below index into the result.
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0].Port.SerialNumber, "A10K3XYZ");
    EXPECT_TRUE(ports[0].ByIdentity());
    EXPECT_EQ(ports[0].Selector.Text, "serial:A10K3XYZ");
    // The port was chosen by serial number, yet it still carries its by-id link as the stable
    // name.
    EXPECT_EQ(ports[0].Port.StableName,
              (Root / "dev" / "serial" / "by-id" / "usb-FTDI_A10K3XYZ-if00-port0").string());
    EXPECT_EQ(ports[1].Port.VendorId, "2e8a");
    EXPECT_FALSE(ports[1].Port.Stamp.Entry.empty());
    // Selectors by identity can match any node, so the folder to watch is the device folder,
    // listed once for all three selectors.
    EXPECT_EQ(scanner.Folders(), std::vector<std::string>{(Root / "dev").string()});
}

// The result is an empty text or the complaint. Only paths given as they stand are compared, by
// the device they lead to, so unit-a and ttyUSB0 count as one port.
TEST(PortGivenTwice, OneDeviceByTwoNamesIsRefusedAGlobAlongsideIsNot) {
    CTempTree tree;
    std::ofstream(tree.Root / "ttyUSB0") << "";
    fs::create_symlink(tree.Root / "ttyUSB0", tree.Root / "unit-a");
    auto selectors = [](const std::vector<std::string>& texts) {
        std::vector<CPortSelector> parsed;
        for (const std::string& text : texts) {
            std::string reason;
            parsed.push_back(*ParsePortSelector(text, reason));
        }
        return parsed;
    };
    const std::string usb0 = (tree.Root / "ttyUSB0").string();
    const std::string link = (tree.Root / "unit-a").string();
    // unit-b does not exist, and a missing path is not taken for a repeat of another.
    EXPECT_EQ(PortGivenTwice(selectors({usb0, (tree.Root / "unit-b").string()})), "");
    EXPECT_EQ(PortGivenTwice(selectors({usb0, usb0})), "port " + usb0 + " given twice");
    // When the names differ, the later one is reported and the earlier one is added so that both
    // can be recognised.
    EXPECT_EQ(PortGivenTwice(selectors({usb0, link})),
              "port " + link + " given twice (also as " + usb0 + ")");
    // The glob matches unit-a, which leads to the same device as the first path, but globs and
    // serial numbers may overlap a path because the scanner lists each device once.
    EXPECT_EQ(PortGivenTwice(selectors({usb0, (tree.Root / "unit-*").string(), "serial:X"})), "");
}

}  // namespace
