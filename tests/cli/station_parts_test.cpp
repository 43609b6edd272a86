// The pieces of port selection and of the station's record: globs, selectors, the scanner on a
// fake /dev and sysfs tree, identity changes, the CSV report and the unit's trace name.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "cli/station_run.h"
#include "cli/unit_report.h"
#include "ports/port_selector.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

namespace fs = std::filesystem;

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
    ok.Port = "/dev/ttyUSB3";
    ok.Elapsed = std::chrono::milliseconds(3414);
    ok.BytesWritten = 65536;
    ok.VerifiedCrc = 0x3f2a;
    ok.Outcome.State = EUpdateState::Succeeded;
    CUnitRecord failed = ok;
    failed.UsbSerial = "";
    failed.ExitCode = 1;
    failed.VerifiedCrc.reset();
    failed.Outcome.State = EUpdateState::Failed;
    failed.Outcome.Failure = EUpdateFailure::NoResponse;
    CUnitRecord refused = ok;
    refused.ExitCode = 2;  // an input file: no failure name of its own
    refused.VerifiedCrc.reset();
    refused.Outcome = CUpdateOutcome();
    CUnitRecord fromBundle = ok;
    fromBundle.HexFile = "x200.varnel";
    fromBundle.Bundle =
        CJobBundle{"x200.varnel", "MAVO X200", "2.4.1", "key 1a2b3c4d5e6f7a8b (release, 2026)",
                   true,          std::nullopt};
    ok.Stamps = {{0x9D07FFF0, "u32le", "1003"}, {0x1D000000, "ascii:8", "SN,1"}};

    for (const CUnitRecord* record : {&ok, &failed, &refused, &fromBundle}) {
        CUnitReport report;  // opened again for each: the header stays the first line only
        std::string reason;
        ASSERT_TRUE(report.Open(path, reason)) << reason;
        ASSERT_TRUE(report.Append(*record, reason)) << reason;
    }
    EXPECT_EQ(
        SplitLines(ReadTextFile(path)),
        (std::vector<std::string>{
            CUnitReport::kHeader,
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,true,,0,3.41,65536,\"fw,1.hex\",0x3f2a,"
            "\"0x9D07FFF0=u32le:1003;0x1D000000=ascii:8:SN,1\",,,",
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,,false,no-response,1,3.41,65536,\"fw,1.hex\",,,,,",
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,false,,2,3.41,65536,\"fw,1.hex\",,,,,",
            "2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,true,,0,3.41,65536,x200.varnel,0x3f2a,,"
            "MAVO X200,2.4.1,\"key 1a2b3c4d5e6f7a8b (release, 2026)\""}));

    CUnitReport unwritable;
    std::string reason;
    EXPECT_FALSE(unwritable.Open(files.PathOf("no-such-folder/report.csv"), reason));
    EXPECT_FALSE(reason.empty());
}

// A report whose last line was left without its line end (an editor, a crash): the next unit's
// line starts a line of its own.
TEST(UnitReport, ALastLineWithoutItsEndIsNotJoined) {
    CCliFiles files;
    const std::string path = files.PathOf("report.csv");
    const std::string cut = "2026-12-16T21:09:54Z,/dev/ttyUSB3,,false,no-response,1,3.41,0,a.hex,";
    std::ofstream(path, std::ios::binary) << CUnitReport::kHeader << "\n" << cut;
    CUnitRecord record;
    record.Ended = std::chrono::system_clock::time_point(std::chrono::seconds(1797455394));
    record.Port = "/dev/ttyUSB4";
    record.Outcome.State = EUpdateState::Succeeded;
    CUnitReport report;
    std::string reason;
    ASSERT_TRUE(report.Open(path, reason)) << reason;
    ASSERT_TRUE(report.Append(record, reason)) << reason;
    const std::vector<std::string> lines = SplitLines(ReadTextFile(path));
    ASSERT_EQ(lines.size(), 3u) << ReadTextFile(path);
    EXPECT_EQ(lines[1], cut);
    EXPECT_EQ(lines[2], "2026-12-16T21:09:54Z,/dev/ttyUSB4,,true,,0,0.00,0,,,,,,");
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
    // Told twice to stop: the running units were cut, and the station exits as a single run
    // interrupted by that signal does.
    for (const auto& [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        CStationSummary stopped{2, 0, 1, std::chrono::milliseconds(0), signal};
        EXPECT_EQ(stopped.ExitCode(), code);
    }
}

}  // namespace
