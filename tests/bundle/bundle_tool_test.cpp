// varnel-bundle as a user runs it: keygen, create, sign, verify and show, each a child process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "base/exit_codes.h"
#include "tests/bundle/bundle_fixture.h"

namespace {

// A Status of -1 stands for a run that did not exit normally, which no expected exit code matches.
struct CRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

class BundleTool : public ::testing::Test {
  protected:
    // Runs varnel-bundle with the arguments (words without spaces or quotes) in the files' folder.
    CRun Run(const std::string& arguments) {
        // The shell changes folder first, so relative names in the arguments and both output files
        // land among the test's files. Each run overwrites out.txt and err.txt, which is why their
        // text is copied into the result.
        const std::string command = "cd " + Files.Root() + " && " + VARNEL_BUNDLE_PATH + " " +
                                    arguments + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        CRun run;
        // std::system gives a wait status and not the exit code itself; on Linux, exit code 2
        // arrives as 512.
        run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.Out = ReadTextFile(Files.PathOf("out.txt"));
        run.Err = ReadTextFile(Files.PathOf("err.txt"));
        return run;
    }

    CTempDir Files;
};

TEST_F(BundleTool, CreateSignVerifyRoundTrip) {
    const CBundleParts parts;
    // The tool gets the members as plain files; the manifest of the parts serves only to compare
    // with what the tool works out.
    for (const auto& [name, data] : parts.Members) {
        Files.Write(name, data);
    }
    ASSERT_EQ(Run("keygen release").Status, kExitSuccess);
    ASSERT_EQ(Run("keygen other").Status, kExitSuccess);
    struct stat info {};
    ASSERT_EQ(stat(Files.PathOf("release.key").c_str(), &info), 0);
    // The private key may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A second keygen under the same name must refuse, as overwriting would lose the first private
    // key.
    const CRun again = Run("keygen release");
    EXPECT_EQ(again.Status, kExitUsage);
    EXPECT_NE(again.Err.find("release.key exists"), std::string::npos) << again.Err;

    const CRun create =
        Run("create --hex firmware.hex --algo algo.vme --data data.vme --version 2.4.1 "
            "--product X200 --bootloader-min 1.2 -o fw.varnel");
    ASSERT_EQ(create.Status, kExitSuccess) << create.Err;
    EXPECT_EQ(Run("create --hex firmware.hex --version 2 -o fw.varnel").Status, kExitUsage)
        << "an existing bundle must stay as it is";

    // Has to run before the signing below, which changes fw.varnel in place: the same command line
    // then goes from refused to accepted.
    const CRun unsignedRun = Run("verify --trust release.pub fw.varnel");
    EXPECT_EQ(unsignedRun.Status, kExitUsage);
    EXPECT_NE(unsignedRun.Err.find("not signed"), std::string::npos) << unsignedRun.Err;

    ASSERT_EQ(Run("sign --key release.key fw.varnel").Status, kExitSuccess);
    const CRun verified = Run("verify --json --trust release.pub fw.varnel");
    ASSERT_EQ(verified.Status, kExitSuccess) << verified.Err;
    const nlohmann::json result = nlohmann::json::parse(verified.Out);
    EXPECT_EQ(result["event"], "result");
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["product"], "X200");
    EXPECT_EQ(result["version"], "2.4.1");
    EXPECT_EQ(result["bootloader_min"], "1.2");
    EXPECT_EQ(result["signer"]["comment"], "release");
    EXPECT_EQ(result["signer"]["trusted"], true);

    const CRun stranger = Run("verify --json --trust other.pub fw.varnel");
    EXPECT_EQ(stranger.Status, kExitUsage);
    // The result follows the first line of output. Without a line break, find gives npos, adding 1
    // wraps to 0, and the whole output is parsed.
    const nlohmann::json refusal =
        nlohmann::json::parse(stranger.Out.substr(stranger.Out.find('\n') + 1));
    EXPECT_EQ(refusal["ok"], false);
    EXPECT_EQ(refusal["exit_code"], kExitUsage);
    EXPECT_EQ(refusal["fault"], "unknown-signer");

    // What show tells: the manifest as signed, the files as created.
    const CRun show = Run("show --json fw.varnel");
    ASSERT_EQ(show.Status, kExitSuccess) << show.Err;
    const nlohmann::json shown = nlohmann::json::parse(show.Out);
    // The expected CRC was computed from the flash bytes and the tool's from the HEX file, so the
    // two check each other.
    EXPECT_EQ(shown["manifest"]["hex"]["image_crc"], parts.Manifest["hex"]["image_crc"]);
    EXPECT_EQ(shown["manifest"]["data"]["sha256"], parts.Manifest["data"]["sha256"]);
    // The bundle is signed, but show was given no key to trust.
    EXPECT_EQ(shown["signer"]["trusted"], false);
}

TEST_F(BundleTool, CreateChecksTheFilesAsAFlashDoes) {
    CBundleParts parts;
    std::string hex = parts.MemberData("firmware.hex");
    // The search from 1 skips the colon of the first record. In a record the colon, 2 length, 4
    // address and 2 type digits fill offsets 0 to 8, so 10 is the second digit of the first data
    // byte.
    char& digit = hex[hex.find(':', 1) + 10];  // a data digit of line 2: its checksum fails
    // The new character is still a hex digit, so the checksum is the only thing wrong with the
    // line.
    digit = digit == '0' ? '1' : '0';
    Files.Write("bad.hex", hex);
    Files.Write("good.hex", parts.MemberData("firmware.hex"));
    Files.Write("empty.vme", "");
    Files.Write("algo.vme", "a");
    const struct {
        const char* Arguments;
        const char* ErrHas;
    } cases[] = {
        {"create --hex bad.hex --version 1 -o b.varnel",
         "MCU file bad.hex: line 2: record checksum"},
        {"create --hex none.hex --version 1 -o b.varnel", "MCU file none.hex: No such file"},
        {"create --hex good.hex --algo algo.vme --data empty.vme --version 1 -o b.varnel",
         "FPGA data file empty.vme: file is empty"},
        {"create --hex good.hex --algo algo.vme --version 1 -o b.varnel", "--algo requires --data"},
        {"create --hex good.hex --version 1 --bootloader-min 1.x -o b.varnel",
         "--bootloader-min 1.x"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Arguments);
        const CRun run = Run(test.Arguments);
        EXPECT_EQ(run.Status, kExitUsage);
        EXPECT_NE(run.Err.find(test.ErrHas), std::string::npos) << run.Err;
        // A refused create must leave no file. One left here would also get the next row refused
        // for an existing bundle instead of its own fault.
        EXPECT_FALSE(std::filesystem::exists(Files.PathOf("b.varnel")));
    }
}

}  // namespace
