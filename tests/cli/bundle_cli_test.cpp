// varnel-flash --bundle: the real program as a child process against the device simulator, with
// bundles made and signed by the bundle library. A refused bundle ends the run before the port is
// opened; a bootloader older than the bundle's minimum ends it after READ_BOOT_INFO, before
// anything is erased; every result names the release and its signer. (Each way a bundle can be
// damaged is tried against the library itself, in tests/bundle.)
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bundle/bundle_writer.h"
#include "sim/device_simulator.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using Lines = std::vector<std::string>;
using nlohmann::json;

constexpr std::uint32_t kImageAddress = 0x9D000000;

// The last JSON line of a run's standard output: its result.
json ResultOf(const CFlashRun& run) {
    // With exceptions turned off, a last line that is not JSON gives a discarded value, and no
    // output gives null. Neither is an object, so calling value() on them throws, which GoogleTest
    // reports as a failure of the test.
    const Lines lines = run.OutLines();
    if (lines.empty()) {
        return json();
    }
    return json::parse(lines.back(), nullptr, false);
}

bool AnyFrameOf(const CDeviceSimulator& device, std::uint8_t command) {
    for (const CReceivedFrame& frame : device.ReceivedFrames()) {
        // The first payload byte is the command, so a frame with an empty payload matches none and
        // is skipped before the index is used.
        if (!frame.Payload.empty() && frame.Payload[0] == command) {
            return true;
        }
    }
    return false;
}

class BundleCli : public ::testing::Test {
  public:
    BundleCli() {
        Config.EraseDelayMs = 0;
        // The simulated bootloader is 2.3, and the minimum versions in the tests are chosen around
        // it: 2.3 is just enough and 2.10 is too new.
        Config.VersionMajor = 2;
        Config.VersionMinor = 3;
        Config.AlgoFile = CCliFiles::AlgoBytes();
        Config.DataFile = CCliFiles::DataBytes();
        std::string reason;
        Release = GenerateSigningKey("release key", reason).value();
        Stranger = GenerateSigningKey("someone else", reason).value();
        // Only the release key's public half is written to a file for --trust. The stranger's
        // never is, so a bundle it signs is sound but unknown.
        Files.Write("release.pub", FormatPublicKey(Release.Public));
    }

    // A bundle of the test's files: the HEX file, with fpga the VME files too.
    std::string MakeBundle(const std::string& name, bool fpga,
                           std::optional<CBootloaderVersion> bootloaderMin = std::nullopt,
                           const CSigningKey* signer = nullptr) const {
        // Creates the archive first and signs the finished file after that; without a signer it
        // stays unsigned. Errors go through ADD_FAILURE because ASSERT macros need a void
        // function, so the path is returned even then and the test goes on.
        CBundleContents contents;
        contents.HexPath = Files.GoodHex();
        if (fpga) {
            contents.AlgoPath = Files.Algo();
            contents.DataPath = Files.Data();
        }
        contents.Product = "MAVO X200";
        contents.Version = "2.4.1";
        contents.BootloaderMin = bootloaderMin;
        const std::string path = Files.PathOf(name);
        if (const std::optional<std::string> failed = CreateBundle(contents, path)) {
            ADD_FAILURE() << *failed;
        }
        if (signer != nullptr) {
            if (const std::optional<std::string> failed = SignBundle(path, *signer)) {
                ADD_FAILURE() << *failed;
            }
        }
        return path;
    }

    // Builds the simulator from Config, so a test that wants other settings must change them
    // before this call. A failed ASSERT leaves only this function, not the test that called it.
    void StartDevice() {
        Device = std::make_unique<CDeviceSimulator>(Config);
        ASSERT_TRUE(Device->StartOnPty()) << Device->LastError();
    }

    CCliFiles Files;
    CDeviceConfig Config;
    CSigningKey Release;
    CSigningKey Stranger;
    std::unique_ptr<CDeviceSimulator> Device;
};

struct CRefusalCase {
    const char* Name;
    // A function and not a path, because the table is built before any fixture, and with it the
    // test's folder and keys, exists.
    std::function<std::string(const BundleCli&)> Bundle;  // its path
    bool TrustRelease;                                    // --trust release.pub
    const char* Fault;                                    // the refusal's name on standard error
};

// Joins the fixture to the case parameter, so the test can hand itself to the case's Bundle
// function.
class BundleRefusal : public BundleCli, public ::testing::WithParamInterface<CRefusalCase> {};

const CRefusalCase kRefusals[] = {
    {"UnsignedWithATrustedKey", [](const BundleCli& t) { return t.MakeBundle("u.varnel", false); },
     true, "unsigned"},
    {"SignedByAnotherKey",
     [](const BundleCli& t) {
         // The signature is made with a real key, so the only thing wrong is that --trust names
         // another one.
         return t.MakeBundle("stranger.varnel", false, std::nullopt, &t.Stranger);
     },
     true, "unknown-signer"},
    {"NoZipArchive",
     [](const BundleCli& t) {
         // Begins with the signature of a ZIP entry but has no archive behind it, so looking at
         // the first four bytes is not enough to refuse it.
         return t.Files.Write("broken.varnel", std::string("PK\x03\x04 not an archive"));
     },
     false, "cannot-read"},
    {"Missing", [](const BundleCli& t) { return t.Files.PathOf("gone.varnel"); }, false,
     "cannot-read"},
};

// GoogleTest finds this by argument type and prints the case's name where it would otherwise dump
// the struct's bytes.
void PrintTo(const CRefusalCase& c, std::ostream* os) {
    *os << c.Name;
}

TEST_P(BundleRefusal, EndsWithItsReasonBeforeThePortIsUsed) {
    const CRefusalCase& c = GetParam();
    StartDevice();
    Lines arguments{"--port", Device->SlavePath(), "--bundle", c.Bundle(*this), "--json"};
    if (c.TrustRelease) {
        // Added only for the cases about signers; the unreadable bundles must be refused without
        // any trusted key being given.
        arguments.insert(arguments.end(), {"--trust", Files.PathOf("release.pub")});
    }
    const CFlashRun run = RunFlash(arguments);
    EXPECT_EQ(run.ExitCode, 2) << run.Err;
    EXPECT_NE(run.Err.find(std::string("refused (") + c.Fault + ")"), std::string::npos) << run.Err;
    const json result = ResultOf(run);
    EXPECT_EQ(result.value("event", ""), "result") << run.Out;
    EXPECT_EQ(result.value("exit_code", -1), 2);
    // The device is running and reachable at the given port, so an empty list means the program
    // sent it no frame.
    EXPECT_TRUE(Device->ReceivedFrames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, BundleRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<CRefusalCase>& info) {
                             // The names become part of the test names, so they must be unique and
                             // made of letters, digits or underscores.
                             return std::string(info.param.Name);
                         });

TEST_F(BundleCli, ASignedBundleIsFlashedWholeAndTheResultNamesItsReleaseAndSigner) {
    StartDevice();
    // The minimum equals the device's own 2.3, which shows that the bound is inclusive.
    const std::string bundle = MakeBundle("x200.varnel", true, CBootloaderVersion{2, 3}, &Release);
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--bundle", bundle, "--trust",
                                    Files.PathOf("release.pub"), "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    EXPECT_EQ(Device->FlashBytes(kImageAddress, CCliFiles::kImageSize), CCliFiles::ImageBytes());
    // The FPGA part is waited for separately, up to 5 seconds, before the received files are
    // compared.
    ASSERT_TRUE(Device->WaitForFpgaEnd(std::chrono::seconds(5)));
    EXPECT_EQ(Device->FpgaStatus().AlgoReceived, CCliFiles::AlgoBytes());
    EXPECT_EQ(Device->FpgaStatus().DataReceived, CCliFiles::DataBytes());

    // With --json the first line tells about the bundle and the last one is the result, so each is
    // parsed by itself.
    const json told = json::parse(run.OutLines().front(), nullptr, false);
    EXPECT_EQ(told.value("event", ""), "bundle");
    EXPECT_EQ(told.value("version", ""), "2.4.1");
    EXPECT_TRUE(told.value("trusted", false));
    const json result = ResultOf(run);
    EXPECT_EQ(result.value("bundle", ""), bundle);
    EXPECT_EQ(result.value("product", ""), "MAVO X200");
    EXPECT_EQ(result.value("version", ""), "2.4.1");
    // The signer is named by its key id, with the comment from GenerateSigningKey in brackets.
    EXPECT_EQ(result.value("signer", ""), "key " + Release.Public.KeyId() + " (release key)");
}

TEST_F(BundleCli, ABootloaderOlderThanTheMinimumStopsBeforeTheErase) {
    StartDevice();
    // 2.10 is newer than 2.3 only when the parts are compared as numbers, 10 against 3; read as
    // text or as a decimal fraction it would be older and the run would go through.
    const std::string bundle = MakeBundle("new.varnel", false, CBootloaderVersion{2, 10});
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--bundle", bundle});
    // Exit code 1 and not the 2 of a refused bundle, because the version is known only after the
    // device has answered.
    EXPECT_EQ(run.ExitCode, 1) << run.Err;
    ASSERT_FALSE(run.OutLines().empty());
    EXPECT_EQ(run.OutLines().front(), "Bundle " + bundle + ": MAVO X200 version 2.4.1, unsigned");
    EXPECT_EQ(run.OutLines().back(),
              "Bootloader firmware version 2.3 is too old for this firmware, which needs 2.10 or "
              "later. Operation failed");
    // The handshake must have been received: without it, the two missing commands below would also
    // fit a run that never reached the device.
    EXPECT_TRUE(AnyFrameOf(*Device, 0x01));
    EXPECT_FALSE(AnyFrameOf(*Device, 0x02));  // no ERASE_FLASH
    EXPECT_FALSE(AnyFrameOf(*Device, 0x03));
    EXPECT_NE(Device->FlashBytes(kImageAddress, CCliFiles::kImageSize), CCliFiles::ImageBytes());

    // The same run again for its JSON form. The variable hides the json type for the rest of this
    // test.
    const CFlashRun json = RunFlash({"--port", Device->SlavePath(), "--bundle", bundle, "--json"});
    EXPECT_EQ(ResultOf(json).value("failure", ""), "bootloader-too-old") << json.Out;
}

// Takes one signed file through two devices in a single run, then through --simulate, which is
// given no port.
TEST_F(BundleCli, OneBundleServesEveryPortOfARunAndTheSimulatedDevice) {
    StartDevice();
    CDeviceSimulator second(Config);
    ASSERT_TRUE(second.StartOnPty()) << second.LastError();
    const std::string bundle = MakeBundle("x200.varnel", false, std::nullopt, &Release);
    const CFlashRun run = RunFlash({"--port", Device->SlavePath(), "--port", second.SlavePath(),
                                    "--bundle", bundle, "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out;
    for (const CDeviceSimulator* device : {Device.get(), &second}) {
        EXPECT_EQ(device->FlashBytes(kImageAddress, CCliFiles::kImageSize),
                  CCliFiles::ImageBytes());
    }
    const json result = ResultOf(run);
    // With several ports the result holds one entry for each in "ports". The size is asserted
    // first, because the loop below would pass on an empty list.
    ASSERT_EQ(result["ports"].size(), 2u) << run.Out;
    for (const json& port : result["ports"]) {
        EXPECT_EQ(port.value("version", ""), "2.4.1");
        // No --trust was given in this run, and the signer is still expected by key id and
        // comment.
        EXPECT_EQ(port.value("signer", ""), "key " + Release.Public.KeyId() + " (release key)");
    }

    const CFlashRun simulated = RunFlash({"--simulate", "--bundle", bundle});
    EXPECT_EQ(simulated.ExitCode, 0) << simulated.Err;
    ASSERT_FALSE(simulated.OutLines().empty());
    EXPECT_EQ(simulated.OutLines().back(), "MCU verification successfull");
}

}  // namespace
