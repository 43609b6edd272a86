// The station (--watch) in this process with the real sessions, engines and ports: units are
// simulators on pseudo-terminals whose links appear and disappear in a folder a glob names, and a
// fake sysfs tree gives them USB identities.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "ports/port_selector.h"
#include "runner/exit_codes.h"
#include "tests/cli/flash_process.h"
#include "tests/cli/station_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kLong = seconds(20);

// The row of the report for a port (the last one when it has several).
std::vector<std::string> RowOf(const std::vector<std::vector<std::string>>& rows,
                               const std::string& port) {
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->size() > 1 && (*it)[1] == port) {
            return *it;
        }
    }
    return {};
}

std::size_t CountLinesWith(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (const std::string& line : SplitLines(text)) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

TEST(Station, FlashesEachUnitOnceAsItAppearsAndAgainWhenPluggedAgain) {
    CStationHarness bench;
    auto a = bench.MakeUnit("unit-a");
    ASSERT_TRUE(a->Plug()) << a->LastError();  // present at the start
    CStationSettings settings = bench.Settings();
    settings.TraceFolder = bench.TraceFolder();
    bench.Start(settings);
    auto b = bench.MakeUnit("unit-b");
    ASSERT_TRUE(b->Plug()) << b->LastError();  // plugged later
    auto other = bench.MakeUnit("other-c");    // outside the glob
    ASSERT_TRUE(other->Plug());

    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 2; }, kLong))
        << bench.Output();
    EXPECT_TRUE(HoldsTheImage(a->Device()));
    EXPECT_TRUE(HoldsTheImage(b->Device()));
    // A unit that stays plugged is not flashed again, and a port the glob does not name never.
    std::this_thread::sleep_for(milliseconds(800));
    EXPECT_EQ(bench.Station().GetStartedCount(), 2);
    EXPECT_TRUE(other->Device().ReceivedFrames().empty());

    // Pulled and plugged again (a new device behind the same name): a new unit.
    a->Pull();
    auto again = bench.MakeUnit("unit-a");
    ASSERT_TRUE(again->Plug());
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 3; }, kLong))
        << bench.Output();
    EXPECT_TRUE(HoldsTheImage(again->Device()));

    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitSuccess);
    const CStationSummary summary = bench.Station().GetSummary();
    EXPECT_EQ(summary.Succeeded, 3);
    EXPECT_EQ(summary.Failed + summary.Interrupted, 0);

    const std::string out = bench.Output();
    EXPECT_EQ(CountLinesWith(out, bench.LinkPath("unit-a") + "  succeeded  "), 2u) << out;
    EXPECT_EQ(CountLinesWith(out, bench.LinkPath("unit-b") + "  succeeded  "), 1u) << out;
    EXPECT_NE(out.find("Station: 3 units, 3 succeeded, 0 failed, 0 interrupted in "),
              std::string::npos)
        << out;

    const auto rows = ReadReport(bench.ReportPath());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(SplitLines(ReadTextFile(bench.ReportPath())).front(), CUnitReport::kHeader);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 14u);
        EXPECT_EQ(rows[i][3], "true");
        EXPECT_EQ(rows[i][4], "");
        EXPECT_EQ(rows[i][5], "0");
        EXPECT_EQ(rows[i][8], bench.GetFiles().GoodHex());
        EXPECT_EQ(rows[i][9].rfind("0x", 0), 0u) << rows[i][9];
        EXPECT_EQ(rows[i][0].size(), 20u) << rows[i][0];  // 2026-12-16T21:09:54Z
        EXPECT_EQ(rows[i][0].back(), 'Z');
    }
    // One trace per unit: the unit plugged twice keeps both.
    std::vector<std::string> traces;
    for (const auto& entry : fs::directory_iterator(bench.TraceFolder())) {
        traces.push_back(entry.path().filename().string());
    }
    std::sort(traces.begin(), traces.end());
    ASSERT_EQ(traces.size(), 3u);
    EXPECT_EQ(traces[0].rfind("unit-a-", 0), 0u);
    EXPECT_EQ(traces[1].rfind("unit-a-", 0), 0u);
    EXPECT_EQ(traces[2].rfind("unit-b-", 0), 0u);
}

TEST(Station, AUnitPulledMidProgrammingFailsAtOnceAndTheOthersFinish) {
    CStationHarness bench;
    bench.Start();
    CDeviceConfig pulled = QuickUnitConfig();
    pulled.ProgramDelayMs = 30;
    pulled.UnplugAfterFrames = 4;  // READ_BOOT_INFO, ERASE_FLASH, two PROGRAM_FLASH blocks
    auto a = bench.MakeUnit("unit-pulled", pulled);
    CDeviceConfig slow = QuickUnitConfig();
    slow.ProgramDelayMs = 60;
    auto b = bench.MakeUnit("unit-good", slow);
    ASSERT_TRUE(a->Plug());
    ASSERT_TRUE(b->Plug());
    ASSERT_TRUE(WaitUntil([&] { return a->Device().Unplugged(); }, kLong));
    a->FollowUnplug();  // the system removes the port's name
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 2; }, kLong))
        << bench.Output();
    const auto records = bench.Station().GetRecords();
    const auto& first = records.front();
    EXPECT_EQ(first.Port, a->LinkPath()) << bench.Output();
    EXPECT_EQ(FailureName(first), "port-failed");
    EXPECT_EQ(first.ExitCode, kExitDeviceFailed);
    EXPECT_TRUE(records.back().Succeeded()) << bench.Output();
    EXPECT_TRUE(HoldsTheImage(b->Device()));

    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitDeviceFailed);
    EXPECT_NE(bench.Output().find("Serial port lost (removed). Operation failed"),
              std::string::npos);
    const auto row = RowOf(ReadReport(bench.ReportPath()), a->LinkPath());
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[3], "false");
    EXPECT_EQ(row[4], "port-failed");
    EXPECT_EQ(row[9], "");  // never verified
}

// One device reached by two names (two links under one glob, or a by-id link and a folder's link
// under two globs): one unit. The name its run uses goes away mid-programming while the device
// stays: the run goes on, and the other name is no new unit. Unplugged and plugged again, it is.
struct CTwoNamesCase {
    const char* Name;
    bool SecondGlob;
};

class StationTwoNames : public ::testing::TestWithParam<CTwoNamesCase> {};

TEST_P(StationTwoNames, OneDeviceIsOneUnitWhateverItsNames) {
    CStationHarness bench;
    CStationSettings settings = bench.Settings();
    std::string alias = bench.LinkPath("unit-a2");
    if (GetParam().SecondGlob) {
        const fs::path byId = fs::path(bench.GetFiles().Dir()) / "by-id";
        fs::create_directories(byId);
        alias = (byId / "usb-FTDI_A10K3XYZ").string();
        std::string reason;
        settings.Selectors.push_back(*ParsePortSelector((byId / "usb-*").string(), reason));
    }
    CDeviceConfig slow = QuickUnitConfig();
    slow.ProgramDelayMs = 60;
    auto a = bench.MakeUnit("unit-a", slow);
    ASSERT_TRUE(a->Plug());
    fs::create_symlink(a->Device().SlavePath(), alias);
    bench.Start(settings);
    ASSERT_TRUE(WaitUntil([&] { return a->Device().ReceivedFrames().size() >= 4; }, kLong));
    fs::remove(a->LinkPath());  // the name the unit was started under
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong))
        << bench.Output();
    const CUnitRecord first = bench.Station().GetRecords().front();
    EXPECT_EQ(first.Port, a->LinkPath());
    EXPECT_TRUE(first.Succeeded()) << bench.Output();
    EXPECT_TRUE(HoldsTheImage(a->Device()));
    std::this_thread::sleep_for(milliseconds(1200));  // two rescans
    EXPECT_EQ(bench.Station().GetStartedCount(), 1) << bench.Output();

    // Really unplugged (every name goes) and plugged again: a new unit.
    a->Pull();
    fs::remove(alias);
    auto again = bench.MakeUnit("unit-a");
    ASSERT_TRUE(again->Plug());
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 2; }, kLong))
        << bench.Output();
    EXPECT_TRUE(HoldsTheImage(again->Device()));
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitSuccess) << bench.Output();
    EXPECT_EQ(bench.Station().GetStartedCount(), 2);
    EXPECT_EQ(bench.Output().find("Serial port lost"), std::string::npos) << bench.Output();
}

INSTANTIATE_TEST_SUITE_P(Names, StationTwoNames,
                         ::testing::Values(CTwoNamesCase{"TwoLinksUnderOneGlob", false},
                                           CTwoNamesCase{"TwoGlobs", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// The system removes an unplugged unit's link a moment after its device node; meanwhile the
// kernel may give the node's number to another device. That is no unit plugged at the station.
TEST(Station, ALinkAPulledUnitLeavesIsNoNewUnitWhenAnotherDeviceTakesItsNode) {
    CStationHarness bench;
    bench.Start();
    CDeviceConfig pulled = QuickUnitConfig();
    pulled.ProgramDelayMs = 30;
    pulled.UnplugAfterFrames = 4;
    auto a = bench.MakeUnit("unit-pulled", pulled);
    ASSERT_TRUE(a->Plug());
    const std::string node = a->Device().SlavePath();
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong))
        << bench.Output();
    // An entry coming and going in the folder makes the station look again at once: it sees the
    // link dangle.
    const fs::path poke = fs::path(a->LinkPath()).parent_path() / ".poke";
    std::ofstream(poke).put('x');
    fs::remove(poke);
    std::this_thread::sleep_for(milliseconds(150));

    // The lowest free number is given first: one of the next terminals gets the old node, unless
    // another process takes it first.
    std::vector<int> terminals;
    bool taken = false;
    while (!taken && terminals.size() < 64) {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0) {
            break;
        }
        terminals.push_back(master);
        taken = grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) == node;
    }
    if (taken) {
        std::this_thread::sleep_for(milliseconds(1500));  // three rescans
        EXPECT_EQ(bench.Station().GetStartedCount(), 1) << bench.Output();
    }
    for (const int terminal : terminals) {
        close(terminal);
    }
    a->FollowUnplug();
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitDeviceFailed);
    if (!taken) {
        GTEST_SKIP() << "another process holds " << node;
    }
}

struct CSignalCase {
    const char* Name;
    int Signal;
    int Signals;
    bool UnitSucceeds;
    int ExitCode;
};

class StationSignals : public ::testing::TestWithParam<CSignalCase> {};

TEST_P(StationSignals, FirstEndsTheSessionSecondCutsTheRunningUnits) {
    const CSignalCase& c = GetParam();
    CStationHarness bench;
    bench.Start();
    CDeviceConfig slow = QuickUnitConfig();
    slow.ProgramDelayMs = 150;  // the programming takes about a second
    auto a = bench.MakeUnit("unit-a", slow);
    ASSERT_TRUE(a->Plug());
    ASSERT_TRUE(WaitUntil([&] { return a->Device().ReceivedFrames().size() >= 3; }, kLong));
    for (int i = 0; i < c.Signals; ++i) {
        bench.Signal(c.Signal);
    }
    // No new units once the session is ending.
    auto late = bench.MakeUnit("unit-late");
    ASSERT_TRUE(late->Plug());
    EXPECT_EQ(bench.Join(), c.ExitCode) << bench.Output();
    EXPECT_EQ(bench.Station().GetStartedCount(), 1);
    EXPECT_TRUE(late->Device().ReceivedFrames().empty());
    const CStationSummary summary = bench.Station().GetSummary();
    EXPECT_EQ(summary.Succeeded, c.UnitSucceeds ? 1 : 0);
    EXPECT_EQ(summary.Interrupted, c.UnitSucceeds ? 0 : 1);
    EXPECT_EQ(HoldsTheImage(a->Device()), c.UnitSucceeds);
    const std::string out = bench.Output();
    EXPECT_NE(out.find(a->LinkPath() + (c.UnitSucceeds ? "  succeeded  " : "  interrupted  ")),
              std::string::npos)
        << out;
    const auto row = RowOf(ReadReport(bench.ReportPath()), a->LinkPath());
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[4], c.UnitSucceeds ? "" : "interrupted");
}

INSTANTIATE_TEST_SUITE_P(Signals, StationSignals,
                         ::testing::Values(CSignalCase{"OneLetsTheUnitFinish", SIGINT, 1, true, 0},
                                           CSignalCase{"TwoInterruptIt", SIGINT, 2, false, 130},
                                           CSignalCase{"TwoSigtermsInterruptIt", SIGTERM, 2, false,
                                                       143}),
                         [](const auto& info) { return std::string(info.param.Name); });

// Names the glob matches that are no port (a regular file, a link that leads nowhere) are said
// once each and skipped; the units beside them are flashed.
TEST(Station, NamesThatAreNoPortAreSaidOnceAndSkipped) {
    CStationHarness bench;
    std::ofstream(bench.LinkPath("unit-notes.txt")) << "not a port\n";
    fs::create_symlink(bench.GetFiles().Dir() + "/nowhere", bench.LinkPath("unit-dangling"));
    bench.Start();
    auto a = bench.MakeUnit("unit-a");
    ASSERT_TRUE(a->Plug());
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong))
        << bench.Output();
    std::this_thread::sleep_for(milliseconds(1200));  // two rescans
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitSuccess) << bench.Output();
    const std::string out = bench.Output();
    EXPECT_EQ(
        CountLinesWith(out, bench.LinkPath("unit-notes.txt") + ": skipped: not a serial port"), 1u)
        << out;
    EXPECT_EQ(CountLinesWith(
                  out, bench.LinkPath("unit-dangling") + ": skipped: a link that leads nowhere"),
              1u)
        << out;
    EXPECT_EQ(bench.Station().GetStartedCount(), 1);
    EXPECT_TRUE(HoldsTheImage(a->Device()));
}

TEST(Station, EndsAtOnceWhenNoUnitCame) {
    CStationHarness bench;
    bench.Start();
    std::this_thread::sleep_for(milliseconds(200));
    bench.Signal();
    EXPECT_EQ(bench.Join(seconds(5)), kExitSuccess);
    EXPECT_NE(bench.Output().find("Station: 0 units, 0 succeeded"), std::string::npos);
}

// This machine's ports, where a port can be opened only once the test says so (as udev gives a
// new node its mode a moment after it appears).
class CPortsReadyWhenTold : public CPortSource {
  public:
    bool IsReady(const std::string& /*path*/) const override { return Ready.load(); }
    std::atomic<bool> Ready{false};
};

TEST(Station, APortIsNotUsedBeforeItCanBeOpened) {
    CStationHarness bench;
    CPortsReadyWhenTold ports;
    CStationSettings settings = bench.Settings();
    settings.Ports = &ports;
    bench.Start(settings);
    auto a = bench.MakeUnit("unit-a");
    ASSERT_TRUE(a->Plug());
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(bench.Station().GetStartedCount(), 0);
    EXPECT_TRUE(a->Device().ReceivedFrames().empty());
    ports.Ready = true;
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong));
    EXPECT_TRUE(bench.Station().GetRecords().front().Succeeded());
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitSuccess);
}

// --- Identities on a fake sysfs tree -----------------------------------------------------------

// A fake /dev whose ttyUSB names link to the units' pseudo-terminals, and a fake /sys/class/tty
// whose entries (named after the pseudo-terminal the name resolves to) lead to USB devices.
class CFakeUsbTree {
  public:
    explicit CFakeUsbTree(const std::string& root) : Root(root) {
        fs::create_directories(Root / "dev");
        fs::create_directories(Root / "sys" / "class" / "tty");
    }

    // Adds a USB adapter with a serial number; its port is the unit's pseudo-terminal as name.
    void Add(const std::string& name, const CPluggedUnit& unit, const std::string& serial) {
        const fs::path usb = UsbDevice(serial);
        const std::string pts = fs::path(unit.Device().SlavePath()).filename().string();
        fs::create_directories(Root / "sys" / "class" / "tty" / pts);
        fs::create_directories(usb / "1-1:1.0" / name);
        fs::create_symlink(usb / "1-1:1.0" / name, Root / "sys" / "class" / "tty" / pts / "device");
        fs::create_symlink(unit.Device().SlavePath(), Root / "dev" / name);
    }
    // The adapter behind the unit's port now has another serial number.
    void Change(const CPluggedUnit& unit, const std::string& serial) {
        const std::string pts = fs::path(unit.Device().SlavePath()).filename().string();
        const fs::path link = Root / "sys" / "class" / "tty" / pts / "device";
        fs::remove(link);
        const fs::path usb = UsbDevice(serial);
        fs::create_directories(usb / "1-1:1.0" / "ttyUSB9");
        fs::create_symlink(usb / "1-1:1.0" / "ttyUSB9", link);
    }

    CPortRoots Roots() const {
        return {(Root / "dev").string(), (Root / "sys" / "class" / "tty").string()};
    }
    std::string Dev(const std::string& name) const { return (Root / "dev" / name).string(); }

  private:
    fs::path UsbDevice(const std::string& serial) {
        const fs::path usb = Root / "sys" / "devices" / ("usb-" + serial);
        fs::create_directories(usb / "1-1:1.0");
        std::ofstream(usb / "idVendor") << "0403\n";
        std::ofstream(usb / "idProduct") << "6001\n";
        std::ofstream(usb / "serial") << serial << "\n";
        return usb;
    }

    fs::path Root;
};

CPortSelector Selector(const std::string& text) {
    std::string reason;
    return *ParsePortSelector(text, reason);
}

TEST(StationIdentity, ASerialGlobChoosesOnlyItsUnitsAndReportsTheirSerials) {
    CStationHarness bench;
    auto a = bench.MakeUnit("unit-a");
    auto b = bench.MakeUnit("unit-b");
    ASSERT_TRUE(a->Plug());
    ASSERT_TRUE(b->Plug());
    CFakeUsbTree tree(bench.GetFiles().Dir() + "/fake");
    tree.Add("ttyUSB0", *a, "A10K3XYZ");
    tree.Add("ttyUSB1", *b, "B20X0001");
    CStationSettings settings = bench.Settings();
    settings.Selectors = {Selector("serial:A10K*")};
    const CPortSource ports(tree.Roots());
    settings.Ports = &ports;
    bench.Start(settings);
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong));
    std::this_thread::sleep_for(milliseconds(300));
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitSuccess) << bench.Output();
    EXPECT_TRUE(HoldsTheImage(a->Device()));
    EXPECT_TRUE(b->Device().ReceivedFrames().empty());
    EXPECT_NE(bench.Output().find(tree.Dev("ttyUSB0") + "  serial A10K3XYZ  succeeded  "),
              std::string::npos)
        << bench.Output();
    const auto row = RowOf(ReadReport(bench.ReportPath()), tree.Dev("ttyUSB0"));
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[2], "A10K3XYZ");
}

TEST(StationIdentity, AnIdentityChangedBeforeOpeningIsAFailureThatNamesBoth) {
    CStationHarness bench;
    auto a = bench.MakeUnit("unit-a");
    ASSERT_TRUE(a->Plug());
    CFakeUsbTree tree(bench.GetFiles().Dir() + "/fake");
    tree.Add("ttyUSB0", *a, "A10K3XYZ");
    CStationSettings settings = bench.Settings();
    settings.Selectors = {Selector("usb:0403:6001")};
    // The moment between choosing the port and opening it: another adapter takes its name.
    class CAdapterChangesBeforeOpening : public CPortSource {
      public:
        CAdapterChangesBeforeOpening(CFakeUsbTree& tree, const CPluggedUnit& unit)
            : CPortSource(tree.Roots()), Tree(tree), Unit(unit) {}
        bool IsReady(const std::string& /*path*/) const override {
            Tree.Change(Unit, "B20X0001");
            return true;
        }

      private:
        CFakeUsbTree& Tree;
        const CPluggedUnit& Unit;
    } ports(tree, *a);
    settings.Ports = &ports;
    bench.Start(settings);
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong));
    bench.Signal();
    EXPECT_EQ(bench.Join(), kExitDeviceFailed);
    const CUnitRecord record = bench.Station().GetRecords().front();
    EXPECT_EQ(record.Refused, "identity-changed");
    EXPECT_EQ(record.ExitCode, kExitPortFailed);
    EXPECT_NE(record.Error.find("serial A10K3XYZ"), std::string::npos) << record.Error;
    EXPECT_NE(record.Error.find("serial B20X0001"), std::string::npos) << record.Error;
    EXPECT_TRUE(a->Device().ReceivedFrames().empty());  // never opened, nothing sent
    EXPECT_NE(
        bench.Output().find(tree.Dev("ttyUSB0") + "  serial A10K3XYZ  failed: identity-changed"),
        std::string::npos)
        << bench.Output();
    const auto row = RowOf(ReadReport(bench.ReportPath()), tree.Dev("ttyUSB0"));
    ASSERT_EQ(row.size(), 14u);
    EXPECT_EQ(row[4], "identity-changed");
}

}  // namespace

namespace {

TEST(StationStamps, AListThatRunsOutFailsThatUnitAndStartsNoFurtherOne) {
    CStationHarness bench;
    CStationSettings settings = bench.Settings();
    std::string error;
    settings.Job.Stamps = {
        *ParseStamp("0x9D000400,ascii:4,list:" + bench.GetFiles().Write("names", "AB\n"), error)};
    settings.Job.StampStatePath = bench.GetFiles().PathOf("state");
    bench.Start(settings);
    auto a = bench.MakeUnit("unit-a");
    ASSERT_TRUE(a->Plug()) << a->LastError();
    ASSERT_TRUE(WaitUntil([&] { return bench.Station().GetRecords().size() == 1; }, kLong))
        << bench.Output();
    EXPECT_EQ(a->Device().FlashBytes(0x9D000400, 4), (std::vector<std::uint8_t>{'A', 'B', 0, 0}));
    auto b = bench.MakeUnit("unit-b");
    ASSERT_TRUE(b->Plug()) << b->LastError();
    // The session ends by itself once the unit without a value has ended.
    EXPECT_EQ(bench.Join(), kExitDeviceFailed) << bench.Output();
    auto c = bench.MakeUnit("unit-c");
    ASSERT_TRUE(c->Plug());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(b->Device().ReceivedFrames().empty());
    EXPECT_TRUE(c->Device().ReceivedFrames().empty());
    EXPECT_EQ(bench.Station().GetStartedCount(), 2);
    const std::string out = bench.Output();
    EXPECT_NE(out.find(bench.LinkPath("unit-b") +
                       ": stamp unavailable: the stamp at 0x9D000400: "
                       "list " +
                       bench.GetFiles().PathOf("names") +
                       " has no value left (1 used); no further unit is started"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(bench.LinkPath("unit-b") + "  failed: stamp-unavailable"), std::string::npos)
        << out;
}

}  // namespace
