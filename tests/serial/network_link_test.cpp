// The serial link on ports of a serial server: a real ser2net on 127.0.0.1 serves the test's
// pty in both modes, and a small server of the test's own plays what ser2net never does (a
// server that refuses the rate, one that never confirms an option, one that is no telnet server).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "serial/serial_link.h"
#include "serial/telnet_codec.h"
#include "sim/ser2net_server.h"
#include "tests/ports/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// CSerialLink is opened on URLs and judged by three things: what arrives at the other end, what
// the open returns, and what the trace says. With ser2net the bytes go from the link over TCP to
// the server, into the pty's slave and out at its master, where the test plays the device. The
// data tests run once through RFC 2217 and once through raw TCP. CFakeComPortServer answers from a
// thread in the test's own process, for replies that ser2net would not give. A trace capture has
// to exist before the action whose lines it should hold.
constexpr const char* kUnableToOpen = "Unable to open COM port";
// Expected where the server was reached but the line's settings could not be agreed; when no
// usable connection comes about, the other message is expected.
constexpr const char* kErrorSetting = "Error setting the COM port!";

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Every byte value, with runs of 0xFF (telnet's IAC) and a CR NUL, CR LF (what a telnet peer
// outside binary mode would rewrite).
Bytes AwkwardBytes() {
    Bytes bytes;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    // The tail adds what telnet could take for its own: three 0xFF in a row, an odd number, and
    // 0xFF 0xFA and 0xFF 0xF0, which begin and end a subnegotiation. In all there are 256 + 11 =
    // 267 bytes, more than one read of 245 can bring.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0x0D, 0x00, 0x0D, 0x0A, 0xFF, 0xFA, 0xFF, 0xF0});
    return bytes;
}

// The result is shorter than count when time runs out, and can be longer when the last read brings
// extra bytes. Callers compare the whole result, so either shows up.
Bytes ReadThroughLink(CSerialLink& link, std::size_t count, std::chrono::milliseconds timeout) {
    Bytes received;
    std::uint8_t chunk[245];
    const auto deadline = Clock::now() + timeout;
    while (received.size() < count && Clock::now() < deadline) {
        const std::uint16_t n = link.Read(chunk, sizeof chunk);
        received.insert(received.end(), chunk, chunk + n);
    }
    return received;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A listening socket on 127.0.0.1 (or ::1) with a free port.
int ListenOnLoopback(int backlog, unsigned& port, bool ipv6 = false) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sockaddr_storage has room for both address families. It starts zeroed, and the port left at
    // 0 asks the kernel to choose a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        length = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *address;
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    // The order matters: bind settles the port, listen opens it to clients, and getsockname then
    // overwrites the 0 in storage with the number chosen.
    if (fd < 0 || bind(fd, address, length) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, address, &length) != 0) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with -1.
        ADD_FAILURE() << "no loopback listener";
        return -1;
    }
    port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    return fd;
}

// How the test's own server behaves towards a client.
struct CFakeServerPlay {
    // The tests fill this struct by position, as in {true, std::nullopt, true, false}. Two of its
    // flags could change places without the compiler noticing, so the order of the members must
    // stay.
    bool SpeaksTelnet = true;                // agrees to binary and the COM port option
    std::optional<std::uint32_t> RateGiven;  // the rate it answers with, else the one asked
    // When false, only the flow control request goes unanswered; the other settings are still
    // confirmed.
    bool AnswersFlowControl = true;
    bool Ipv6 = false;  // listens on ::1 rather than 127.0.0.1
};

// One client at a time on 127.0.0.1; it stops with the object.
class CFakeComPortServer {
  public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns: the kernel queues it until Serve accepts it.
    explicit CFakeComPortServer(CFakeServerPlay play) : Play(play) {
        Listener = ListenOnLoopback(4, Port, Play.Ipv6);
        Thread = std::thread([this] { Serve(); });
    }
    // The thread is joined before the listener is closed; otherwise it could poll a descriptor
    // that is closed or already belongs to something else.
    ~CFakeComPortServer() {
        Stopping = true;
        Thread.join();
        close(Listener);
    }
    std::string Url() const {
        return std::string("rfc2217://") + (Play.Ipv6 ? "[::1]" : "127.0.0.1") + ":" +
               std::to_string(Port);
    }
    unsigned PortNumber() const { return Port; }

  private:
    // One poll watches either the client or, when there is none, the listener. A second client
    // therefore waits in the listen queue until the first has gone.
    void Serve() {
        int client = -1;
        // One decoder serves successive reads, because TCP may split a telnet sequence between two
        // of them.
        CTelnetDecoder decoder;
        while (!Stopping) {
            pollfd watched{client >= 0 ? client : Listener, POLLIN, 0};
            // The 20 ms limit is what lets the loop notice Stopping while no client says anything.
            if (poll(&watched, 1, 20) <= 0) {
                continue;
            }
            if (client < 0) {
                client = accept4(Listener, nullptr, nullptr, SOCK_CLOEXEC);
                // The server makes its offers unasked, right after accepting: the COM port option,
                // and binary mode in both directions. A server that speaks no telnet stays silent
                // here and later, so the client has to run into its own time limit.
                if (client >= 0 && Play.SpeaksTelnet) {
                    Send(client, {kTelnetIac, kTelnetDo, kTelnetComPort, kTelnetIac, kTelnetDo,
                                  kTelnetBinary, kTelnetIac, kTelnetWill, kTelnetBinary});
                }
                continue;
            }
            std::uint8_t bytes[512];
            const ssize_t n = read(client, bytes, sizeof bytes);
            // The end of the connection and an error are treated alike. Closing this end promptly
            // matters to the test that counts the process's open descriptors.
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            Bytes data;
            std::vector<CTelnetCommand> commands;
            // Plain data is decoded and dropped; the tests with this server look only at how the
            // link opens.
            decoder.Decode(bytes, static_cast<std::size_t>(n), data, commands);
            for (const CTelnetCommand& command : commands) {
                if (Play.SpeaksTelnet) {
                    Answer(client, command);
                }
            }
        }
        if (client >= 0) {
            close(client);
        }
    }

    void Answer(int client, const CTelnetCommand& command) {
        // Anything but a COM port subnegotiation gets no reply. For the options themselves, the
        // offers sent on accepting are the server's whole say.
        if (command.Verb != kTelnetSb || command.Option != kTelnetComPort ||
            command.Parameters.empty()) {
            return;
        }
        Bytes answer = command.Parameters;
        // A COM port reply repeats the request with its code raised by 100, so 1 is answered with
        // 101 and 5 with 105. Echoing the other parameters confirms the value as asked.
        answer[0] = static_cast<std::uint8_t>(answer[0] + 100);
        // A rate request is the code and four bytes of rate, hence the size of 5; the check keeps
        // the loop inside the answer.
        if (command.Parameters[0] == 1 && Play.RateGiven && answer.size() == 5) {
            for (int i = 0; i < 4; ++i) {
                // The rate goes out with its highest byte first: 115200 is 0x0001C200 and becomes
                // 00 01 C2 00.
                answer[1 + i] = static_cast<std::uint8_t>(*Play.RateGiven >> (24 - 8 * i));
            }
        }
        if (command.Parameters[0] == 5 && !Play.AnswersFlowControl) {
            return;
        }
        Send(client, TelnetSubnegotiation(kTelnetComPort, answer));
    }

    // A client that has given up may be gone already: no SIGPIPE for that.
    static void Send(int client, const Bytes& bytes) {
        (void)send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    CFakeServerPlay Play;
    // Written in the constructor before the thread starts and only read after that, so it needs no
    // lock.
    unsigned Port = 0;
    int Listener = -1;
    // Atomic because the destructor sets it while the server's thread reads it.
    std::atomic<bool> Stopping{false};
    std::thread Thread;
};

// A real ser2net serving the test's pty; the test plays the device on the pty's master.
class NetworkLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(Pty.SlavePath().empty()) << "openpty failed";
        // ser2net's own set-up of the line differs from what the link asks in every part.
        Server = std::make_unique<CSer2netServer>(Pty.SlavePath(), "19200e72 rtscts");
        ASSERT_TRUE(Server->Start()) << Server->LastError();
    }

    // A fatal assertion in here leaves only this helper, not the test that called it. The server's
    // output is printed along with the error, as it may hold the cause.
    void OpenOrFail(const std::string& url, std::uint32_t rate = 460800) {
        const CPortOpenError error = Link.Open(url, rate);
        ASSERT_TRUE(Link.IsOpen()) << error.Detail << "\n" << Server->Output();
    }

    // Members are destroyed in reverse order: the link closes first, then the server goes, and the
    // pty that it serves goes last.
    CPtyPair Pty;
    std::unique_ptr<CSer2netServer> Server;
    CSerialLink Link;
};

TEST_F(NetworkLinkTest, TheRateAnd8N1SetThroughRfc2217ReachTheLine) {
    const std::vector<std::pair<std::uint32_t, speed_t>> rates = {
        {9600, B9600}, {115200, B115200}, {460800, B460800}};
    for (const auto& [rate, speed] : rates) {
        SCOPED_TRACE(rate);
        // A capture for each rate, made before the open, so that the count of one below means one
        // line per open.
        CTraceCapture trace;
        OpenOrFail(Server->Rfc2217Url(), rate);
        termios line{};
        // The settings are read from the pty's slave, the line that ser2net has open, so they show
        // what the server applied and not what the link believes it asked for.
        ASSERT_EQ(tcgetattr(Pty.SlaveFd(), &line), 0);
        EXPECT_EQ(cfgetospeed(&line), speed);
        EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        // These bits clear mean no parity, one stop bit and no hardware flow control; with CS8
        // above that is 8N1. The next check rules out software flow control.
        EXPECT_EQ(line.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(line.c_iflag & (IXON | IXOFF), 0u);
        // One line tells what was opened, with the round trip, which was measured.
        EXPECT_EQ(Occurrences(trace.Text(), "[SerialLink] opened " + Server->Rfc2217Url() + " at " +
                                                std::to_string(rate) + " bit/s 8N1"),
                  1u)
            << trace.Text();
        EXPECT_NE(trace.Text().find("round trip"), std::string::npos);
        EXPECT_EQ(trace.Text().find("did not confirm"), std::string::npos) << trace.Text();
        // The round trip must be there before it is dereferenced. It belongs to the open
        // connection, so closing the link clears it again.
        ASSERT_TRUE(Link.GetRoundTripMs().has_value());
        EXPECT_GT(*Link.GetRoundTripMs(), 0.0);
        Link.Close();
        EXPECT_FALSE(Link.IsOpen());
        EXPECT_FALSE(Link.GetRoundTripMs().has_value());
    }
}

// The parameter chooses the mode: true is RFC 2217, false is raw TCP to the same server and pty.
class NetworkDataTest : public NetworkLinkTest, public ::testing::WithParamInterface<bool> {
  protected:
    std::string Url() const { return GetParam() ? Server->Rfc2217Url() : Server->SocketUrl(); }
};

TEST_P(NetworkDataTest, EveryByteValueCrossesUnchangedBothWays) {
    CTraceCapture trace;
    OpenOrFail(Url());
    if (!GetParam()) {
        // Raw TCP carries no settings: the trace says the line is the server's.
        EXPECT_NE(trace.Text().find("raw TCP"), std::string::npos) << trace.Text();
        EXPECT_NE(trace.Text().find("the line as the server has it set up"), std::string::npos);
    }
    const Bytes bytes = AwkwardBytes();
    ASSERT_TRUE(Link.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(Pty.Receive(bytes.size(), 2s), bytes);
    // A telnet 0xFF sent twice and not joined again, or a NUL put in after a CR, would leave a
    // byte over here.
    EXPECT_TRUE(Pty.Receive(1, 100ms).empty());  // nothing added either
    ASSERT_TRUE(Pty.Send(bytes));
    EXPECT_EQ(ReadThroughLink(Link, bytes.size(), 2s), bytes);
    std::uint8_t more[16];
    EXPECT_EQ(Link.Read(more, sizeof more), 0);  // nor added on the way in
    EXPECT_FALSE(Link.HasFailed());
}

TEST_P(NetworkDataTest, WaitEndsOnBytesAndOnWakeAndTakesItsTimeOtherwise) {
    OpenOrFail(Url());
    auto start = Clock::now();
    // The lower limit is a little under the 150 ms asked, to leave room for the timer's
    // coarseness.
    EXPECT_FALSE(Link.WaitForInput(150));
    EXPECT_GE(MillisecondsSince(start), 130);

    std::thread device([this] {
        std::this_thread::sleep_for(50ms);
        Pty.Send({0x01, 0xFF, 0x04});
    });
    start = Clock::now();
    EXPECT_TRUE(Link.WaitForInput(5000));
    // Half of the 5 s allowed: a wait that ends this early was ended by the bytes and not by its
    // time limit, even on a slow machine.
    EXPECT_LT(MillisecondsSince(start), 2500);
    device.join();
    // The three bytes must be read before the next wait; left in the link, they would end it
    // without any wake.
    EXPECT_EQ(ReadThroughLink(Link, 3, 2s), (Bytes{0x01, 0xFF, 0x04}));

    std::thread waker([this] {
        std::this_thread::sleep_for(50ms);
        Link.Wake();
    });
    start = Clock::now();
    // A wake gives true just as input does, though there is nothing to read, so true does not
    // promise bytes.
    EXPECT_TRUE(Link.WaitForInput(5000));
    EXPECT_LT(MillisecondsSince(start), 2500);
    waker.join();
    start = Clock::now();
    EXPECT_FALSE(Link.WaitForInput(100));  // the wake was used up
    EXPECT_GE(MillisecondsSince(start), 80);
}

TEST_P(NetworkDataTest, AServerThatGoesAwayIsAPortFailureAtOnce) {
    OpenOrFail(Url());
    CTraceCapture trace;
    std::thread killer([this] {
        std::this_thread::sleep_for(100ms);
        Server->Kill();
    });
    const auto start = Clock::now();
    // Losing the connection also ends the wait with true, which lets the caller go on and find the
    // failure at once.
    EXPECT_TRUE(Link.WaitForInput(5000));
    // Taken before the join, so that the time the killer thread needs to finish is not counted.
    const long long noticedAfter = MillisecondsSince(start);
    killer.join();
    EXPECT_LT(noticedAfter, 1000);  // the kill came at 100 ms: far from the wait's 5 s
    EXPECT_TRUE(Link.HasFailed());
    EXPECT_EQ(Link.PortFailure(), "connection closed by the server");
    EXPECT_NE(trace.Text().find("[SerialLink] port failed: connection closed by the server\n"),
              std::string::npos)
        << trace.Text();
    std::uint8_t buffer[245];
    // After the failure the calls return at once with nothing read and nothing written.
    EXPECT_EQ(Link.Read(buffer, sizeof buffer), 0);
    EXPECT_FALSE(Link.Write(buffer, 10));
    // A failed connection is not watched: the worker's wait keeps its pace and never spins.
    const auto again = Clock::now();
    EXPECT_FALSE(Link.WaitForInput(150));
    EXPECT_GE(MillisecondsSince(again), 130);
    EXPECT_TRUE(Link.IsOpen());  // until the engine closes it
}

TEST_P(NetworkDataTest, APortInUseIsRefusedWithTheServersWords) {
    OpenOrFail(Url());
    CSerialLink second;
    const CPortOpenError error = second.Open(Url(), 460800);
    EXPECT_FALSE(second.IsOpen());
    // The TCP connection itself succeeds here; the server sends its sentence and hangs up. The
    // link must still report a port that could not be opened and quote that sentence in the
    // reason.
    EXPECT_EQ(error.Message, kUnableToOpen);
    EXPECT_NE(error.Reason.find("\"Port already in use\""), std::string::npos) << error.Reason;
    // The first keeps its port.
    const Bytes bytes = {0x01, 0x02, 0xFF};
    ASSERT_TRUE(Link.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
    EXPECT_EQ(Pty.Receive(bytes.size(), 2s), bytes);
}

// The function turns the parameter into the last part of the test's name, so a failure says which
// mode it was. Such names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothModes, NetworkDataTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Rfc2217" : "RawTcp");
                         });

struct COpenFailureCase {
    const char* Name;
    std::string Url;
    const char* Message;
    std::string Reason;  // the whole reason, or its start when it goes on with the system's words
};

TEST(NetworkAddressingTest, AnIpv6AddressInBracketsAndAHostNameReachTheServer) {
    CFakeComPortServer onIpv6({true, std::nullopt, true, true});
    CFakeComPortServer onIpv4({true, std::nullopt, true, false});
    // Each server listens on one address family only. The name localhost may resolve to ::1 as
    // well, where nobody listens on that port, so the second case expects the link to end up at
    // 127.0.0.1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {onIpv6.Url(), "::1 port " + std::to_string(onIpv6.PortNumber())},
        {"rfc2217://localhost:" + std::to_string(onIpv4.PortNumber()),
         "127.0.0.1 port " + std::to_string(onIpv4.PortNumber())}};
    for (const auto& [url, peer] : cases) {
        SCOPED_TRACE(url);
        CTraceCapture trace;
        CSerialLink link;
        const CPortOpenError error = link.Open(url, 115200);
        ASSERT_TRUE(link.IsOpen()) << error.Detail;
        EXPECT_EQ(link.GetOpenPath(), url);
        // The trace must give the address actually reached, not just the name in the URL.
        EXPECT_NE(trace.Text().find("[SerialLink] opened " + url +
                                    " at 115200 bit/s 8N1 without "
                                    "flow control: RFC 2217 with " +
                                    peer + ","),
                  std::string::npos)
            << trace.Text();
    }
}

TEST(NetworkOpenFailureTest, EachFailureHasItsOwnClearReason) {
    unsigned quietPort = 0;
    // Listening for a moment finds a port that was free; once it is closed, a connection to it is
    // refused.
    close(ListenOnLoopback(1, quietPort));  // nothing listens there now
    // The link asks for 460800 and this server confirms 115200. Carrying on would garble every
    // byte on the line, so the open has to fail.
    CFakeComPortServer otherRate({true, 115200, true, false});
    CFakeComPortServer noTelnet({false, std::nullopt, true, false});
    // The first three cases fail before any server is reached, the last two while the settings are
    // agreed, and the message expected changes with that. Names under .invalid are reserved and
    // never resolve.
    const std::vector<COpenFailureCase> cases = {
        {"nothing listening", "rfc2217://127.0.0.1:" + std::to_string(quietPort), kUnableToOpen,
         "nothing listening at 127.0.0.1 port " + std::to_string(quietPort) +
             " (Connection refused)"},
        {"a name that does not resolve", "socket://varnel-no-such-host.invalid:2217", kUnableToOpen,
         "cannot resolve varnel-no-such-host.invalid: "},
        {"a malformed URL", "rfc2217://127.0.0.1", kUnableToOpen,
         "no port number after the host (HOST:PORT)"},
        {"a server that sets another rate", otherRate.Url(), kErrorSetting,
         "the server set 115200 bit/s where 460800 bit/s was asked"},
        {"a server that is no telnet server", noTelnet.Url(), kErrorSetting,
         "no answer to RFC 2217's COM-PORT-OPTION within "},
    };
    for (const COpenFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CTraceCapture trace;
        CSerialLink link;
        // Counted once the trace and the link exist, so that a difference later can come only from
        // what Open left behind.
        const std::size_t descriptors = OpenDescriptorCount();
        const auto start = Clock::now();
        const CPortOpenError error = link.Open(c.Url, 460800);
        EXPECT_LT(MillisecondsSince(start), 4000);
        EXPECT_FALSE(link.IsOpen());
        EXPECT_EQ(error.Message, c.Message);
        // Only the start is compared, because some reasons go on with the system's own wording or
        // with a time.
        EXPECT_EQ(error.Reason.substr(0, c.Reason.size()), c.Reason) << error.Reason;
        EXPECT_EQ(error.Detail, c.Url + ": " + error.Reason);
        EXPECT_NE(trace.Text().find("[SerialLink] " + error.Detail + "\n"), std::string::npos)
            << trace.Text();
        // The connection did not stay (the test's own server closes its end when it sees ours go).
        const auto settle = Clock::now() + 2s;
        // The fake server runs in this process, so its end of the connection is in the count too
        // and disappears only when its thread has seen the close.
        while (OpenDescriptorCount() != descriptors && Clock::now() < settle) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

TEST(NetworkOpenFailureTest, AHostThatDoesNotAnswerIsGivenUpAfterFiveSeconds) {
    // A listener whose queue is full: the kernel drops further connection requests unanswered.
    unsigned port = 0;
    // With a backlog of 0 the queue holds a single connection. Nothing here ever accepts it, so
    // one filler is enough to keep the queue full.
    const int listener = ListenOnLoopback(0, port);
    const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    CSerialLink link;
    const auto start = Clock::now();
    // Raw TCP, so the time limit tested is that of connecting and not of any telnet exchange.
    const CPortOpenError error = link.Open("socket://127.0.0.1:" + std::to_string(port), 460800);
    const long long took = MillisecondsSince(start);
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(error.Message, kUnableToOpen);
    EXPECT_EQ(error.Reason,
              "no answer from 127.0.0.1 port " + std::to_string(port) + " within 5 s");
    // The lower limit shows that the link really waited its 5 s; the upper one leaves room for a
    // busy machine.
    EXPECT_GE(took, 4900);
    EXPECT_LT(took, 8000);
    close(filler);
    close(listener);
}

// Flow control that is not confirmed is tolerated, unlike a wrong rate or a server that answers
// nothing: the port opens and the trace carries a warning.
TEST(NetworkOpenFailureTest, AnOptionNeverConfirmedIsOneTraceLineAfterAShortWait) {
    CFakeComPortServer silentOnFlowControl({true, std::nullopt, false, false});
    CTraceCapture trace;
    CSerialLink link;
    const auto start = Clock::now();
    const CPortOpenError error = link.Open(silentOnFlowControl.Url(), 460800);
    const long long took = MillisecondsSince(start);
    ASSERT_TRUE(link.IsOpen()) << error.Detail;
    // The open must have waited for the missing answer, but not for long.
    EXPECT_GE(took, 700);
    EXPECT_LT(took, 3000);
    // Just one line, for flow control: the server confirmed the other settings, so none of them
    // may be reported.
    EXPECT_EQ(Occurrences(trace.Text(), "did not confirm"), 1u) << trace.Text();
    EXPECT_NE(trace.Text().find("[SerialLink] " + silentOnFlowControl.Url() +
                                ": the server did not confirm flow control within "),
              std::string::npos)
        << trace.Text();
}

}  // namespace
