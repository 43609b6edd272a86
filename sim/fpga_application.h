// The device's application firmware as far as the line sees it: it pulls the VME data file and
// then the algo file from the host chunk by chunk, checks every answer, and ends with
// COMPLETE_DATA_FPGA or ERROR_DATA_FPGA. Pure logic: the simulator feeds it frames and time and
// sends the payloads it hands back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/device_config.h"
#include "sim/sim_clock.h"

enum class EFpgaPhase {
    NotStarted,  // still in the bootloader
    Starting,    // RUN_APPLICATION received, first request not yet sent
    Streaming,
    Complete,  // COMPLETE_DATA_FPGA sent
    Error,     // ERROR_DATA_FPGA sent
    Idle,      // started with PullFpgaFiles off
};

const char* FpgaPhaseName(EFpgaPhase phase);

struct CFpgaStatus {
    EFpgaPhase Phase = EFpgaPhase::NotStarted;
    std::uint8_t ErrorCode = 0;  // the code sent with ERROR_DATA_FPGA
    unsigned RequestsSent = 0;   // REQUEST_DATA_FPGA frames, re-requests included
    unsigned ReRequests = 0;     // requests repeated after a time-out
    unsigned AnswersAccepted = 0;
    unsigned StaleAnswers = 0;               // late copies of an answer already taken, ignored
    unsigned StrayFrames = 0;                // valid frames that were no answer to anything
    std::vector<std::uint8_t> DataReceived;  // what the host served, placed at its offsets
    std::vector<std::uint8_t> AlgoReceived;
    std::vector<std::vector<std::uint8_t>> UnknownTypeAnswers;  // payloads answering a bad type
};

class CFpgaApplication {
  public:
    using Sender = std::function<void(std::vector<std::uint8_t> payload)>;

    CFpgaApplication(const CDeviceConfig& config, Sender send);

    void Start(SimClock::time_point now);
    // A host frame with a good CRC (payload without the CRC).
    void OnFrame(const std::vector<std::uint8_t>& payload, SimClock::time_point now);
    // Time-outs; returns true when a request was repeated (a partial answer is then stale).
    bool Tick(SimClock::time_point now);
    std::optional<SimClock::time_point> NextDeadline() const;
    const CFpgaStatus& Status() const { return FpgaState; }

  private:
    struct CRequest {
        std::uint32_t Offset = 0;
        std::uint8_t Type = 0;
        std::uint16_t Count = 0;
        bool UnknownType = false;
    };

    void IssueNext(SimClock::time_point now);
    void SendRequest(SimClock::time_point now, bool repeat);
    void Finish(std::uint8_t errorCode);
    bool AcceptAnswer(const std::vector<std::uint8_t>& payload, SimClock::time_point now);
    std::vector<std::uint8_t>& Received(std::uint8_t type);
    const std::optional<std::vector<std::uint8_t>>& Expected(std::uint8_t type) const;

    const CDeviceConfig& Configuration;
    Sender Send;
    CFpgaStatus FpgaState;
    SimClock::time_point StartAt{};
    SimClock::time_point Deadline{};
    CRequest Pending;
    std::optional<CRequest> LastAccepted;
    unsigned RetriesLeft = 0;
    unsigned DistinctRequests = 0;
    std::uint8_t Stream = kStreamData;
    std::uint32_t NextOffset = 0;
};
