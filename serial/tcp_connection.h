// One TCP connection to a serial server, non-blocking, with TCP_NODELAY (the protocol's frames
// are small and answered one by one: Nagle's wait or a delayed acknowledgement would add tens of
// milliseconds to each) and keep-alive on. POSIX sockets or winsock; the worker's wait watches
// the connection and the link's wake channel together.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

// Why a connection could not be made, in a sentence with the system's words: "cannot resolve
// lab-host: Name or service not known", "nothing listening at 127.0.0.1 port 2000 (Connection
// refused)", "no answer from 10.0.0.7 port 2000 within 5 s".
struct CTcpFailure {
    std::string Reason;
    bool NoAnswer = false;  // the host did not answer within the time given
};

enum class ETcpWait {
    Readable,  // bytes, or the end of the connection, to receive
    Woken,     // the wake channel rang (left for the caller to drain)
    TimedOut,
};

class CTcpConnection {
  public:
#ifdef _WIN32
    using WakeHandle = void*;  // an event
    using SocketHandle = std::uintptr_t;
    static constexpr WakeHandle kNoWake = nullptr;
#else
    using WakeHandle = int;  // the read end of a pipe
    using SocketHandle = int;
    static constexpr WakeHandle kNoWake = -1;
#endif
    using Clock = std::chrono::steady_clock;

    CTcpConnection();
    ~CTcpConnection();
    CTcpConnection(const CTcpConnection&) = delete;
    CTcpConnection& operator=(const CTcpConnection&) = delete;

    // Resolves host and tries its addresses in turn until one accepts or the time runs out.
    bool Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit,
                 CTcpFailure& failure);
    // The address connected to, as people read it: "127.0.0.1 port 2000", "::1 port 2000".
    const std::string& PeerText() const {
        return Peer;
    }
    // How long the connection's handshake took: one round trip to the server and back.
    Clock::duration HandshakeTime() const {
        return Handshake;
    }

    // What has arrived, at most maxCount bytes, without waiting: the count; 0 when nothing has;
    // -1 when the connection ended or failed (reason says how).
    long Receive(std::uint8_t* buffer, std::size_t maxCount, std::string& reason);
    // Sends every byte before the deadline. False when the time ran out (reason empty) or the
    // connection failed (reason says how).
    bool Send(const std::uint8_t* bytes, std::size_t count, Clock::time_point deadline,
              std::string& reason);
    // Waits until something can be received, the wake channel rings (kNoWake: none) or the time
    // passes. A failed wait sleeps out the time, so no caller spins on it.
    ETcpWait Wait(int timeoutMs, WakeHandle wake);
    void Close();
    bool IsConnected() const;

  private:
    // Sets the options of a connected socket; the trace tells one that is refused.
    void SetOptions();
    // Acknowledges what was received without the delay a kernel may add: a server that waits
    // for the acknowledgement before it sends its next piece (Nagle's rule) would otherwise
    // wait up to 40 ms for it.
    void AcknowledgeAtOnce();

    SocketHandle Socket;
    std::string Peer;
    Clock::duration Handshake{};
#ifdef _WIN32
    bool Started = false;       // WSAStartup done
    void* ReadEvent = nullptr;  // signalled when bytes or the connection's end arrive
#endif
};
