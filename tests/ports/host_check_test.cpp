// varnel-flash --doctor's checks on a fake machine: a tree with /dev, /sys, /proc, /etc/group,
// udev's database and rules, built per case. Each case lists the problems it must find, in order.
#include "ports/host_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

namespace {

namespace fs = std::filesystem;

// Builds a throwaway directory tree that looks like a Linux root and runs CheckHost over it as a
// made-up user. Each case's Setup adds devices, processes, groups and udev files to a machine that
// starts with only a console, then the test compares the findings with the pieces of text the case
// lists. Setup has to run before the user is made up, because the user's uid and group come from
// the tree's ttyUSB0 node. The tree lives exactly as long as the machine object, which takes it
// away when destroyed.
class CFakeMachine {
  public:
    CFakeMachine() {
        // The object's address keeps machines alive at the same time in separate trees. A later
        // machine may get the same address, or a crashed run may have left its tree behind, so the
        // folder is emptied before use.
        Root = fs::path(::testing::TempDir()) /
               ("varnel-host-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::remove_all(Root);
        fs::create_directories(Root / "proc");
        File("sys/class/tty/console/active", "ttyS0\n");
        // The console: a built-in UART with a getty on it.
        Tty("ttyS0", "devices/platform/serial8250/tty/ttyS0", "serial8250", "4:64");
        File("sys/class/tty/ttyS0/type", "4\n");
        ReadWriteForOwnerAndGroup("dev/ttyS0");
        Process("1", "agetty", "/dev/ttyS0");
    }
    ~CFakeMachine() { fs::remove_all(Root); }
    // A copy would share Root, and whichever object died first would delete the tree under the
    // other.
    CFakeMachine(const CFakeMachine&) = delete;
    CFakeMachine& operator=(const CFakeMachine&) = delete;

    // Paths must be relative: joining an absolute one to Root would drop Root and write to the
    // real system. Missing parent folders are made, and a second write to the same path replaces
    // the text.
    void File(const std::string& path, const std::string& text) const {
        fs::create_directories((Root / path).parent_path());
        std::ofstream(Root / path) << text;
    }
    // A tty whose device sits at devicePath (under sys/) with the given driver and major:minor.
    void Tty(const std::string& name, const std::string& devicePath, const std::string& driver,
             const std::string& number) const {
        // The device folder is made first, since both the driver link inside it and the class
        // entry's link point to real folders. The last part of the driver link's target is the
        // driver's name.
        const fs::path device = Root / "sys" / devicePath;
        fs::create_directories(device);
        fs::create_directories(Root / "sys/bus/drivers" / driver);
        fs::create_symlink(Root / "sys/bus/drivers" / driver, device / "driver");
        // Writing this file also creates sys/class/tty/<name>, without which the device link below
        // would throw. That link also throws if it already exists, so a name can be added only
        // once per machine.
        File("sys/class/tty/" + name + "/dev", number + "\n");
        fs::create_symlink(device, Root / "sys/class/tty" / name / "device");
        File("dev/" + name, "");
    }
    // An FTDI adapter as ttyUSB0 (major:minor 188:0), its node crw-rw---- in the node's group.
    void FtdiAdapter() const {
        File("sys/devices/usb1/1-1/idVendor", "0403\n");
        File("sys/devices/usb1/1-1/idProduct", "6001\n");
        File("sys/devices/usb1/1-1/product", "FT232R USB UART\n");
        // The tty sits two folders below 1-1, so the ids and product name written above are found
        // by walking up from the device, as in real sysfs.
        Tty("ttyUSB0", "devices/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio", "188:0");
        File("sys/devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
        ReadWriteForOwnerAndGroup("dev/ttyUSB0");
        // The same adapter again, in the list of plugged USB devices. Cases that only need a chip
        // to be plugged in write just this pair of files, with no tty.
        File("sys/bus/usb/devices/1-1/idVendor", "0403\n");
        File("sys/bus/usb/devices/1-1/idProduct", "6001\n");
    }
    void ReadWriteForOwnerAndGroup(const std::string& path) const {
        // Replaces the whole mode, giving 0660 whatever the umask was. The node must already
        // exist, or this throws.
        fs::permissions(Root / path, fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::group_write);
    }
    void Process(const std::string& pid, const std::string& name,
                 const std::string& holds = "") const {
        File("proc/" + pid + "/comm", name + "\n");
        fs::create_directories(Root / "proc" / pid / "fd");
        // The link's target is the path as a running system would show it, without Root. It may
        // dangle, since a symlink can be made without its target existing.
        if (!holds.empty()) {
            fs::create_symlink(holds, Root / "proc" / pid / "fd" / "3");
        }
    }
    void Brltty(const std::string& rules) const {
        File("usr/bin/brltty", "");
        File("usr/lib/udev/rules.d/85-brltty.rules", rules);
    }
    // The group line of the device node's group.
    void DialoutGroup(const std::string& members) const {
        // With a node group of 1000, wheel gets 1001 and lists alice, so a check that took any
        // group naming her, and not the one with the node's gid, would go wrong. Call it after
        // FtdiAdapter, since the gid is read from the ttyUSB0 node.
        File("etc/group", "wheel:x:" + std::to_string(NodeGroup() + 1) + ":alice\ndialout:x:" +
                              std::to_string(NodeGroup()) + ":" + members + "\n");
    }
    unsigned NodeOwner() const { return Stat().st_uid; }
    unsigned NodeGroup() const { return Stat().st_gid; }
    std::string RootPath() const { return Root.string(); }

  private:
    struct stat Stat() const {
        // The result of stat is not looked at; the zeroed struct stands in for the owner and group
        // on machines that have no ttyUSB0.
        struct stat node {};
        stat((Root / "dev/ttyUSB0").c_str(), &node);
        return node;
    }

    fs::path Root;
};

// Problems and Fixes run in parallel: entry i of both describes finding i, so they must be equally
// long. Both empty means the machine must come out with no findings.
struct CHostCase {
    const char* Name;
    std::function<void(CFakeMachine&)> Setup;
    std::vector<std::string> Ports;     // given with --port
    bool InDialout;                     // the session's groups hold the node's group
    std::vector<std::string> Problems;  // a piece of each finding's problem, in order
    std::vector<std::string> Fixes;     // a piece of each finding's fix, in order
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of CHostCase;
// failures then show the case's name instead of raw bytes.
void PrintTo(const CHostCase& c, std::ostream* os) {
    *os << c.Name;
}

class HostCheckTest : public ::testing::TestWithParam<CHostCase> {};

TEST_P(HostCheckTest, FindsWhatStandsInTheWay) {
    const CHostCase& c = GetParam();
    CFakeMachine machine;
    c.Setup(machine);
    CHostUser alice;
    alice.Name = "alice";
    alice.Uid = machine.NodeOwner() + 1;  // never the node's owner, never root
    alice.Groups = {46};
    if (c.InDialout) {
        alice.Groups.push_back(machine.NodeGroup());
    }
    const CHostReport report = CheckHost(c.Ports, machine.RootPath(), alice);
    std::string found;
    for (const CHostFinding& finding : report.Findings) {
        found += finding.Problem + " / " + finding.Fix + "\n";
    }
    // Stops here on a wrong count, so the loop never indexes past the findings; it also catches a
    // finding too many. The joined text shows all of them on failure.
    ASSERT_EQ(report.Findings.size(), c.Problems.size()) << found;
    for (std::size_t i = 0; i < c.Problems.size(); ++i) {
        EXPECT_NE(report.Findings[i].Problem.find(c.Problems[i]), std::string::npos) << found;
        EXPECT_NE(report.Findings[i].Fix.find(c.Fixes[i]), std::string::npos) << found;
    }
}

const std::vector<std::string> kUsb0{"/dev/ttyUSB0"};
// Two rules, for 1a86:7523 and 10c4:ea60. The FTDI adapter's 0403:6001 matches neither, which is
// what the FTDI-only case relies on.
const char* const kCh340Rule =
    "ENV{PRODUCT}==\"1a86/7523/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\"\n"
    "ENV{PRODUCT}==\"10c4/ea60/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"sk\"\n";

INSTANTIATE_TEST_SUITE_P(
    Machines, HostCheckTest,
    ::testing::Values(
        CHostCase{"AllClear",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                  },
                  kUsb0,
                  true,
                  {},
                  {}},
        CHostCase{"NotInTheDevicesGroup",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                  },
                  kUsb0,
                  false,
                  {"belongs to group dialout"},
                  {"sudo usermod -aG dialout alice, then log out and in again"}},
        CHostCase{"AddedToTheGroupAfterLoggingIn",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      // The group file names alice while her session's groups lack the gid, so the
                      // advice is to log in again, not to run usermod.
                      m.DialoutGroup("bob,alice");
                  },
                  kUsb0,
                  false,
                  {"alice was added to group dialout"},
                  {"log out and in again"}},
        CHostCase{"HeldByAnotherProgram",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      m.Process("4242", "minicom", "/dev/ttyUSB0");
                  },
                  kUsb0,
                  true,
                  {"/dev/ttyUSB0 is held by minicom (pid 4242)"},
                  {"kill 4242"}},
        CHostCase{"ModemManagerWithoutAnIgnoreRule",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      // Holds no port: running is enough for this finding.
                      m.Process("77", "ModemManager");
                  },
                  kUsb0,
                  true,
                  {"ModemManager is running and no udev rule keeps it away from /dev/ttyUSB0"},
                  {"ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                   "ENV{ID_MM_DEVICE_IGNORE}=\"1\""}},
        CHostCase{"ModemManagerWithAnIgnoreRule",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      m.Process("77", "ModemManager");
                      // The file name carries the node's major:minor, so it must agree with the
                      // 188:0 given to Tty in FtdiAdapter.
                      m.File("run/udev/data/c188:0", "E:ID_MM_DEVICE_IGNORE=1\nG:systemd\n");
                  },
                  kUsb0,
                  true,
                  {},
                  {}},
        CHostCase{"BrlttyClaimsAPluggedCh340",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      m.Brltty(kCh340Rule);
                      // A second USB device beside the FTDI adapter. Only this chip is plugged,
                      // yet the expected problem names both chips in the rules.
                      m.File("sys/bus/usb/devices/1-2/idVendor", "1a86\n");
                      m.File("sys/bus/usb/devices/1-2/idProduct", "7523\n");
                  },
                  kUsb0,
                  true,
                  {"brltty (the braille display service) is installed and claims CH340 "
                   "(1a86:7523) and CP210x (10c4:ea60) adapters"},
                  {"sudo apt remove brltty"}},
        CHostCase{"BrlttyWithOnlyAnFtdiAdapter",
                  [](CFakeMachine& m) {
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      m.Brltty(kCh340Rule);
                  },
                  kUsb0,
                  true,
                  {},
                  {}},
        CHostCase{"PortMissingWhileBrlttyClaimsItsChip",
                  [](CFakeMachine& m) { m.Brltty(kCh340Rule); },
                  kUsb0,
                  true,
                  {"/dev/ttyUSB0 does not exist", "brltty"},
                  {"--list-ports", "sudo apt remove brltty"}},
        CHostCase{"EveryPortButTheConsole",
                  [](CFakeMachine& m) {
                      // With no port given, ttyUSB0 is checked but the console is not, although
                      // agetty holds it on every machine; only minicom may be reported.
                      m.FtdiAdapter();
                      m.DialoutGroup("");
                      m.Process("4242", "minicom", "/dev/ttyUSB0");
                  },
                  {},
                  true,
                  {"/dev/ttyUSB0 is held by minicom"},
                  {"kill 4242"}},
        CHostCase{"OnlyTheConsole",
                  [](CFakeMachine&) {},
                  {},
                  true,
                  {"no serial port found (the system's console aside)"},
                  {"dmesg"}},
        CHostCase{"TheConsoleWhenAskedFor",
                  [](CFakeMachine&) {},
                  {"/dev/ttyS0"},
                  true,
                  {"/dev/ttyS0 is held by agetty (pid 1)"},
                  {"kill 1"}}),
    [](const ::testing::TestParamInfo<CHostCase>& info) { return std::string(info.param.Name); });

TEST(HostCheck, TellsWhatTheSystemKnowsOfEachPort) {
    CFakeMachine machine;
    machine.FtdiAdapter();
    CHostUser root;  // uid 0: access is no question
    const CHostReport report = CheckHost({}, machine.RootPath(), root);
    ASSERT_EQ(report.Ports.size(), 1u);  // the console is left out
    EXPECT_EQ(report.Ports[0].Path, "/dev/ttyUSB0");
    // Every part comes from the fake tree: the product file, the two id files, the driver link's
    // name and the 16 in latency_timer.
    EXPECT_EQ(DescribePort(report.Ports[0], EPortWording::Doctor),
              "FT232R USB UART, usb 0403:6001, driver ftdi_sio, latency timer 16 ms (varnel-flash "
              "asks the driver for 1 ms while it updates)");
    // No group file was written and root's groups were not set, so this holds only because uid 0
    // skips the question of access.
    EXPECT_TRUE(report.Findings.empty());
}

}  // namespace
