/*
 * Drives a serial port on a network server over TCP, as raw bytes or through telnet with RFC 2217
 * settings. Open comes before reads and writes: it connects and, for telnet, has Negotiate agree
 * the options and send the line settings. Pump receives into Incoming and hands decoded telnet
 * commands to Handle, which updates the Ours, Theirs and Answers states that Negotiate waits on.
 * Read drains Incoming from IncomingAt; Write encodes and sends. A receive or send error goes
 * through Fail, which sets Failed, keeps the reason for TakeFailure and closes the connection.
 */
#include "serial/network_port.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"

namespace {

// RFC 2217's setting commands, as the client sends them; the server answers with 100 added.
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerAnswer = 100;

constexpr std::uint8_t kEightDataBits = 8;
constexpr std::uint8_t kNoParity = 1;
constexpr std::uint8_t kOneStopBit = 1;
constexpr std::uint8_t kNoFlowControl = 1;

constexpr std::size_t kReceiveChunk = 4096;
constexpr int kReceiveChunksPerPump = 16;  // 64 KiB at most per look, so a wait never stalls
constexpr auto kWriteBaseTimeout = std::chrono::milliseconds(500);
// The most characters of a server's own message quoted in a failure's reason.
constexpr std::size_t kServerTextLimit = 80;

double Milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Below 1 ms a second decimal is kept: 0.25 prints as "0.25", 12.34 as "12.3".
std::string Fixed(double value) {
    char text[32];
    std::snprintf(text, sizeof text, value >= 1.0 ? "%.1f" : "%.2f", value);
    return text;
}

// Rounds up, so that 0.3 ms left gives 1 and a waiting loop does not take its deadline as reached
// too early. A deadline already past gives 0.
int MillisecondsUntil(CNetworkPort::Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - CNetworkPort::Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// What this side agrees to do when the server asks with DO; other options are answered with WONT.
bool WeOffer(std::uint8_t option) {
    return option == kTelnetBinary || option == kTelnetSuppressGoAhead || option == kTelnetComPort;
}

// What the server may do. Not ECHO: an echoing server would send each frame back.
bool WeAccept(std::uint8_t option) {
    return option == kTelnetBinary || option == kTelnetSuppressGoAhead;
}

// Called for an answer other than no parity, so that value has no name here.
const char* ParityName(std::uint32_t value) {
    switch (value) {
        case 2:
            return "odd";
        case 3:
            return "even";
        case 4:
            return "mark";
        case 5:
            return "space";
        default:
            return "unknown";
    }
}

const char* FlowControlName(std::uint32_t value) {
    switch (value) {
        case 2:
            return "XON/XOFF";
        case 3:
            return "RTS/CTS";
        default:
            return "unknown";
    }
}

// The value goes out in width bytes, the highest first: 9600 in four bytes is 00 00 25 80 in hex.
std::vector<std::uint8_t> SettingRequest(std::uint8_t command, std::uint32_t value, int width) {
    std::vector<std::uint8_t> parameters = {command};
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        parameters.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return TelnetSubnegotiation(kTelnetComPort, parameters);
}

}  // namespace

CNetworkPort::CNetworkPort(CNetworkAddress address) : Where(std::move(address)) {}

// Receives before it tests done, so data already waiting counts even when the limit is zero. It
// does not tell why it ended: callers look at Failed and at the state they waited for. A done that
// stays false makes it a listening pause of the full limit, cut short only by a failure.
template <typename Done>
void CNetworkPort::PumpUntil(Done done, Clock::duration limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    while (Pump() && !done()) {
        const int left = MillisecondsUntil(deadline);
        if (left == 0) {
            return;
        }
        Connection.Wait(left, CTcpConnection::kNoWake);
    }
}

// The handshake measures the distance to the server: a far one gets two more of them in which to
// speak, with kConfirmWait as the ceiling.
CNetworkPort::Clock::duration CNetworkPort::SettleTime() const {
    return std::min<Clock::duration>(kSettle + 2 * Connection.HandshakeTime(), kConfirmWait);
}

bool CNetworkPort::Open(std::uint32_t rate, CNetworkOpenFailure& failure) {
    const Clock::time_point start = Clock::now();
    CTcpFailure refused;
    if (!Connection.Connect(Where.Host, Where.Port, kConnectLimit, refused)) {
        failure.Reason = refused.Reason;
        return false;
    }
    const double handshakeMs = Milliseconds(Connection.HandshakeTime());
    if (Where.Protocol == ENetworkProtocol::RawTcp) {
        // A server that turns the client away (its port in use) says so and hangs up at once.
        PumpUntil([] { return false; }, SettleTime());
        // Fail has closed the connection by now, but what the server said before hanging up is
        // still in Incoming for ServerText to quote.
        if (Failed) {
            const std::string said = ServerText();
            failure.Reason = NewFailure + (said.empty() ? "" : ": \"" + said + "\"");
            return false;
        }
        // Raw TCP has no request and answer to time, so the handshake stands for the round trip.
        RoundTripMilliseconds = handshakeMs;
        Log("[SerialLink] opened %s: raw TCP with %s, the line as the server has it set up "
            "(%u bit/s is not sent over raw TCP), connected in %s ms, round trip %s ms\n",
            Where.Url.c_str(), Connection.PeerText().c_str(), static_cast<unsigned>(rate),
            Fixed(handshakeMs).c_str(), Fixed(handshakeMs).c_str());
        return true;
    }
    if (!Negotiate(rate, failure)) {
        // Negotiate can fail with the connection still up, as when the server answers with another
        // rate, so it is closed here.
        Connection.Close();
        return false;
    }
    Log("[SerialLink] opened %s at %u bit/s 8N1 without flow control: RFC 2217 with %s, "
        "connected in %s ms, set up in %s ms, round trip %s ms\n",
        Where.Url.c_str(), static_cast<unsigned>(rate), Connection.PeerText().c_str(),
        Fixed(handshakeMs).c_str(), Fixed(Milliseconds(Clock::now() - start)).c_str(),
        Fixed(RoundTripMilliseconds).c_str());
    return true;
}

// The order matters: listen with replies held back, send those replies and the offers, wait for
// the COM port option, then send the five settings and wait for their answers. Silence is fatal
// for the COM port option alone. A setting left unanswered is logged and taken as asked, while one
// answered with another value fails the opening.
bool CNetworkPort::Negotiate(std::uint32_t rate, CNetworkOpenFailure& failure) {
    // A far server gets more time than the fixed wait: four handshakes more.
    const Clock::duration confirmWait =
        std::min<Clock::duration>(kConfirmWait + 4 * Connection.HandshakeTime(), kConnectLimit);
    const std::string waited =
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(confirmWait).count()) +
        " ms";

    // A server speaks first (ser2net: its own offers), or turns the client away with a word and
    // hangs up; written to then, it would answer with a reset that can take its word with it. So
    // nothing is written until it has spoken and paused, or the settle time has passed.
    HoldReplies = true;
    // Silence is no failure here: once the settle time has passed, this side speaks first.
    PumpUntil([this] { return HeardFromServer; }, SettleTime());
    if (HeardFromServer) {
        // The pause has a fixed length; further data does not start it again.
        PumpUntil([] { return false; }, kQuietGap);
    }
    // Must be cleared before the offers are sent, or SendNow would put them in HeldReplies and the
    // server would never see them.
    HoldReplies = false;
    if (Failed) {
        const std::string said = ServerText();
        failure.Reason = NewFailure + (said.empty() ? "" : ": \"" + said + "\"");
        return false;
    }

    // Binary both ways (no CR/NUL rewriting of the frames), no go-aheads, and the COM port
    // option. Serial settings may only be sent once the server has agreed to the last.
    std::vector<std::uint8_t> offers;
    offers.swap(HeldReplies);  // the answers to the server's own offers go first
    for (const auto& [verb, option] : {std::pair{kTelnetWill, kTelnetBinary},
                                       {kTelnetDo, kTelnetBinary},
                                       {kTelnetWill, kTelnetSuppressGoAhead},
                                       {kTelnetDo, kTelnetSuppressGoAhead},
                                       {kTelnetWill, kTelnetComPort}}) {
        // WILL is about what this side does, DO about what the server does, and that picks the
        // table.
        EOption& state = (verb == kTelnetWill ? Ours : Theirs)[option];
        if (state == EOption::On) {
            continue;  // agreed already, at the server's own asking
        }
        // Marked before sending, so that Handle takes the server's reply as the answer to this
        // request and does not reply to it in turn.
        state = EOption::Asked;
        const std::vector<std::uint8_t> bytes = TelnetNegotiation(verb, option);
        offers.insert(offers.end(), bytes.begin(), bytes.end());
    }
    if (!offers.empty()) {
        // The result can be ignored: a failed send sets Failed, which ends the next PumpUntil at
        // once and is checked after it.
        SendNow(offers);
    }
    PumpUntil([this] { return Ours[kTelnetComPort] != EOption::Asked; }, confirmWait);
    if (Failed) {
        const std::string said = ServerText();
        failure.Reason = NewFailure + (said.empty() ? "" : ": \"" + said + "\"");
        return false;
    }
    if (Ours[kTelnetComPort] != EOption::On) {
        // Set for a missing answer as well as for a refusal; a lost connection leaves it
        // untouched.
        failure.SettingsRefused = true;
        failure.Reason = Ours[kTelnetComPort] == EOption::Refused
                             ? "the server refused RFC 2217's serial settings (COM-PORT-OPTION)"
                             : "no answer to RFC 2217's COM-PORT-OPTION within " + waited +
                                   ": not a telnet server with RFC 2217 (socket://HOST:PORT is "
                                   "raw TCP)";
        return false;
    }

    // The rate takes four bytes, the other settings one each. All five go out in one send, and
    // since answers are stored by command, the server may answer in any order.
    std::vector<std::uint8_t> settings = SettingRequest(kSetBaudRate, rate, 4);
    for (const auto& [command, value] : {std::pair{kSetDataSize, kEightDataBits},
                                         {kSetParity, kNoParity},
                                         {kSetStopSize, kOneStopBit},
                                         {kSetControl, kNoFlowControl}}) {
        const std::vector<std::uint8_t> bytes = SettingRequest(command, value, 1);
        settings.insert(settings.end(), bytes.begin(), bytes.end());
    }
    // Taken before the send, so that the round trip covers the request and its answer;
    // HandleSettingAnswer notes the time of the answer.
    const Clock::time_point rateAsked = Clock::now();
    SendNow(settings);
    PumpUntil(
        [this, rate] {
            // Commands count from 1, so entry 0 is never filled and would hold this at false if it
            // were included.
            const bool allAnswered = std::all_of(Answers.begin() + 1, Answers.end(),
                                                 [](const auto& answer) { return answer; });
            const bool binarySettled =
                Ours[kTelnetBinary] != EOption::Asked && Theirs[kTelnetBinary] != EOption::Asked;
            // A refusal ends the wait at once, whatever answers are still to come.
            return (allAnswered && binarySettled) || !RefusedSetting(rate).empty();
        },
        confirmWait);
    if (Failed) {
        failure.Reason = NewFailure;
        return false;
    }
    // Asked again after the wait, because PumpUntil does not say which condition ended it.
    if (const std::string refused = RefusedSetting(rate); !refused.empty()) {
        failure.SettingsRefused = true;
        failure.Reason = refused;
        return false;
    }
    if (const std::string unconfirmed = UnconfirmedSettings(); !unconfirmed.empty()) {
        Log("[SerialLink] %s: the server did not confirm %s within %s; going on as asked\n",
            Where.Url.c_str(), unconfirmed.c_str(), waited.c_str());
    }
    // With no answer to the rate request there is nothing to time, and the handshake stands in.
    RoundTripMilliseconds = RateAnsweredAt ? Milliseconds(*RateAnsweredAt - rateAsked)
                                           : Milliseconds(Connection.HandshakeTime());
    // As a local port starts: nothing from before it was set up (a banner, old output) is read.
    if (Pending() > 0) {
        Log("[SerialLink] %s: %u bytes received while setting up, dropped\n", Where.Url.c_str(),
            static_cast<unsigned>(Pending()));
    }
    // The bytes and the read position are reset together; a position left behind would point past
    // the end of the emptied buffer.
    Incoming.clear();
    IncomingAt = 0;
    return true;
}

// Empty as long as nothing contradicts the request. A setting not answered yet is no refusal, so
// this can be asked repeatedly during the wait. The first contradiction found is the one told,
// binary transmission before the settings: with 115200 asked and 9600 answered, the text names
// both rates.
std::string CNetworkPort::RefusedSetting(std::uint32_t rate) const {
    if (Ours[kTelnetBinary] == EOption::Refused || Theirs[kTelnetBinary] == EOption::Refused) {
        return "the server refused binary transmission (telnet BINARY), which the frames need";
    }
    const auto answered = [this](std::uint8_t command) { return Answers[command]; };
    if (const auto value = answered(kSetBaudRate); value && *value != rate) {
        return "the server set " + std::to_string(*value) + " bit/s where " + std::to_string(rate) +
               " bit/s was asked";
    }
    if (const auto value = answered(kSetDataSize); value && *value != kEightDataBits) {
        return "the server set " + std::to_string(*value) + " data bits where 8 were asked";
    }
    if (const auto value = answered(kSetParity); value && *value != kNoParity) {
        return std::string("the server set ") + ParityName(*value) + " parity where none was asked";
    }
    if (const auto value = answered(kSetStopSize); value && *value != kOneStopBit) {
        return std::string("the server set ") + (*value == 2 ? "2" : "1.5") +
               " stop bits where 1 was asked";
    }
    if (const auto value = answered(kSetControl); value && *value != kNoFlowControl) {
        return std::string("the server kept ") + FlowControlName(*value) +
               " flow control where none was asked";
    }
    return {};
}

// What is still open after the wait, in words for the log: with only the parity and flow control
// answers missing, "the parity, flow control". Empty when everything was answered.
std::string CNetworkPort::UnconfirmedSettings() const {
    struct CNamed {
        std::uint8_t Command;
        const char* Name;
    };
    constexpr CNamed kNames[] = {{kSetBaudRate, "the rate"},
                                 {kSetDataSize, "the data bits"},
                                 {kSetParity, "the parity"},
                                 {kSetStopSize, "the stop bits"},
                                 {kSetControl, "flow control"}};
    std::string list;
    const auto add = [&list](const char* name) {
        list += (list.empty() ? "" : ", ") + std::string(name);
    };
    for (const CNamed& named : kNames) {
        if (!Answers[named.Command]) {
            add(named.Name);
        }
    }
    if (Ours[kTelnetBinary] == EOption::Asked) {
        add("binary transmission to it");
    }
    if (Theirs[kTelnetBinary] == EOption::Asked) {
        add("binary transmission from it");
    }
    return list;
}

// The unread bytes as one line fit for quoting: a run of unprintable bytes becomes a single space,
// and none is kept at either end, so "Port busy" followed by CR and LF gives "Port busy". Nothing
// is consumed from Incoming.
std::string CNetworkPort::ServerText() const {
    std::string text;
    for (std::size_t i = IncomingAt; i < Incoming.size() && text.size() < kServerTextLimit; ++i) {
        const char c = static_cast<char>(Incoming[i]);
        // Bytes from 0x80 up fail this test whether char is signed, which makes them negative, or
        // not.
        if (c >= 0x20 && c < 0x7F) {
            text += c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

// True while the connection stands, even when nothing arrived; false once it has failed. Bytes
// taken in by earlier rounds stay in Incoming when a later round fails, so the reader still gets
// them.
bool CNetworkPort::Pump() {
    if (Failed) {
        return false;
    }
    std::uint8_t chunk[kReceiveChunk];
    for (int round = 0; round < kReceiveChunksPerPump; ++round) {
        std::string reason;
        const long n = Connection.Receive(chunk, sizeof chunk, reason);
        if (n < 0) {
            Fail(reason);
            return false;
        }
        if (n == 0) {
            break;
        }
        const auto count = static_cast<std::size_t>(n);
        // Telnet commands count as well as data: Negotiate only needs to know that the server has
        // begun to speak.
        HeardFromServer = true;
        if (Where.Protocol == ENetworkProtocol::RawTcp) {
            Incoming.insert(Incoming.end(), chunk, chunk + count);
            continue;
        }
        // A buffer reused for each chunk, emptied so that the loop below sees this chunk's
        // commands alone.
        Commands.clear();
        Decoder.Decode(chunk, count, Incoming, Commands);
        for (const CTelnetCommand& command : Commands) {
            Handle(command);
        }
        if (Failed) {
            return false;  // an answer could not be sent
        }
    }
    return true;
}

// DO and DONT are about this side's options, WILL and WONT about the server's, and the two
// branches mirror each other. The answer to a request of ours, or a repeat of what is already on,
// gets no reply; otherwise both ends could acknowledge each other without end. DO for the COM port
// option while it is Asked just turns it on, whereas DO for an option not offered is answered with
// WONT.
void CNetworkPort::Handle(const CTelnetCommand& command) {
    const std::uint8_t option = command.Option;
    switch (command.Verb) {
        case kTelnetDo:
        case kTelnetDont: {
            EOption& state = Ours[option];
            if (command.Verb == kTelnetDo) {
                if (state == EOption::Asked) {
                    state = EOption::On;
                } else if (state != EOption::On) {
                    // Asked by the server: agreed or declined, each said once.
                    state = WeOffer(option) ? EOption::On : EOption::Off;
                    SendNow(TelnetNegotiation(WeOffer(option) ? kTelnetWill : kTelnetWont, option));
                }
            } else if (state == EOption::Asked) {
                // Refused, not Off: Negotiate and RefusedSetting look for this state to tell that
                // the server declined what was asked.
                state = EOption::Refused;
            } else if (state == EOption::On) {
                // Withdrawing an option in force is acknowledged; DONT for one that is already off
                // needs no reply.
                state = EOption::Off;
                SendNow(TelnetNegotiation(kTelnetWont, option));
            }
            break;
        }
        case kTelnetWill:
        case kTelnetWont: {
            EOption& state = Theirs[option];
            if (command.Verb == kTelnetWill) {
                if (state == EOption::Asked) {
                    state = EOption::On;
                } else if (state != EOption::On) {
                    state = WeAccept(option) ? EOption::On : EOption::Off;
                    SendNow(TelnetNegotiation(WeAccept(option) ? kTelnetDo : kTelnetDont, option));
                }
            } else if (state == EOption::Asked) {
                // As above, kept apart from Off so that a declined request for binary transmission
                // fails the opening.
                state = EOption::Refused;
            } else if (state == EOption::On) {
                state = EOption::Off;
                SendNow(TelnetNegotiation(kTelnetDont, option));
            }
            break;
        }
        case kTelnetSb:
            if (option == kTelnetComPort) {
                HandleSettingAnswer(command.Parameters);
            }
            break;
        default:
            break;  // NOP, GA, DM...: nothing to do
    }
}

// Takes the answer's code and then its value, highest byte first: 101, 0, 0, 37, 128 is the answer
// to the rate request, 37 * 256 + 128 = 9600.
void CNetworkPort::HandleSettingAnswer(const std::vector<std::uint8_t>& parameters) {
    if (parameters.empty() || parameters[0] <= kServerAnswer ||
        parameters[0] >= kServerAnswer + kSettingCount) {
        return;  // the modem and line state notes, flow control requests: not needed here
    }
    const std::uint8_t command = parameters[0] - kServerAnswer;
    if (Answers[command]) {
        return;  // the first answer is the one to the request
    }
    const std::size_t width = command == kSetBaudRate ? 4 : 1;
    // An answer cut short is ignored, which leaves its setting unconfirmed instead of reading past
    // the end. Bytes beyond the width are not looked at.
    if (parameters.size() < 1 + width) {
        return;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 1; i <= width; ++i) {
        value = value << 8 | parameters[i];
    }
    Answers[command] = value;
    if (command == kSetBaudRate) {
        RateAnsweredAt = Clock::now();
    }
}

// True means sent or, while HoldReplies is set, queued in order for Negotiate to send.
bool CNetworkPort::SendNow(const std::vector<std::uint8_t>& bytes) {
    if (HoldReplies) {
        HeldReplies.insert(HeldReplies.end(), bytes.begin(), bytes.end());
        return true;
    }
    std::string reason;
    if (Connection.Send(bytes.data(), bytes.size(), Clock::now() + kWriteBaseTimeout, reason)) {
        return true;
    }
    // An empty reason means that time ran out. Here that ends the connection, unlike in Write,
    // where a timeout leaves it open.
    Fail(reason.empty() ? "the server takes nothing more" : reason);
    return false;
}

// The first failure wins: a later one neither replaces the reason nor closes the connection again.
void CNetworkPort::Fail(const std::string& reason) {
    if (Failed) {
        return;
    }
    Failed = true;
    NewFailure = reason;
    Connection.Close();  // from now on a wait watches the wake channel alone
}

// Hands the reason over once. A second call returns an empty text, though Failed stays set.
std::string CNetworkPort::TakeFailure() {
    std::string taken;
    taken.swap(NewFailure);
    return taken;
}

// Returns as soon as there is something, without waiting to fill buffer. It waits only when
// nothing is on hand, and a windowMs of 0 just looks. 0 bytes means that nothing came in time or
// that the connection failed; bytes received before a failure are still handed out.
std::size_t CNetworkPort::Read(std::uint8_t* buffer, std::size_t maxCount, int windowMs) {
    if (Pending() == 0) {
        Pump();
    }
    if (Pending() == 0 && windowMs > 0) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(windowMs);
        // A readable connection may bring telnet commands alone, which leave nothing to read, so
        // the wait goes on. The deadline is fixed, so such traffic does not lengthen it.
        while (Pending() == 0 && !Failed) {
            const int left = MillisecondsUntil(deadline);
            if (left == 0) {
                break;
            }
            if (Connection.Wait(left, CTcpConnection::kNoWake) == ETcpWait::Readable) {
                Pump();
            }
        }
    }
    const std::size_t count = std::min(maxCount, Pending());
    std::copy_n(Incoming.begin() + static_cast<std::ptrdiff_t>(IncomingAt), count, buffer);
    // Reading moves a position instead of erasing from the front. With 10 bytes on hand and reads
    // of 4, it goes to 4, 8 and 10, and then the buffer is emptied.
    IncomingAt += count;
    if (IncomingAt == Incoming.size()) {
        Incoming.clear();
        IncomingAt = 0;
    }
    return count;
}

bool CNetworkPort::Write(const std::uint8_t* bytes, std::size_t count) {
    if (Failed) {
        return false;
    }
    Outgoing.clear();
    if (Where.Protocol == ENetworkProtocol::RawTcp) {
        Outgoing.assign(bytes, bytes + count);
    } else {
        // In telnet a data byte of 255 would read as the start of a command, so the frame is
        // encoded before it is sent.
        AppendTelnetData(bytes, count, Outgoing);
    }
    std::string reason;
    // The base time and 1 ms for each byte of the caller's, counted before telnet encoding: 260
    // bytes get 760 ms.
    const Clock::time_point deadline =
        Clock::now() + kWriteBaseTimeout + std::chrono::milliseconds(count);
    if (Connection.Send(Outgoing.data(), Outgoing.size(), deadline, reason)) {
        return true;
    }
    if (reason.empty()) {
        Log("[SerialLink] write of %u bytes timed out: the server takes nothing more\n",
            static_cast<unsigned>(count));
    } else {
        Fail(reason);
    }
    return false;
}

// Input means that Read has bytes or that the connection failed during this wait, so the caller
// comes to look. A failure from before the wait is not told again.
ENetworkWait CNetworkPort::Wait(int timeoutMs, CTcpConnection::WakeHandle wake) {
    if (Pending() > 0) {
        return ENetworkWait::Input;
    }
    // One deadline for all turns of the loop, so telnet commands arriving alone cannot stretch the
    // wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const ETcpWait end = Connection.Wait(MillisecondsUntil(deadline), wake);
        if (end != ETcpWait::Readable) {
            return end == ETcpWait::Woken ? ENetworkWait::Woken : ENetworkWait::TimedOut;
        }
        // Pump returns false for an old failure too; comparing the flag before and after shows a
        // new one.
        const bool failedBefore = Failed;
        Pump();
        if (Pending() > 0 || Failed != failedBefore) {
            return ENetworkWait::Input;
        }
        // Telnet commands alone: nothing for the reader yet.
    }
}
