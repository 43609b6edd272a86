// A serial port reached through a serial server: the TCP connection, and for rfc2217:// the telnet
// stream with the serial settings of RFC 2217. At open it connects (5 s at most) and, for RFC
// 2217, turns on binary transmission both ways and sets the rate, 8 data bits, no parity, one stop
// bit and no flow control, checking each answer. Afterwards it carries data bytes like a local
// port: reads deliver the data alone (telnet commands are answered or dropped), writes double
// each 0xFF, and a connection that ends or breaks is a failure the link reports at once.
// Open and Close run on the user-interface thread; Read, Write and Wait on the worker.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/network_address.h"
#include "serial/tcp_connection.h"
#include "serial/telnet_codec.h"

// Why a network port did not open: a sentence with the system's words, and whether the server
// was reached and refused the settings (the link's "Error setting the COM port!") rather than
// not reached at all ("Unable to open COM port").
struct CNetworkOpenFailure {
    std::string Reason;
    bool SettingsRefused = false;
};

enum class ENetworkWait {
    Input,  // data to read, or the connection's end (the failure is noted)
    Woken,  // the wake channel rang
    TimedOut,
};

class CNetworkPort {
  public:
    using Clock = std::chrono::steady_clock;
    // How long a host may take to accept the connection.
    static constexpr std::chrono::milliseconds kConnectLimit{5000};
    // How long the negotiation waits for an answer beyond four handshake times. A server that
    // never confirms an option is told in the trace after it, and the port is used as asked.
    static constexpr std::chrono::milliseconds kConfirmWait{750};
    // How long an open listens before it writes, beyond two handshakes: for a server's first
    // word, or a server that turns the client away (its port in use) and hangs up at once.
    static constexpr std::chrono::milliseconds kSettle{20};
    // Once the server has spoken, how long a pause ends its first words.
    static constexpr std::chrono::milliseconds kQuietGap{5};

    explicit CNetworkPort(CNetworkAddress address);
    CNetworkPort(const CNetworkPort&) = delete;
    CNetworkPort& operator=(const CNetworkPort&) = delete;

    bool Open(std::uint32_t rate, CNetworkOpenFailure& failure);
    const CNetworkAddress& Address() const { return Where; }
    // One round trip to the server, measured at open: for RFC 2217 the rate's request and its
    // answer, for raw TCP the connection's handshake.
    double RoundTripMs() const { return RoundTripMilliseconds; }

    // The data that has arrived, at most maxCount bytes, waiting up to windowMs for a first one.
    std::size_t Read(std::uint8_t* buffer, std::size_t maxCount, int windowMs);
    // Sends the bytes (each 0xFF doubled for telnet), giving up after 500 + count ms.
    bool Write(const std::uint8_t* bytes, std::size_t count);
    // Waits for data (or the connection's end), the wake channel or the time-out. Once the
    // connection has failed only the wake channel and the clock end a wait.
    ENetworkWait Wait(int timeoutMs, CTcpConnection::WakeHandle wake);
    // The failure noted since the last call ("connection closed by the server", the system's
    // words for a reset), once; "" when there is none new.
    std::string TakeFailure();

  private:
    enum class EOption : std::uint8_t { Off, Asked, On, Refused };
    static constexpr std::size_t kSettingCount = 6;  // the RFC 2217 setting commands 1 to 5

    bool Negotiate(std::uint32_t rate, CNetworkOpenFailure& failure);
    Clock::duration SettleTime() const;
    // Receives what has arrived: data to Incoming, telnet commands handled. False once failed.
    bool Pump();
    // Pumps until done() holds, the time passes or the connection fails (network_port.cpp only).
    template <typename Done>
    void PumpUntil(Done done, Clock::duration limit);
    void Handle(const CTelnetCommand& command);
    void HandleSettingAnswer(const std::vector<std::uint8_t>& parameters);
    bool SendNow(const std::vector<std::uint8_t>& bytes);
    void Fail(const std::string& reason);
    // The settings the server changed or refused; "" when none.
    std::string RefusedSetting(std::uint32_t rate) const;
    // The options and settings never answered, for the trace; "" when all were.
    std::string UnconfirmedSettings() const;
    // Printable text among the data received (what a server says before it hangs up).
    std::string ServerText() const;
    std::size_t Pending() const { return Incoming.size() - IncomingAt; }

    CNetworkAddress Where;
    CTcpConnection Connection;
    CTelnetDecoder Decoder;
    std::vector<CTelnetCommand> Commands;  // reused by each Pump
    std::vector<std::uint8_t> Incoming;    // data received and not yet read
    std::size_t IncomingAt = 0;
    std::vector<std::uint8_t> Outgoing;  // reused by each Write
    std::array<EOption, 256> Ours{};     // what we do (WILL), by option
    std::array<EOption, 256> Theirs{};   // what the server does (DO), by option
    std::array<std::optional<std::uint32_t>, kSettingCount> Answers{};
    std::optional<Clock::time_point> RateAnsweredAt;
    bool HeardFromServer = false;  // anything received
    bool HoldReplies = false;      // while listening first: answers wait in HeldReplies
    std::vector<std::uint8_t> HeldReplies;
    bool Failed = false;
    std::string NewFailure;
    double RoundTripMilliseconds = 0;
};
