/*
 * Splits a received telnet stream into data and commands one byte at a time, and builds the
 * escaped bytes for the other direction. Decode follows State; the byte after an IAC goes to
 * Command, which picks the next state, while Pending gathers the verb, option and parameters until
 * the command is complete and copied out. These two members are all that lasts between calls, so a
 * decoder serves one stream and needs Reset before another. The building functions keep no state.
 */
#include "serial/telnet_codec.h"

void CTelnetDecoder::Reset() {
    State = EState::Data;
    Pending = CTelnetCommand{};
}

void CTelnetDecoder::Decode(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& data,
                            std::vector<CTelnetCommand>& commands) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (State) {
            case EState::Data:
                if (byte == kTelnetIac) {
                    State = EState::Command;
                } else {
                    data.push_back(byte);
                }
                break;
            case EState::Command:
                if (byte == kTelnetIac) {
                    data.push_back(kTelnetIac);
                    State = EState::Data;
                } else {
                    Command(byte, commands);
                }
                break;
            case EState::Option:
                // For a negotiation the option is the last byte: 255 253 44 yields Verb 253 and
                // Option 44.
                Pending.Option = byte;
                commands.push_back(Pending);
                State = EState::Data;
                break;
            case EState::SubOption:
                Pending.Option = byte;
                State = EState::SubParameters;
                break;
            case EState::SubParameters:
                if (byte == kTelnetIac) {
                    State = EState::SubParametersIac;
                } else if (Pending.Parameters.size() < kMaxParameters) {
                    Pending.Parameters.push_back(byte);
                }
                break;
            // A doubled IAC is one parameter byte, so 255 250 44 1 255 255 255 240 yields option
            // 44 with parameters 1 and 255. The size limit applies to that byte as well.
            case EState::SubParametersIac:
                if (byte == kTelnetIac) {
                    if (Pending.Parameters.size() < kMaxParameters) {
                        Pending.Parameters.push_back(kTelnetIac);
                    }
                    State = EState::SubParameters;
                    break;
                }
                // IAC SE ends it; IAC and any other command ends it too (a peer that forgot
                // the SE), and that command is read as such.
                commands.push_back(Pending);
                if (byte == kTelnetSe) {
                    State = EState::Data;
                } else {
                    // Pending has to be pushed before this call, which clears it for the new
                    // command.
                    Command(byte, commands);
                }
                break;
        }
    }
}

// The byte after an IAC that is not a second IAC.
void CTelnetDecoder::Command(std::uint8_t byte, std::vector<CTelnetCommand>& commands) {
    // A fresh command, so that no option or parameters of the previous one show up in this one.
    Pending = CTelnetCommand{};
    Pending.Verb = byte;
    if (byte == kTelnetWill || byte == kTelnetWont || byte == kTelnetDo || byte == kTelnetDont) {
        State = EState::Option;
    } else if (byte == kTelnetSb) {
        State = EState::SubOption;
    } else {
        commands.push_back(Pending);  // NOP, GA, DM, BRK, a stray SE...: nothing to wait for
        State = EState::Data;
    }
}

// Adds to out without clearing it, so it can follow a header already written there.
void AppendTelnetData(const std::uint8_t* bytes, std::size_t count,
                      std::vector<std::uint8_t>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == kTelnetIac) {
            out.push_back(kTelnetIac);
        }
    }
}

std::vector<std::uint8_t> TelnetNegotiation(std::uint8_t verb, std::uint8_t option) {
    return {kTelnetIac, verb, option};
}

std::vector<std::uint8_t> TelnetSubnegotiation(std::uint8_t option,
                                               const std::vector<std::uint8_t>& parameters) {
    // The framing IACs are written directly and only the parameters pass through the doubling; a
    // doubled IAC would be read as data. Option 44 with parameters 5 and 255 becomes 255 250 44 5
    // 255 255 255 240.
    std::vector<std::uint8_t> out = {kTelnetIac, kTelnetSb, option};
    AppendTelnetData(parameters.data(), parameters.size(), out);
    out.push_back(kTelnetIac);
    out.push_back(kTelnetSe);
    return out;
}
