// The telnet stream of an RFC 2217 connection taken apart and put together: the data bytes with
// each 0xFF doubled, and the commands between them (option negotiations, subnegotiations, the
// two-byte commands). The decoder keeps its place between reads, so a command or a doubled 0xFF
// split across two reads is read as one; no data byte is lost or added, whatever arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr std::uint8_t kTelnetSe = 240;    // end of a subnegotiation
constexpr std::uint8_t kTelnetNop = 241;   // no operation
constexpr std::uint8_t kTelnetSb = 250;    // start of a subnegotiation
constexpr std::uint8_t kTelnetWill = 251;  // the sender offers or agrees to do an option
constexpr std::uint8_t kTelnetWont = 252;
constexpr std::uint8_t kTelnetDo = 253;  // the sender asks or agrees that the other side does it
constexpr std::uint8_t kTelnetDont = 254;
constexpr std::uint8_t kTelnetIac = 255;  // "interpret as command"; doubled, a data byte 0xFF

constexpr std::uint8_t kTelnetBinary = 0;
constexpr std::uint8_t kTelnetEcho = 1;
constexpr std::uint8_t kTelnetSuppressGoAhead = 3;
constexpr std::uint8_t kTelnetComPort = 44;  // RFC 2217

// One command of the stream: WILL/WONT/DO/DONT with its option, SB with its option and the
// parameters up to IAC SE (0xFF undoubled), or a two-byte command (NOP, GA...) alone.
struct CTelnetCommand {
    std::uint8_t Verb = 0;
    std::uint8_t Option = 0;
    std::vector<std::uint8_t> Parameters;
    bool operator==(const CTelnetCommand&) const = default;
};

class CTelnetDecoder {
  public:
    // Longest subnegotiation kept; a longer one is cut (its end is still found, and the data
    // after it is delivered).
    static constexpr std::size_t kMaxParameters = 64;

    // Takes the next bytes received: appends their data bytes to data and their complete
    // commands to commands, in the order they came.
    void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                std::vector<CTelnetCommand>& commands);
    // Forgets a command in progress (a new connection).
    void Reset();

  private:
    enum class EState {
        Data,
        Command,           // after IAC
        Option,            // after IAC WILL/WONT/DO/DONT
        SubOption,         // after IAC SB
        SubParameters,     // inside a subnegotiation
        SubParametersIac,  // after IAC inside a subnegotiation
    };
    void Command(std::uint8_t byte, std::vector<CTelnetCommand>& commands);

    EState State = EState::Data;
    CTelnetCommand Pending;
};

// Appends bytes to out as telnet data: each 0xFF doubled.
void AppendTelnetData(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);
// IAC verb option.
std::vector<std::uint8_t> TelnetNegotiation(std::uint8_t verb, std::uint8_t option);
// IAC SB option parameters IAC SE, a 0xFF among the parameters doubled.
std::vector<std::uint8_t> TelnetSubnegotiation(std::uint8_t option,
                                               const std::vector<std::uint8_t>& parameters);
