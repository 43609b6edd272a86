// The small pieces around a run: input file checks, port failure texts, the port listing, the
// words of --set-latency and --doctor, and the sample firmware's HEX text.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

#include "cli/doctor_report.h"
#include "cli/input_files.h"
#include "cli/port_commands.h"
#include "ports/adapter_latency.h"
#include "runner/port_failure.h"
#include "sim/sample_firmware.h"
#include "sim/sample_firmware_text.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

TEST(InputFiles, ChecksGiveTheReason) {
    CCliFiles files;
    const std::string empty = files.Write("empty.bin", std::string());
    const std::string one = files.Write("one.bin", std::string("x"));
    EXPECT_EQ(CheckInputFile(files.PathOf("none")), "No such file or directory");
    EXPECT_EQ(CheckInputFile(files.Dir()), "Is a directory");
    EXPECT_EQ(CheckInputFile(empty), "file is empty");
    EXPECT_EQ(CheckInputFile(one), std::nullopt);
    if (geteuid() != 0) {  // root reads anything
        // Mode 0 takes the read permission from the owner too. The directory stays writable, so
        // the file can still be removed with it.
        ASSERT_EQ(chmod(one.c_str(), 0), 0);
        EXPECT_EQ(CheckInputFile(one), "Permission denied");
    }
}

TEST(InputFiles, TemporaryFileHoldsTheTextAndGoesAway) {
    // Declared outside the block because the name must outlive the CTemporaryFile: the last check
    // looks for the file after the destructor has run.
    std::string path;
    {
        CTemporaryFile file;
        std::string reason;
        ASSERT_TRUE(file.Create("abc\n", ".hex", reason)) << reason;
        path = file.Path();
        EXPECT_EQ(path.substr(path.size() - 4), ".hex");
        EXPECT_EQ(ReadTextFile(path), "abc\n");
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// One failure as its three input texts and the exact sentence they must produce.
struct CPortFailureCase {
    const char* Message;
    const char* Port;
    const char* Reason;
    const char* Expected;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CPortFailureCase& c, std::ostream* os) {
    *os << c.Message << " " << c.Reason;
}

class PortFailure : public ::testing::TestWithParam<CPortFailureCase> {};

// The whole sentence is compared, so punctuation and spacing count as much as the choice of hint.
TEST_P(PortFailure, SentencePortReasonAndHint) {
    EXPECT_EQ(DescribePortFailure(GetParam().Message, GetParam().Port, GetParam().Reason),
              GetParam().Expected);
}

// The first three reasons each bring a hint of their own after a dash, while "Input/output error"
// ends the sentence without one. "not a serial device" is joined with "is" instead of a colon, and
// an empty reason drops the colon as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, PortFailure,
    ::testing::Values(
        CPortFailureCase{"Unable to open COM port", "/dev/ttyUSB0", "Permission denied",
                         "Unable to open COM port /dev/ttyUSB0: Permission denied \u2014 is your "
                         "user in the dialout group?"},
        CPortFailureCase{"Unable to open COM port", "/dev/ttyUSB0", "Device or resource busy",
                         "Unable to open COM port /dev/ttyUSB0: Device or resource busy \u2014 "
                         "another program has the port open"},
        CPortFailureCase{"Unable to open COM port", "/dev/ttyUSB7", "No such file or directory",
                         "Unable to open COM port /dev/ttyUSB7: No such file or directory \u2014 "
                         "--list-ports shows the serial ports found"},
        CPortFailureCase{"Unable to open COM port", "/dev/ttyUSB0", "Input/output error",
                         "Unable to open COM port /dev/ttyUSB0: Input/output error"},
        CPortFailureCase{"Error setting the COM port!", "/dev/null", "not a serial device",
                         "Error setting the COM port! /dev/null is not a serial device"},
        CPortFailureCase{"Unable to open COM port", "/dev/ttyUSB0", "",
                         "Unable to open COM port /dev/ttyUSB0"}));

// --list-ports: one line per port of the table; a port past its 25 places has no line.
TEST(PortListing, OneLinePerPortOfTheTable) {
    // No ports gives empty text, without a heading or a "none found" line.
    EXPECT_EQ(FormatPortList({}), "");
    // Five ports more than the table names: indexes 0 to 24 get a COM name, 25 to 29 keep an empty
    // one and must not be listed.
    std::vector<CPortInfo> many(30);
    for (std::size_t i = 0; i < many.size(); ++i) {
        many[i].Path = "/dev/ttyS" + std::to_string(i);
        if (i < 25) {
            // The argument counts from zero: index 0 gives COM1 and index 24 gives COM25, as the
            // two lines checked below show.
            many[i].ComName = ComNameOf(static_cast<int>(i));
        }
    }
    const std::vector<std::string> lines = SplitLines(FormatPortList(many));
    // Stops the test on a wrong count, since front() and back() on an empty vector would be
    // undefined.
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.front(), " 0  COM1   /dev/ttyS0");
    // The index is right-aligned to two places and the COM name padded to five, so the paths start
    // in the same column as on the first line.
    EXPECT_EQ(lines.back(), "24  COM25  /dev/ttyS24");
}

// --set-latency's words for each result, the Windows ones included.
TEST(SetLatency, EachResultSaysWhatHappenedAndWhatToDo) {
    CSetLatencyResult done;
    done.Result = ESetLatency::Done;
    done.PreviousMs = 16;
    // The port is given in its Windows device form, and the text must show it without that prefix,
    // as plain COM12.
    const CSetLatencyReport set = DescribeSetLatency("\\\\.\\COM12", 1, done);
    EXPECT_FALSE(set.Problem);
    EXPECT_EQ(set.Text,
              "COM12: FTDI latency timer set to 1 ms (it was 16 ms); it takes effect when the port "
              "is next opened (with some drivers: when the adapter is plugged in again)");
    // Each result is matched by a fragment only, which leaves the rest of the wording free to
    // change.
    const struct {
        ESetLatency Result;
        const char* Says;
    } problems[] = {
        {ESetLatency::NotAnFtdiPort, "COM12 is no FTDI adapter's port"},
        {ESetLatency::NotAdministrator,
         "needs an administrator: run 'varnel-flash --port COM12 --set-latency 1'"},
        {ESetLatency::Failed, "could not be written (system error 5)"},
        {ESetLatency::Unsupported, "On Linux varnel-flash asks the driver for a 1 ms timer"},
    };
    for (const auto& c : problems) {
        CSetLatencyResult result;
        result.Result = c.Result;
        // Set for every result, though only the Failed case expects to find it in its text.
        result.Reason = "system error 5";
        const CSetLatencyReport report = DescribeSetLatency("COM12", 1, result);
        EXPECT_TRUE(report.Problem) << c.Says;
        EXPECT_NE(report.Text.find(c.Says), std::string::npos) << report.Text;
        // Whatever the cause, the user must learn that the timer still has its old value.
        EXPECT_NE(report.Text.find("nothing was changed"), std::string::npos) << report.Text;
    }
}

// Where the answers wait decides the advice: a port that refused the low-latency request as no
// serial device (a pty) has no adapter whose timer could be set; one that refused it otherwise
// may be an adapter of another chip.
TEST(LatencyAdvice, APortThatIsNoSerialDeviceIsSentToNoAdaptersTimer) {
    CAdapterLatency pty;
    pty.Request = ELowLatencyRequest::Refused;
    pty.RefusedBecause = "not a serial device";
    const std::string advice = LatencyFixAdvice("/dev/pts/3", pty);
    // rfind with position 0 matches only at the start, so this checks how the advice begins and
    // lets more text follow.
    EXPECT_EQ(advice.rfind("yet this port is no serial adapter (it refused the low-latency "
                           "request: not a serial device), so there is no timer here to set",
                           0),
              0u)
        << advice;
    // Neither the adapter's make nor the driver's setting may be mentioned, as both would send the
    // user looking for a timer that a pty does not have.
    EXPECT_EQ(advice.find("FTDI"), std::string::npos) << advice;
    EXPECT_EQ(advice.find("latency_timer"), std::string::npos) << advice;

    // The copy keeps the Refused request and changes only the reason, so that text and the path
    // are all that can alter the advice.
    CAdapterLatency driver = pty;
    driver.RefusedBecause = "Invalid argument";
    EXPECT_NE(LatencyFixAdvice("/dev/ttyUSB0", driver).find("FTDI"), std::string::npos);
}

TEST(DoctorReport, EachPortThenEachFindingWithItsFixThenTheCount) {
    CHostReport report;
    CPortInfo adapter;
    adapter.Path = "/dev/ttyUSB0";
    adapter.Product = "FT232R USB UART";
    adapter.VendorId = "0403";
    adapter.ProductId = "6001";
    adapter.Driver = "ftdi_sio";
    adapter.Present = true;
    // One port and no findings: the port's line is followed by the all-clear sentence instead of a
    // count.
    report.Ports = {adapter};
    EXPECT_EQ(FormatHostReport(report),
              "/dev/ttyUSB0: FT232R USB UART, usb 0403:6001, driver ftdi_sio\n"
              "nothing found that stands in the way of an update\n");
    EXPECT_EQ(DoctorExitCode(report), 0);
    // Each finding holds a port, the problem and its fix. The second belongs to no port, and its
    // empty first field leaves no trace in the output.
    report.Findings = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0 is held by minicom (pid 4242)", "end that program"},
        {"", "brltty claims CH340 adapters", "sudo apt remove brltty"}};
    EXPECT_EQ(FormatHostReport(report),
              "/dev/ttyUSB0: FT232R USB UART, usb 0403:6001, driver ftdi_sio\n"
              "problem: /dev/ttyUSB0 is held by minicom (pid 4242)\n"
              "    fix: end that program\n"
              "problem: brltty claims CH340 adapters\n"
              "    fix: sudo apt remove brltty\n"
              "2 problems found\n");
    // The exit code tells only whether there are findings: two of them still give 1.
    EXPECT_EQ(DoctorExitCode(report), 1);
}

// Ten bytes from 0x1D00FFF8: eight fill the segment up to 0x1D00FFFF and the last two start at
// offset 0000 of segment 1D01. A checksum is the two's complement of the sum of the record's other
// bytes: the first data record adds up to 0x21B, its low byte is 1B, and 0x100 - 0x1B gives E5.
TEST(SampleFirmware, IntelHexRecordsWithChecksums) {
    const std::string hex =
        MakeIntelHex(0x1D00FFF8, {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09});
    // Split at the 64 KiB boundary, with a new extended address before the second part.
    EXPECT_EQ(hex,
              ":020000041D00DD\n"
              ":08FFF8000001020304050607E5\n"
              ":020000041D01DC\n"
              ":020000000809ED\n"
              ":00000001FF\n");
}

// Keeps the bundled constant and the generator in step: a change to the sample bytes, the address,
// the size or the record format fails here until the text is regenerated.
TEST(SampleFirmware, BundledTextIsTheGeneratedImage) {
    const std::string bundled = kSampleFirmwareHex;
    EXPECT_EQ(bundled,
              MakeIntelHex(kSampleFirmwareAddress, SampleFirmwareBytes(kSampleFirmwareSize)));
    EXPECT_EQ(bundled.rfind(":020000041D00DD\n", 0), 0u);
    // One record per 16 bytes, plus the address record and the end-of-file record; 1024 bytes
    // would give 64 + 2 = 66 lines.
    EXPECT_EQ(SplitLines(bundled).size(), kSampleFirmwareSize / 16 + 2);
}

}  // namespace
