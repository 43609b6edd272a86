// The command line's parsing: what each accepted form sets, and which forms are usage errors.
#include "cli/flash_options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "cli/help_text.h"

namespace {

// Parses with standard output and error captured in memory files.
struct CParsed {
    // Empty when parsing leaves the caller to go on with the run, otherwise the exit code to end
    // with: the tests here see 0 for help and 2 for a usage error. ASSERT_FALSE(p.Code) asks
    // whether a value is present, so even an exit code of 0 fails it.
    std::optional<int> Code;
    CFlashOptions Options;
    std::string Out;
    std::string Err;
};

// The list is taken by value so that the program name can be put in front of it as argv[0]; a case
// therefore holds only what a user would type after the command.
CParsed Parse(std::vector<const char*> arguments) {
    arguments.insert(arguments.begin(), "varnel-flash");
    CParsed parsed;
    char* outBuffer = nullptr;
    std::size_t outSize = 0;
    char* errBuffer = nullptr;
    std::size_t errSize = 0;
    // open_memstream allocates the buffer and grows it as text is written. Pointer and size can be
    // relied on only after a flush or close, which is why both streams are closed before the
    // buffers are read.
    std::FILE* out = open_memstream(&outBuffer, &outSize);
    std::FILE* err = open_memstream(&errBuffer, &errSize);
    parsed.Code = ParseFlashOptions(static_cast<int>(arguments.size()), arguments.data(),
                                    parsed.Options, out, err);
    std::fclose(out);
    std::fclose(err);
    // Copying by length keeps exactly what was written. Once the strings own their copies the
    // buffers can be freed, which is the caller's duty with open_memstream.
    parsed.Out.assign(outBuffer, outSize);
    parsed.Err.assign(errBuffer, errSize);
    std::free(outBuffer);
    std::free(errBuffer);
    return parsed;
}

// Both FPGA files are given together, since either one alone is a usage error.
TEST(FlashOptions, PortRunTakesEveryOption) {
    const CParsed p =
        Parse({"--port", "/dev/ttyUSB3", "--hex", "fw.hex", "--algo", "a.vme", "--data", "d.vme",
               "--baud", "115200", "--trace", "t.txt", "--fpga-timeout", "2.5"});
    ASSERT_FALSE(p.Code) << p.Err;
    EXPECT_EQ(p.Options.Mode, EFlashMode::FlashPort);
    EXPECT_EQ(p.Options.PortPath, "/dev/ttyUSB3");
    EXPECT_EQ(p.Options.HexPath, "fw.hex");
    EXPECT_EQ(p.Options.AlgoPath, "a.vme");
    EXPECT_EQ(p.Options.DataPath, "d.vme");
    EXPECT_TRUE(p.Options.FpgaFilesGiven());
    EXPECT_EQ(p.Options.BaudRate, 115200u);
    // The index is the rate's place in the table, counted from 0: 9600, 19200, 38400, 57600,
    // 115200 gives 4.
    EXPECT_EQ(p.Options.BaudIndex, 4);
    EXPECT_EQ(p.Options.TracePath, "t.txt");
    // The option is in seconds and may have a fraction, so 2.5 must not be cut to 2.
    EXPECT_EQ(p.Options.FpgaTimeout, std::chrono::milliseconds(2500));
}

TEST(FlashOptions, DefaultsOfAPortRun) {
    const CParsed p = Parse({"--port", "/dev/ttyS0", "--hex", "fw.hex"});
    ASSERT_FALSE(p.Code) << p.Err;
    EXPECT_EQ(p.Options.BaudRate, 460800u);
    // The default rate is the last one in the table. Rate and index are separate fields, so a
    // change of the default has to move both.
    EXPECT_EQ(p.Options.BaudIndex, 6);
    EXPECT_FALSE(p.Options.FpgaFilesGiven());
    EXPECT_FALSE(p.Options.TracePath);
    EXPECT_EQ(p.Options.FpgaTimeout, std::chrono::seconds(30));
    EXPECT_EQ(p.Options.PackRecords, 0u);  // the file's records as they stand
}

// --pack-records alone asks for 248 data bytes a record; =N from 4 to 255; in every mode that
// flashes.
TEST(FlashOptions, PackRecordsTakesItsSize) {
    struct Case {
        std::vector<const char*> Arguments;
        unsigned PackRecords;
    };
    // The bare form and the form with a number end up in the same field. The cases take both ends
    // of the range, a repeated --port, --watch and --simulate.
    for (const Case& c :
         {Case{{"--port", "p", "--hex", "h", "--pack-records"}, 248},
          Case{{"--port", "p", "--hex", "h", "--pack-records=4"}, 4},
          Case{{"--port", "p", "--hex", "h", "--pack-records=255"}, 255},
          Case{{"--port", "p", "--port", "q", "--hex", "h", "--pack-records=100"}, 100},
          Case{{"--port", "p", "--hex", "h", "--watch", "--pack-records"}, 248},
          Case{{"--simulate", "--pack-records=64"}, 64}}) {
        const CParsed p = Parse(c.Arguments);
        // A failed ASSERT leaves the whole test, so the cases after it are not tried.
        ASSERT_FALSE(p.Code) << p.Err;
        // The --pack-records argument stands last in every case, so back() names the failing form
        // in the message.
        EXPECT_EQ(p.Options.PackRecords, c.PackRecords) << c.Arguments.back();
    }
}

struct CBaudCase {
    // Kept as text because it goes onto the command line as it stands.
    const char* Rate;
    int Index;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CBaudCase& c, std::ostream* os) {
    *os << c.Rate;
}

class FlashOptionsBaud : public ::testing::TestWithParam<CBaudCase> {};

TEST_P(FlashOptionsBaud, EachTableRateSelectsItsIndex) {
    const CParsed p = Parse({"--port", "/dev/ttyS0", "--hex", "fw.hex", "--baud", GetParam().Rate});
    ASSERT_FALSE(p.Code) << p.Err;
    EXPECT_EQ(p.Options.BaudIndex, GetParam().Index);
}

// The indexes rise with the rates and have no gap. A rate inserted in the middle of the table
// would shift those after it, and their cases here would fail.
INSTANTIATE_TEST_SUITE_P(Rates, FlashOptionsBaud,
                         ::testing::Values(CBaudCase{"9600", 0}, CBaudCase{"19200", 1},
                                           CBaudCase{"38400", 2}, CBaudCase{"57600", 3},
                                           CBaudCase{"115200", 4}, CBaudCase{"230400", 5},
                                           CBaudCase{"460800", 6}));

// Both limits belong to the range: 0.1 seconds becomes 100 ms and 86400 seconds becomes 24 hours.
// The usage cases hold the other side, where 0.05 and 1e10 are refused.
TEST(FlashOptions, TimeoutRangeEndsAreTaken) {
    const CParsed shortest =
        Parse({"--port", "p", "--hex", "h", "--algo", "a", "--data", "d", "--fpga-timeout", "0.1"});
    ASSERT_FALSE(shortest.Code) << shortest.Err;
    EXPECT_EQ(shortest.Options.FpgaTimeout, std::chrono::milliseconds(100));
    const CParsed day = Parse(
        {"--port", "p", "--hex", "h", "--algo", "a", "--data", "d", "--fpga-timeout", "86400"});
    ASSERT_FALSE(day.Code) << day.Err;
    EXPECT_EQ(day.Options.FpgaTimeout, std::chrono::hours(24));
}

TEST(FlashOptions, OtherModes) {
    const CParsed list = Parse({"--list-ports"});
    ASSERT_FALSE(list.Code) << list.Err;
    EXPECT_EQ(list.Options.Mode, EFlashMode::ListPorts);

    const CParsed simulate = Parse({"--simulate"});
    ASSERT_FALSE(simulate.Code) << simulate.Err;
    EXPECT_EQ(simulate.Options.Mode, EFlashMode::Simulate);
    // A simulation needs no files, so a missing --hex leaves the path unset here, whereas with
    // --port it is a usage error.
    EXPECT_FALSE(simulate.Options.HexPath);

    const CParsed simulateFiles =
        Parse({"--simulate", "--hex", "x.hex", "--algo", "a", "--data", "d"});
    ASSERT_FALSE(simulateFiles.Code) << simulateFiles.Err;
    EXPECT_EQ(simulateFiles.Options.HexPath, "x.hex");
    EXPECT_TRUE(simulateFiles.Options.FpgaFilesGiven());
}

TEST(FlashOptions, HelpEndsWithSuccess) {
    const CParsed p = Parse({"--help"});
    // An empty optional never equals 0, so this also shows that parsing asked for the program to
    // end.
    EXPECT_EQ(p.Code, 0);
    EXPECT_NE(p.Out.find("--fpga-timeout"), std::string::npos);
}

TEST(FlashOptions, HelpIsGroupedAndWrappedWithoutTheParsersLists) {
    const CParsed p = Parse({"--help"});  // not a terminal: 80 columns, as the manual page has it
    std::size_t lastGroup = 0;
    for (const std::string& group : kHelpGroups) {
        // The newlines and the colon make the match a whole line, so a group's name inside a
        // sentence is not taken for its heading.
        const std::size_t at = p.Out.find("\n" + group + ":\n");
        ASSERT_NE(at, std::string::npos) << group;
        // Each heading must come later in the text than the one before it, which ties the printed
        // order to the order of kHelpGroups.
        EXPECT_GT(at, lastGroup) << group;
        lastGroup = at;
    }
    // Steps from newline to newline. The difference between end and start is the line's length
    // without its newline, so 80 characters pass and 81 fail.
    std::size_t start = 0;
    for (std::size_t end = p.Out.find('\n'); end != std::string::npos;
         start = end + 1, end = p.Out.find('\n', start)) {
        EXPECT_LE(end - start, 80u) << p.Out.substr(start, end - start);
    }
    for (const char* noise : {"Excludes:", "Needs:", "SECONDS:", "INT in ["}) {
        EXPECT_EQ(p.Out.find(noise), std::string::npos) << noise;
    }
    // If the heading is absent, station is npos and a search from there finds nothing, so the next
    // check fails instead of finding the option elsewhere.
    const std::size_t station = p.Out.find("\nStation:\n");
    EXPECT_NE(p.Out.find("  --watch", station), std::string::npos);
}

// The Windows build's --help speaks of what a Windows user has: COM names, Device Manager,
// Ctrl-C or Ctrl-Break; nothing of Linux's paths, signals or pseudo-terminals.
TEST(HelpText, TheWindowsWordingNamesNothingOfLinux) {
    // The platform is an argument, so the Windows wording can be checked without a Windows build.
    const CPlatformHelp& windows = PlatformHelp(EHelpPlatform::Windows);
    const std::string texts[] = {windows.Description, windows.ExitStatus, windows.ListPorts,
                                 windows.Simulate,    windows.Doctor,     windows.SetLatency,
                                 windows.Trace,       windows.Watch};
    for (const std::string& text : texts) {
        // These are plain, case-sensitive substring searches: "signal" also bars "signals", and
        // "/dev/" bars any path beneath it.
        for (const char* linuxWord : {"/dev/", "SIGTERM", "signal", "pseudo-terminal", "by-id",
                                      "ModemManager", "brltty", "'/'"}) {
            EXPECT_EQ(text.find(linuxWord), std::string::npos) << linuxWord << " in: " << text;
        }
    }
    EXPECT_NE(std::string(windows.Description).find("COM3"), std::string::npos);
    EXPECT_NE(std::string(windows.ExitStatus).find("Ctrl-Break"), std::string::npos);
    EXPECT_NE(std::string(windows.Trace).find("COM5-trace.log"), std::string::npos);
}

TEST(HelpText, WrapsAtSpacesWithItsIndents) {
    // The width includes the indent. "one two" takes 7 of the 9 columns and " three" would make
    // 13, so a new line starts; "  three four" would be 12, so "four" gets its own line.
    EXPECT_EQ(WrapText("one two three four", 9, 2), "one two\n  three\n  four\n");
    // An empty line between paragraphs is kept, and the result ends with a newline even though the
    // input does not.
    EXPECT_EQ(WrapText("first\n\nsecond", 80), "first\n\nsecond\n");
    // The last argument indents the first line by 3, the one before it the later lines by 1. A
    // word longer than the width is never split: the path stays whole on its own line and runs
    // past column 10.
    EXPECT_EQ(WrapText("a /dev/serial/by-id/usb-long-name b", 10, 1, 3),
              "   a\n /dev/serial/by-id/usb-long-name\n b\n");
}

struct CUsageCase {
    // Also becomes the test's name, so it must be unique in the table and use only letters, digits
    // and underscores, as GoogleTest requires.
    const char* Name;
    std::vector<const char*> Arguments;
};

// Test names and failure messages show the case by its name.
void PrintTo(const CUsageCase& c, std::ostream* os) {
    *os << c.Name;
}

class FlashOptionsUsage : public ::testing::TestWithParam<CUsageCase> {};

// The checks do not say which rule refused the arguments, so a new case should be wrong in one
// respect only.
TEST_P(FlashOptionsUsage, IsAUsageError) {
    const CParsed p = Parse(GetParam().Arguments);
    EXPECT_EQ(p.Code, 2);
    EXPECT_FALSE(p.Err.empty());
}

// Several cases sit just outside a limit: 3 and 256 for a range of 4 to 255, or 0.05 for a
// shortest timeout of 0.1. "nan" and "inf" are refused although the standard number parsers accept
// them, and 1e300 seconds would not fit a 64-bit count of milliseconds. "--pack-records=" with
// nothing after the sign is an error, unlike the bare option, which means 248.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashOptionsUsage,
    ::testing::Values(
        CUsageCase{"Nothing", {}}, CUsageCase{"HexOnly", {"--hex", "fw.hex"}},
        CUsageCase{"PortWithoutHex", {"--port", "/dev/ttyS0"}},
        CUsageCase{"AlgoWithoutData", {"--port", "p", "--hex", "h", "--algo", "a"}},
        CUsageCase{"DataWithoutAlgo", {"--port", "p", "--hex", "h", "--data", "d"}},
        CUsageCase{"RateOutsideTheTable", {"--port", "p", "--hex", "h", "--baud", "4800"}},
        CUsageCase{"RateNotANumber", {"--port", "p", "--hex", "h", "--baud", "fast"}},
        CUsageCase{"ZeroTimeout", {"--port", "p", "--hex", "h", "--fpga-timeout", "0"}},
        CUsageCase{"EmptyRate", {"--port", "p", "--hex", "h", "--baud", ""}},
        CUsageCase{"TimeoutNotANumber", {"--port", "p", "--hex", "h", "--fpga-timeout", "nan"}},
        CUsageCase{"TimeoutInfinite", {"--port", "p", "--hex", "h", "--fpga-timeout", "inf"}},
        CUsageCase{"TimeoutBelowATenth", {"--port", "p", "--hex", "h", "--fpga-timeout", "0.05"}},
        CUsageCase{"TimeoutOverADay", {"--port", "p", "--hex", "h", "--fpga-timeout", "1e10"}},
        CUsageCase{"TimeoutHuge", {"--port", "p", "--hex", "h", "--fpga-timeout", "1e300"}},
        CUsageCase{"PortAndSimulate", {"--port", "p", "--hex", "h", "--simulate"}},
        CUsageCase{"ListPortsAndHex", {"--list-ports", "--hex", "h"}},
        CUsageCase{"UnknownOption", {"--port", "p", "--hex", "h", "--fast"}},
        CUsageCase{"StrayArgument", {"--port", "p", "--hex", "h", "extra"}},
        // A bundle brings its own files; keys only matter to a bundle.
        CUsageCase{"BundleAndHex", {"--port", "p", "--bundle", "b.varnel", "--hex", "h"}},
        CUsageCase{"BundleAndAlgo",
                   {"--port", "p", "--bundle", "b.varnel", "--algo", "a", "--data", "d"}},
        CUsageCase{"TrustWithoutBundle", {"--port", "p", "--hex", "h", "--trust", "k.pub"}},
        CUsageCase{"UrlSetLatency", {"--port", "rfc2217://h:1", "--set-latency", "1"}},
        CUsageCase{"PackRecordsZero", {"--port", "p", "--hex", "h", "--pack-records=0"}},
        CUsageCase{"PackRecordsBelowAWord", {"--port", "p", "--hex", "h", "--pack-records=3"}},
        CUsageCase{"PackRecordsOverAByte", {"--port", "p", "--hex", "h", "--pack-records=256"}},
        CUsageCase{"PackRecordsNotANumber", {"--port", "p", "--hex", "h", "--pack-records=big"}},
        CUsageCase{"PackRecordsEmpty", {"--port", "p", "--hex", "h", "--pack-records="}},
        CUsageCase{"PackRecordsWithListPorts", {"--list-ports", "--pack-records"}}),
    [](const ::testing::TestParamInfo<CUsageCase>& info) { return std::string(info.param.Name); });

}  // namespace
