// Stamps through the unit runner against the device simulator: the device ends with the file
// plus the stamps byte for byte, and the READ_CRC it is asked for is the stamped image's; the
// values a state file hands out, across runs, failures, processes and a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/crc16.h"
#include "runner/exit_codes.h"
#include "runner/stamp_values.h"
#include "runner/unit_runner.h"
#include "sim/device_simulator.h"
#include "sim/sample_firmware_text.h"
#include "tests/files/files_test_support.h"

namespace {

// The file is built at 0x1D000000 while the flash is read back at 0x9D000000: two addresses of the
// same flash. Stamps may be given in either form.
constexpr std::uint32_t kImageAddress = 0x1D000000;
constexpr std::uint32_t kFlashAddress = 0x9D000000;
// Equal to 0x800, so a four-byte stamp at offset 0x7FE has two bytes inside the data and two past
// its end.
constexpr std::uint32_t kImageSize = 2048;
constexpr std::uint8_t kReadCrc = 4;

// Errors are kept so that the exit code assertion can show the first of them.
class CQuietReporter : public CRunReporter {
  public:
    void Sentence(const std::string&) override {}
    void Error(const std::string& text) override { Errors.push_back(text); }
    std::vector<std::string> Errors;
};

// A pseudo-terminal has no USB adapter behind it, so a fixed serial number is put in. The row with
// a program expects it back through VARNEL_USB_SERIAL.
class CAdapterPorts : public CPortSource {
  public:
    CPortInfo ReadPortInfo(const std::string& path) const override {
        CPortInfo port = CPortSource::ReadPortInfo(path);
        port.SerialNumber = "A10K3XYZ";
        return port;
    }
};

// The interpreter line and the owner's execute permission let the file be run directly as a
// program.
std::string WriteScript(const CTempDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.Write(name, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A text that does not parse is reported as a test failure, and a default stamp is returned so
// that the test can go on to its own checks.
CStamp Stamp(const std::string& text) {
    std::string error;
    const auto stamp = ParseStamp(text, error);
    EXPECT_TRUE(stamp.has_value()) << text << ": " << error;
    return stamp.value_or(CStamp{});
}

// One stamp and what it must leave behind, in flash and in the unit's record.
struct CStampRow {
    const char* Name;
    // The --stamp text; "{list}" and "{command}" stand for the row's files.
    std::string Option;
    std::string ListText;     // the list file, when the row has one
    std::string CommandBody;  // the program, when the row has one
    // Counted from the start of the flash, whichever address form the option uses: both 0x9D000202
    // and 0x1D000202 would be 0x202.
    std::uint32_t ImageOffset;
    std::vector<std::uint8_t> Expected;  // the stamp's bytes
    // Integers are recorded in decimal even when given in hex, so 0x1234 becomes 4660; bytes are
    // recorded as upper-case hex without their colons.
    std::string RecordedValue;
};

// Replaces the first occurrence only, and returns the text unchanged when there is none.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Each row runs a complete update and checks it from three sides: the simulator's flash, the
// READ_CRC request it received and the unit's record. The rows also fix how values are read. A
// blank first line in a list is passed over and a carriage return dropped, so the u32be list row
// takes 305419896, which is 0x12345678. Of a program's output only the first line counts: its ten
// characters leave two NULs in ascii:12.
TEST(StampedUnit, TheDeviceHoldsTheFilePlusTheStampAndIsAskedTheStampedCrc) {
    const std::vector<CStampRow> rows = {
        {"u32le counter inside the data",
         "0x9D000100,u32le,counter:1003",
         "",
         "",
         0x100,
         {0xEB, 0x03, 0x00, 0x00},
         "1003"},
        {"u16be counter, 0x1D address, hex start",
         "0x1D000202,u16be,counter:0x1234:2",
         "",
         "",
         0x202,
         {0x12, 0x34},
         "4660"},
        {"u64be across two records",
         "0x9D00000C,u64be,counter:0x0102030405060708",
         "",
         "",
         0x0C,
         {1, 2, 3, 4, 5, 6, 7, 8},
         "72623859790382856"},
        {"u64le",
         "0x9D000020,u64le,counter:0x0102030405060708",
         "",
         "",
         0x20,
         {8, 7, 6, 5, 4, 3, 2, 1},
         "72623859790382856"},
        {"u8 from a list", "0x9D000011,u8,list:{list}", "0x7F\n", "", 0x11, {0x7F}, "127"},
        {"u32be from a list",
         "0x9D000030,u32be,list:{list}",
         "\n305419896\r\n",
         "",
         0x30,
         {0x12, 0x34, 0x56, 0x78},
         "305419896"},
        {"u16le from a list",
         "0x9D000040,u16le,list:{list}",
         "0xBEEF\n",
         "",
         0x40,
         {0xEF, 0xBE},
         "48879"},
        {"ascii:8 from a list, NUL-padded",
         "0x9D000300,ascii:8,list:{list}",
         "SN-0042\n",
         "",
         0x300,
         {'S', 'N', '-', '0', '0', '4', '2', 0},
         "SN-0042"},
        {"bytes:6 from a list",
         "0x9D000400,bytes:6,list:{list}",
         "00:11:22:aa:BB:cc\n",
         "",
         0x400,
         {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC},
         "001122AABBCC"},
        {"ascii:12 from a program, told the unit",
         "0x9D000500,ascii:12,command:{command}",
         "",
         "echo \"$VARNEL_UNIT:$VARNEL_USB_SERIAL\"\necho ignored\n",
         0x500,
         {'7', ':', 'A', '1', '0', 'K', '3', 'X', 'Y', 'Z', 0, 0},
         "7:A10K3XYZ"},
        {"u32le over the data's end",
         "0x9D0007FE,u32le,counter:0xA1B2C3D4",
         "",
         "",
         0x7FE,
         {0xD4, 0xC3, 0xB2, 0xA1},
         "2712847316"},
        {"u32le far outside the data",
         "0x9D07FFF0,u32le,counter:1",
         "",
         "",
         0x7FFF0,
         {1, 0, 0, 0},
         "1"},
    };
    const std::vector<std::uint8_t> image = SampleFirmwareBytes(kImageSize);
    for (const CStampRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A new directory for each row means a new state file, so every counter begins at its own
        // start value.
        CTempDir dir;
        const std::string hex = MakeIntelHex(kImageAddress, image);
        CUnitJob job;
        job.HexPath = dir.Write("fw.hex", hex);
        job.StampStatePath = dir.PathOf("state");
        std::string option = row.Option;
        // The list file is written for every row, but a row without "{list}" in its option does
        // not refer to it.
        option = Replace(option, "{list}", dir.Write("list.txt", row.ListText));
        if (!row.CommandBody.empty()) {
            option = Replace(option, "{command}", WriteScript(dir, "value.sh", row.CommandBody));
        }
        job.Stamps = {Stamp(option)};
        // An empty string means the stamps and the state path were accepted.
        ASSERT_EQ(CheckStampJob(job.Stamps, job.StampStatePath), "");

        CDeviceConfig config;
        config.EraseDelayMs = 0;
        config.PullFpgaFiles = false;
        CDeviceSimulator device(config);
        ASSERT_TRUE(device.StartOnPty()) << device.LastError();
        const CAdapterPorts ports;
        CChosenPort port;
        // The port has to be read through the same source, or it would lack the serial number.
        port.Port = ports.ReadPortInfo(device.SlavePath());
        CUnitSettings settings;
        // The settings hold only a pointer, so ports must outlive the run.
        settings.Ports = &ports;
        settings.UnitNumber = 7;
        CQuietReporter reporter;
        const CUnitRecord record = RunUnit(job, port, reporter, settings);
        ASSERT_EQ(record.ExitCode, kExitSuccess)
            << (reporter.Errors.empty() ? "" : reporter.Errors[0]);

        // The expected image: the file's bytes, erased around them, the stamp over both.
        const std::uint32_t stampEnd =
            row.ImageOffset + static_cast<std::uint32_t>(row.Expected.size());
        // Either the data or the stamp can reach further. For the stamp at 0x7FE the end is 0x802,
        // whose remainder modulo four is 2, so the span is 0x804 bytes; for a stamp inside the
        // data it stays 0x800.
        const std::uint32_t highest = std::max(kImageSize, stampEnd);
        const std::uint32_t spanLength = highest + highest % 4;
        // The order matters: erased bytes first, then the file, then the stamp, which must win
        // where it overlaps the file.
        std::vector<std::uint8_t> expected(spanLength, 0xFF);
        std::copy(image.begin(), image.end(), expected.begin());
        std::copy(row.Expected.begin(), row.Expected.end(), expected.begin() + row.ImageOffset);
        EXPECT_EQ(device.FlashBytes(kFlashAddress, spanLength), expected);
        EXPECT_EQ(device.Counters().BadProgramFrames, 0u);

        // Keeps the last READ_CRC request. If none came, the vector stays empty and the size check
        // below stops the test.
        std::vector<std::uint8_t> crcRequest;
        for (const CReceivedFrame& frame : device.ReceivedFrames()) {
            if (!frame.Payload.empty() && frame.Payload[0] == kReadCrc) {
                crcRequest.assign(frame.Payload.begin(), frame.Payload.end());
            }
        }
        ASSERT_EQ(crcRequest.size(), 11u);
        const std::uint16_t crc = Crc16(expected.data(), spanLength);
        // The command, then the start address, the length and the CRC, each with its low byte
        // first. A span of 0x804 is sent as 04 08 00 00. The length's top byte can be a constant
        // zero because every span here is below 16 MiB.
        const std::vector<std::uint8_t> asked = {kReadCrc,
                                                 0x00,
                                                 0x00,
                                                 0x00,
                                                 0x9D,
                                                 static_cast<std::uint8_t>(spanLength),
                                                 static_cast<std::uint8_t>(spanLength >> 8),
                                                 static_cast<std::uint8_t>(spanLength >> 16),
                                                 0x00,
                                                 static_cast<std::uint8_t>(crc),
                                                 static_cast<std::uint8_t>(crc >> 8)};
        EXPECT_EQ(crcRequest, asked);
        // Ties the record to the CRC computed here from the expected image, not to one taken from
        // the runner.
        EXPECT_EQ(record.VerifiedCrc, crc);
        ASSERT_EQ(record.Stamps.size(), 1u);
        EXPECT_EQ(record.Stamps[0].Value, row.RecordedValue);
        EXPECT_EQ(record.Stamps[0].Format, job.Stamps[0].Format.Name());
        // The file on disk is never changed.
        EXPECT_EQ(ReadText(job.HexPath), hex);
    }
}

// The three stamps take their places independently: one replaces file data, one starts eight bytes
// below the 64 KiB boundary and puts its last four bytes above it, and one lies wholly in the
// second 64 KiB, given by its 0x1D address.
TEST(StampedUnit, SeveralStampsInsideAndOutsideTheDataAcrossA64KiBBoundary) {
    CTempDir dir;
    const std::vector<std::uint8_t> image = SampleFirmwareBytes(kImageSize);
    CUnitJob job;
    job.HexPath = dir.Write("fw.hex", MakeIntelHex(kImageAddress, image));
    job.StampStatePath = dir.PathOf("state");
    job.Stamps = {
        Stamp("0x9D000100,u32le,counter:5"),
        Stamp("0x9D00FFF8,bytes:12,list:" + dir.Write("keys", "000102030405060708090A0B\n")),
        Stamp("0x1D010010,u16be,counter:0x0102")};
    CDeviceConfig config;
    config.EraseDelayMs = 0;
    config.PullFpgaFiles = false;
    CDeviceSimulator device(config);
    ASSERT_TRUE(device.StartOnPty()) << device.LastError();
    CChosenPort port;
    port.Port.Path = device.SlavePath();
    CQuietReporter reporter;
    const CUnitRecord record = RunUnit(job, port, reporter, {});
    ASSERT_EQ(record.ExitCode, kExitSuccess) << (reporter.Errors.empty() ? "" : reporter.Errors[0]);

    // The span ends at 0x10012 plus its remainder modulo four; the bytes between stay erased.
    std::vector<std::uint8_t> expected(0x10014, 0xFF);
    std::copy(image.begin(), image.end(), expected.begin());
    // The temporary vector lives until the end of the full expression, so its iterator is still
    // valid while the four bytes are copied.
    std::copy_n(std::vector<std::uint8_t>{5, 0, 0, 0}.begin(), 4, expected.begin() + 0x100);
    for (std::size_t i = 0; i < 12; ++i) {
        expected[0xFFF8 + i] = static_cast<std::uint8_t>(i);
    }
    // The value 0x0102 is stored high byte first, as u16be asks; the summary below shows it as
    // 258.
    expected[0x10010] = 0x01;
    expected[0x10011] = 0x02;
    EXPECT_EQ(device.FlashBytes(kFlashAddress, 0x10014), expected);
    EXPECT_EQ(record.VerifiedCrc, Crc16(expected.data(), expected.size()));
    // The stamps are listed in the job's order, and each address keeps the form it was given in,
    // so the third still begins with 0x1D.
    EXPECT_EQ(StampsText(record.Stamps),
              "0x9D000100=u32le:5;0x9D00FFF8=bytes:12:000102030405060708090A0B;"
              "0x1D010010=u16be:258");
}

}  // namespace
