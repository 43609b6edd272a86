// varnel-flash with ports on a serial server: the real program as a child process, a real ser2net
// on 127.0.0.1 serving the device simulator's pty (RFC 2217 and raw TCP), and a local device
// beside it. A URL is flashed like a local port, in one run with local ports; --doctor connects to
// it; a URL that cannot be used ends the run with its own reason.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/device_simulator.h"
#include "sim/ser2net_server.h"
#include "tests/cli/cli_files.h"
#include "tests/cli/flash_process.h"

namespace {

using nlohmann::json;

constexpr std::uint32_t kImageAddress = 0x9D000000;

// Puts a ser2net process in front of a simulated device: the program talks to the server, the
// server to the simulator's pty. The simulator must be started first, because the server is built
// with the path of its pty.
class NetworkCli : public ::testing::Test {
  protected:
    void SetUp() override {
        Config.EraseDelayMs = 0;
        Remote = std::make_unique<CDeviceSimulator>(Config);
        ASSERT_TRUE(Remote->StartOnPty()) << Remote->LastError();
        // 460800 bit/s, no parity, eight data bits and one stop bit, in ser2net's notation.
        Server = std::make_unique<CSer2netServer>(Remote->SlavePath(), "460800n81");
        ASSERT_TRUE(Server->Start()) << Server->LastError();
    }

    // Compares the device's own flash with the image, so a run is judged by what arrived and not
    // by what the program reports.
    bool Flashed(const CDeviceSimulator& device) const {
        return device.FlashBytes(kImageAddress, CCliFiles::kImageSize) == CCliFiles::ImageBytes();
    }

    // Members are destroyed from the last to the first, so Server goes before the simulator whose
    // pty it serves.
    CCliFiles Files;
    CDeviceConfig Config;
    std::unique_ptr<CDeviceSimulator> Remote;
    std::unique_ptr<CSer2netServer> Server;
};

TEST_F(NetworkCli, AServersPortIsFlashedInOneRunWithALocalPort) {
    CDeviceSimulator local(Config);
    ASSERT_TRUE(local.StartOnPty()) << local.LastError();
    const CFlashRun run = RunFlash({"--port", Server->Rfc2217Url(), "--port", local.SlavePath(),
                                    "--hex", Files.GoodHex(), "--json"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out << Server->Output();
    EXPECT_TRUE(Flashed(*Remote));
    EXPECT_TRUE(Flashed(local));
    const json result = json::parse(run.OutLines().back(), nullptr, false);
    // Both ports have to be in the result before they are indexed; they come in the order of the
    // --port arguments, so the URL is at 0.
    ASSERT_EQ(result["ports"].size(), 2u) << run.Out;
    EXPECT_EQ(result["ports"][0].value("port", ""), Server->Rfc2217Url());
    EXPECT_EQ(result["ports"][0].value("failure", ""), "none");
}

// Raw TCP carries bytes alone and cannot set the line's rate, unlike RFC 2217, so the rate given
// to the server in SetUp is the one in force.
TEST_F(NetworkCli, RawTcpFlashesAtTheServersOwnRate) {
    const CFlashRun run = RunFlash({"--port", Server->SocketUrl(), "--hex", Files.GoodHex()});
    ASSERT_EQ(run.ExitCode, 0) << run.Err << run.Out << Server->Output();
    EXPECT_EQ(run.OutLines().back(), "MCU verification successfull");
    EXPECT_TRUE(Flashed(*Remote));
}

TEST_F(NetworkCli, DoctorSaysWhatItReachedAndWhatItCouldNot) {
    const CFlashRun reached = RunFlash({"--doctor", "--port", Server->Rfc2217Url()});
    EXPECT_EQ(reached.ExitCode, 0) << reached.Out;
    ASSERT_FALSE(reached.OutLines().empty());
    const std::string line = reached.OutLines().front();
    EXPECT_EQ(line.rfind(Server->Rfc2217Url() + ": opened " + Server->Rfc2217Url() +
                             " at 460800 bit/s 8N1 without flow control: RFC 2217",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("round trip"), std::string::npos) << line;
    EXPECT_EQ(reached.OutLines().back(), "nothing found that stands in the way of an update");

    // A loopback port nobody listens on, so that the connection fails and the doctor has a problem
    // to report with exit code 1.
    const std::string nobody = "socket://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    const CFlashRun missed = RunFlash({"--doctor", "--port", nobody});
    EXPECT_EQ(missed.ExitCode, 1) << missed.Out;
    EXPECT_NE(missed.Out.find("problem: " + nobody + ": Unable to open COM port ("),
              std::string::npos)
        << missed.Out;
    EXPECT_NE(missed.Out.find("fix: check that the serial server runs"), std::string::npos);
}

struct CUrlRefusal {
    const char* Name;
    std::vector<std::string> Arguments;  // "{hex}" the good HEX file, "{free}" a port nobody has
    int ExitCode;
    const char* Said;  // on standard error
};

void PrintTo(const CUrlRefusal& c, std::ostream* os) {
    *os << c.Name;
}

class NetworkCliRefusal : public ::testing::TestWithParam<CUrlRefusal> {};

// Exit code 3 is for a port that could not be opened, 2 for arguments refused before that: only
// the first case gets as far as connecting.
const CUrlRefusal kUrlRefusals[] = {
    {"NothingListens",
     {"--port", "rfc2217://127.0.0.1:{free}", "--hex", "{hex}"},
     3,
     "Unable to open COM port"},
    {"NoPortNumber",
     {"--port", "rfc2217://127.0.0.1", "--hex", "{hex}"},
     2,
     "rfc2217://127.0.0.1: "},
    {"UnknownScheme",
     {"--port", "telnet://127.0.0.1:4000", "--hex", "{hex}"},
     2,
     "telnet://127.0.0.1:4000: not a network port"},
    {"Watched",
     {"--port", "socket://127.0.0.1:4000", "--hex", "{hex}", "--watch"},
     2,
     "--watch: watches this machine's ports"},
};

TEST_P(NetworkCliRefusal, EndsWithItsOwnReason) {
    CCliFiles files;
    std::vector<std::string> arguments;
    // Looked up when the test runs, not when the table is built, so less time passes in which
    // another process could take the port.
    const std::string free = std::to_string(FreeLoopbackPort());
    // Copies each argument, since the parameter is const. {hex} must be the whole argument, while
    // {free} is replaced wherever it stands: with free port 40123, a URL ending in ":{free}" ends
    // in ":40123".
    for (std::string argument : GetParam().Arguments) {
        if (argument == "{hex}") {
            argument = files.GoodHex();
        }
        if (const std::size_t at = argument.find("{free}"); at != std::string::npos) {
            argument.replace(at, 6, free);
        }
        arguments.push_back(argument);
    }
    const CFlashRun run = RunFlash(arguments);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Err;
    EXPECT_NE(run.Err.find(GetParam().Said), std::string::npos) << run.Err;
}

INSTANTIATE_TEST_SUITE_P(Cases, NetworkCliRefusal, ::testing::ValuesIn(kUrlRefusals),
                         [](const ::testing::TestParamInfo<CUrlRefusal>& info) {
                             return std::string(info.param.Name);
                         });

}  // namespace
