// The ports a Linux machine has and the port table made of them, on a fake /dev and /sys tree:
// their order, the kernel's console (last, never COM1, never in "all") and the table's 25 places.
#include "ports/port_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ports/port_scan.h"

namespace {

namespace fs = std::filesystem;

class PortDiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Root = fs::path(::testing::TempDir()) /
               ("varnel-ports-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(Root);
        fs::create_directories(Dev());
        fs::create_directories(Sys());
    }
    void TearDown() override { fs::remove_all(Root); }

    fs::path Dev() const { return Root / "dev"; }
    fs::path Sys() const { return Root / "sys"; }
    void AddDevice(const std::string& name) const { std::ofstream(Dev() / name) << ""; }
    // A ttyS entry with a driver behind it, optionally with the UART type the kernel reports.
    void AddDriver(const std::string& name, const char* uartType = nullptr) const {
        fs::create_directories(Sys() / name / "device" / "driver");
        if (uartType != nullptr) {
            std::ofstream(Sys() / name / "type") << uartType << "\n";
        }
    }
    CPortSource Source() const { return CPortSource({Dev().string(), Sys().string()}); }
    std::vector<std::string> Discover() const { return PathsOf(Source().ListPorts()); }
    static std::vector<std::string> PathsOf(const std::vector<CPortInfo>& ports) {
        std::vector<std::string> paths;
        for (const CPortInfo& port : ports) {
            paths.push_back(port.Path);
        }
        return paths;
    }
    std::vector<std::string> Paths(const std::vector<std::string>& names) const {
        std::vector<std::string> paths;
        for (const std::string& name : names) {
            paths.push_back((Dev() / name).string());
        }
        return paths;
    }

    fs::path Root;
};

TEST_F(PortDiscoveryTest, GroupsInTableOrderEachInNaturalNumericOrder) {
    for (const char* name : {"ttyS2", "ttyUSB10", "ttyACM1", "ttyS0", "ttyUSB2", "ttyS10",
                             "ttyACM0", "ttyUSB0", "ttyS1", "ttyS3"}) {
        AddDevice(name);
    }
    AddDriver("ttyS0", "4");
    AddDriver("ttyS10");
    AddDriver("ttyS1", "0");                             // a reserved slot with no UART behind it
    fs::create_directories(Sys() / "ttyS2" / "device");  // a device, but no driver
    // ttyS3: nothing in /sys at all

    EXPECT_EQ(Discover(),
              Paths({"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyACM1", "ttyS0", "ttyS10"}));
}

TEST_F(PortDiscoveryTest, IgnoresNamesThatAreNotNumberedSerialDevices) {
    for (const char* name : {"tty0", "tty", "ttyUSB", "ttyUSBx", "ttyUSB1a", "ttyACM", "console",
                             "ttySx", "xttyUSB1", "ttyUSB007", "ttyUSB7"}) {
        AddDevice(name);
    }
    AddDriver("ttySx");
    EXPECT_EQ(Discover(), Paths({"ttyUSB007", "ttyUSB7"}));
}

TEST_F(PortDiscoveryTest, LongNumbersSortByValue) {
    for (const char* name :
         {"ttyUSB100000000000000000001", "ttyUSB99999999999999999999", "ttyUSB9"}) {
        AddDevice(name);
    }
    EXPECT_EQ(Discover(),
              Paths({"ttyUSB9", "ttyUSB99999999999999999999", "ttyUSB100000000000000000001"}));
}

TEST_F(PortDiscoveryTest, MissingRootsGiveNothing) {
    EXPECT_TRUE(Discover().empty());
    EXPECT_TRUE(CPortSource({(Root / "absent").string(), Sys().string()}).ListPorts().empty());
    AddDevice("ttyS0");  // no /sys entry: not listed
    EXPECT_TRUE(CPortSource({Dev().string(), (Root / "absent").string()}).ListPorts().empty());
}

// The kernel's console on a serial port (console=ttyS0 on its command line) next to a virtual
// terminal: /sys/class/tty/console/active lists both, tty0 naming the foreground terminal.
class ConsolePortTest : public PortDiscoveryTest {
  protected:
    void SetUp() override {
        PortDiscoveryTest::SetUp();
        SysFile("console/active", "tty0 ttyS0\n");
        SysFile("tty0/active", "tty2\n");
        for (const char* name : {"ttyS0", "ttyS1"}) {
            AddDevice(name);
            AddDriver(name, "4");
        }
    }
    void SysFile(const std::string& relative, const std::string& text) const {
        fs::create_directories((Sys() / relative).parent_path());
        std::ofstream(Sys() / relative) << text;
    }
    bool IsConsole(const std::string& name) const {
        return Source().ReadPortInfo((Dev() / name).string()).Console;
    }
};

TEST_F(ConsolePortTest, TheConsolesAreWhatTheKernelListsIndirectionsFollowed) {
    fs::create_symlink(Dev() / "ttyS0", Dev() / "station-console");
    EXPECT_TRUE(IsConsole("ttyS0"));
    EXPECT_TRUE(IsConsole("station-console"));  // a link to it
    EXPECT_TRUE(IsConsole("tty2"));             // through tty0, the foreground terminal
    EXPECT_FALSE(IsConsole("ttyS1"));
    EXPECT_FALSE(IsConsole("ttyUSB0"));
    // console/active naming console itself, or indirections in a ring, end.
    SysFile("console/active", "console tty0\n");
    SysFile("tty0/active", "console\n");
    EXPECT_FALSE(IsConsole("ttyS0"));
    // No console listed at all.
    fs::remove_all(Sys() / "console");
    EXPECT_FALSE(IsConsole("ttyS0"));
}

TEST_F(ConsolePortTest, TheConsoleComesLastAndNeverAsCom1NorInAll) {
    AddDevice("ttyUSB0");
    EXPECT_EQ(Discover(), Paths({"ttyUSB0", "ttyS1", "ttyS0"}));
    EXPECT_EQ(PathsOf(PortTable(Source())), Paths({"ttyUSB0", "ttyS1", "ttyS0"}));
    std::string reason;
    const CPortSource source = Source();
    const CPortScanner all({*ParsePortSelector("all", reason)}, source);
    auto allPaths = [&all] {
        std::vector<std::string> paths;
        for (const CChosenPort& port : all.Scan()) {
            paths.push_back(port.Port.Path);
        }
        return paths;
    };
    EXPECT_EQ(allPaths(), Paths({"ttyUSB0", "ttyS1"}));

    // The console alone: COM1 names no device, the console is COM2.
    fs::remove(Dev() / "ttyUSB0");
    fs::remove(Dev() / "ttyS1");
    const std::vector<CPortInfo> table = PortTable(Source());
    EXPECT_EQ(PathsOf(table), (std::vector<std::string>{"", (Dev() / "ttyS0").string()}));
    EXPECT_EQ(table[0].ComName, "COM1");
    EXPECT_EQ(table[1].ComName, "COM2");
    EXPECT_EQ(Source().ListPorts().front().ComName, "COM2");
    EXPECT_TRUE(allPaths().empty());
}

TEST_F(PortDiscoveryTest, TableTakesTheFirst25) {
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("ttyUSB" + std::to_string(i));
        AddDevice(names.back());
    }
    const std::vector<CPortInfo> table = PortTable(Source());
    ASSERT_EQ(table.size(), 25u);
    EXPECT_EQ(table.front().Path, (Dev() / "ttyUSB0").string());
    EXPECT_EQ(table.back().Path, (Dev() / "ttyUSB24").string());
    EXPECT_EQ(table.back().ComName, "COM25");
    // Past the table a port has no COM name; "all" and the selectors still see it.
    const std::vector<CPortInfo> ports = Source().ListPorts();
    ASSERT_EQ(ports.size(), 30u);
    EXPECT_EQ(ports[25].ComName, "");

    // A table given by its paths: an empty one names no device; past the 25th they are left out.
    std::vector<std::string> given = {(Dev() / "ttyUSB3").string(), "", "/dev/varnel-none"};
    given.resize(30, "/dev/varnel-more");
    const std::vector<CPortInfo> made = PortTableOf(given, Source());
    ASSERT_EQ(made.size(), 25u);
    EXPECT_EQ(made[0].Path, (Dev() / "ttyUSB3").string());
    EXPECT_TRUE(made[0].Present);
    EXPECT_EQ(made[1].Path, "");
    EXPECT_EQ(made[1].ComName, "COM2");
    EXPECT_FALSE(made[2].Present);
}

}  // namespace
