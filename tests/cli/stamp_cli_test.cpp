// varnel-flash --stamp as a user runs it, the real program against the simulator: what it
// refuses before any frame, and where each unit's value is told (its line, --json, the trace,
// the report).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/unit_report.h"
#include "sim/device_simulator.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using nlohmann::json;

// Start of the flash addresses at which the simulator is read back.
constexpr std::uint32_t kFlashBase = 0x9D000000;

// Erasing takes no simulated time and the device asks for no FPGA files, so a run is only about
// the firmware and its stamps.
CDeviceConfig QuickDevice() {
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.PullFpgaFiles = false;
    return config;
}

TEST(CliStamp, RefusalsNameTheOptionAndSendNothing) {
    CCliFiles files;
    const std::string state = files.PathOf("state");
    // The first value is good and the second is not. The refusal names value 2, so the whole list
    // is checked and not just the value due next.
    const std::string list = files.Write("list", "1\nnot-a-number\n");
    const std::string corrupt = files.Write("corrupt", "counter 0x9D000100 next\n");
    // This header ends at hex_crc, without the columns for stamps and the bundle, so it differs
    // from kHeader.
    const std::string oldReport =
        files.Write("old.csv",
                    "time,port,usb_serial,ok,failure,exit_code,seconds,bytes,"
                    "hex_file,hex_crc\n2026-01-01T00:00:00Z,x,,true,,0,1.00,1,a,\n");
    struct CRow {
        std::vector<std::string> Arguments;
        std::string Said;  // a part of standard error
    };
    // Each row breaks one rule. For the overlap, u32le at 0x9D000000 covers the bytes up to
    // 0x9D000003, and the u8 at 0x9D000002 falls inside; 256 is one more than a u8 holds.
    const std::vector<CRow> rows = {
        {{"--stamp", "0x9D500000,u8,counter:1", "--stamp-state", state},
         "--stamp: the stamp at 0x9D500000 (u8) is not inside the flash window"},
        {{"--stamp", "0x9D000000,u8,counter:256", "--stamp-state", state}, "256 does not fit u8"},
        {{"--stamp", "0x9D000000,u32le,counter:1", "--stamp", "0x9D000002,u8,counter:1",
          "--stamp-state", state},
         "--stamp: the stamps at 0x9D000000 (u32le) and 0x9D000002 (u8) overlap"},
        {{"--stamp", "0x9D000000,u8,list:" + list, "--stamp-state", state},
         "value 2 (u8): \"not-a-number\" is not a number"},
        {{"--stamp", "0x9D000000,u8,counter:1"},
         "--stamp: a counter: or list: source needs "
         "--stamp-state"},
        {{"--stamp", "0x9D000000,u8,counter:1", "--stamp-state", corrupt},
         "--stamp-state " + corrupt + ": line 1"},
        {{"--stamp", "0x9D000000,u8,counter:1", "--stamp-state", state, "--verify"},
         "--stamp: cannot go with --verify"},
        {{"--stamp", "0x9D000000,u8,counter:1", "--stamp-state", state, "--skip-if-current"},
         "--stamp: cannot go with --skip-if-current"},
        {{"--stamp", "0x9D000000,u8,counter:1", "--stamp-state", state, "--report", oldReport},
         "its header is \"time,port,usb_serial,ok,failure,exit_code,seconds,bytes,hex_file,"
         "hex_crc\", not this program's \"" +
             std::string(CUnitReport::kHeader) + "\""},
    };
    CDeviceSimulator device(QuickDevice());
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    for (const CRow& row : rows) {
        SCOPED_TRACE(row.Said);
        // The port and the hex file are good in every row, so the refusal can only come from the
        // row's own options.
        std::vector<std::string> arguments = {"--port", device.SlavePath(), "--hex",
                                              files.GoodHex()};
        arguments.insert(arguments.end(), row.Arguments.begin(), row.Arguments.end());
        const CFlashRun run = RunFlash(arguments);
        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_NE(run.Err.find(row.Said), std::string::npos) << run.Err;
        // All rows share one device, whose frames add up, so a frame sent in one row would fail
        // the later rows as well.
        EXPECT_TRUE(device.ReceivedFrames().empty());
    }
    EXPECT_EQ(ReadTextFile(state), "");  // nothing was handed out
}

TEST(CliStamp, EachUnitsValueIsToldInItsLineJsonTraceAndReport) {
    CCliFiles files;
    const std::string state = files.PathOf("state");
    const std::string report = files.PathOf("units.csv");
    const std::string names = files.Write("names", "SN-0001\nSN-0002\n");
    CDeviceSimulator device(QuickDevice());
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    // All three runs use the same state file and report. That is how the second run gets 1004 and
    // SN-0002 after 1003 and SN-0001, and why the report grows by a row each time.
    const std::vector<std::string> common = {"--port",        device.SlavePath(),
                                             "--hex",         files.GoodHex(),
                                             "--stamp",       "0x9D0003F0,u32le,counter:1003",
                                             "--stamp",       "0x1D000800,ascii:8,list:" + names,
                                             "--stamp-state", state,
                                             "--report",      report};

    std::vector<std::string> text = common;
    text.insert(text.end(), {"--trace", files.PathOf("trace.log")});
    const CFlashRun first = RunFlash(text);
    ASSERT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_NE(first.Out.find("Stamped: 0x9D0003F0=u32le:1003;0x1D000800=ascii:8:SN-0001"),
              std::string::npos)
        << first.Out;
    EXPECT_NE(ReadTextFile(files.PathOf("trace.log")).find("[stamp] 0x1D000800 ascii:8 SN-0001"),
              std::string::npos);
    const std::vector<std::uint8_t> serial = {'S', 'N', '-', '0', '0', '0', '1', 0};
    // The stamp was given at 0x1D000800 and is read at 0x9D000800: both addresses mean the same
    // flash byte. SN-0001 has seven characters, so ascii:8 fills the last byte with zero.
    EXPECT_EQ(device.FlashBytes(kFlashBase + 0x800, 8), serial);
    // 1003 is 0x3EB, stored with the low byte first: EB 03 00 00.
    EXPECT_EQ(device.FlashBytes(kFlashBase + 0x3F0, 4), (std::vector<std::uint8_t>{0xEB, 3, 0, 0}));

    std::vector<std::string> withJson = common;
    withJson.push_back("--json");
    // Puts the simulated device back into its bootloader, ready for another run.
    device.ResetToBootloader();
    const CFlashRun second = RunFlash(withJson);
    ASSERT_EQ(second.ExitCode, 0) << second.Err;
    // The result is the last line that --json prints, after the events of the run. Stamp values
    // are strings there, also for counters.
    const json result = json::parse(second.OutLines().back());
    EXPECT_EQ(result["stamps"],
              json::parse(R"([{"address":"0x9D0003F0","format":"u32le","value":"1004"},)"
                          R"({"address":"0x1D000800","format":"ascii:8","value":"SN-0002"}])"));

    // The list has run out: the unit fails before its first frame.
    device.ResetToBootloader();
    // The simulator keeps the frames of the earlier runs, so the check compares counts instead of
    // expecting none.
    const std::size_t framesBefore = device.ReceivedFrames().size();
    const CFlashRun third = RunFlash(withJson);
    EXPECT_EQ(third.ExitCode, 2);
    EXPECT_EQ(json::parse(third.OutLines().back())["failure"], "stamp-unavailable");
    EXPECT_NE(third.Err.find("has no value left (2 used)"), std::string::npos) << third.Err;
    EXPECT_EQ(device.ReceivedFrames().size(), framesBefore);

    const std::vector<std::string> lines = SplitLines(ReadTextFile(report));
    // The header and one row for each of the three runs, including the one that failed before
    // sending.
    ASSERT_EQ(lines.size(), 4u);
    // The stamps column follows hex_crc; the bundle's three columns (empty here) come after it.
    EXPECT_EQ(lines[0].substr(lines[0].rfind(",hex_crc,")),
              ",hex_crc,stamps,product,version,signer");
    // The row ends in three commas for the empty bundle columns. Searching back from size() - 4,
    // the last character of the stamps, skips them and finds the comma in front of that column.
    // This works because stamps are joined with ';' and hold no comma.
    EXPECT_EQ(lines[1].substr(lines[1].rfind(',', lines[1].size() - 4) + 1),
              "0x9D0003F0=u32le:1003;0x1D000800=ascii:8:SN-0001,,,");
    EXPECT_EQ(lines[2].substr(lines[2].rfind(',', lines[2].size() - 4) + 1),
              "0x9D0003F0=u32le:1004;0x1D000800=ascii:8:SN-0002,,,");
    // The columns ok, failure and exit_code stand side by side, so one search checks all three.
    EXPECT_NE(lines[3].find(",false,stamp-unavailable,2,"), std::string::npos) << lines[3];
}

}  // namespace
