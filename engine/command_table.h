// The protocol's commands, one row each: everything that the engine and the workflow do
// differently from one command to the next, apart from the bytes of its payload (the command
// builder) and what its answer leads to (the response handler). The row says in which protocol
// mode its frame is built, which step of an update the frame starts, how often it goes out and how
// long each transmission waits, whether its unanswered end and its written end are reported,
// how its step's progress is counted, and whether its answers are timed.
#pragma once

#include <cstdint>
#include <optional>

#include "engine/answer_timing.h"

// Command codes (byte 0 of every payload).
enum : std::uint8_t {
    READ_BOOT_INFO = 1,
    ERASE_FLASH = 2,
    PROGRAM_FLASH = 3,
    READ_CRC = 4,
    RUN_APPLICATION = 5,
    COMPLETE_DATA_FPGA = 67,  // 'C'
    REQUEST_DATA_FPGA = 68,   // 'D'
    ERROR_DATA_FPGA = 69,     // 'E'
    PROGRAM_DATA_FPGA = 80,   // 'P'
};

// Stream types of a REQUEST_DATA_FPGA frame.
enum : char {
    FILE_ALGO_FPGA = 'a',
    FILE_DATA_FPGA = 'd',
};

// The end-of-stream codes, one a stream type: never on the wire, the code of
// EEngineEvent::StreamEnd.
enum : std::uint8_t {
    STREAM_ALGO_COMPLETE = 70,   // 'F'
    STREAM_DATA_COMPLETE = 102,  // 'f'
};

// Protocol modes.
enum : std::uint8_t {
    PROTOCOL_MODE_BOOTLOADER = 1,  // SOH/DLE/EOT frames, answers awaited and retransmitted
    PROTOCOL_MODE_FPGA = 2,        // raw frames, sent once, nothing awaited
};

// The step an update is at, or ended at. A command's row names the step its first frame starts;
// OpeningPort and CheckingFirmware (READ_CRC before anything changes) are the workflow's own.
enum class EUpdateStep {
    None,                 // no update yet
    OpeningPort,          // "Update" pressed, the port being opened
    Connecting,           // READ_BOOT_INFO
    CheckingFirmware,     // READ_CRC before any change: does the device hold the file?
    Erasing,              // ERASE_FLASH
    Programming,          // PROGRAM_FLASH, block after block
    Verifying,            // READ_CRC
    StartingApplication,  // RUN_APPLICATION queued, not yet written
    ServingFpga,          // the application pulls the FPGA files
};

// What a step's progress counts.
enum class EProgressUnit {
    None,           // the step has no measure
    Records,        // HEX records programmed
    Transmissions,  // verification's CRC requests
    Bytes,          // FPGA bytes served
};

// Transmissions of the frames the engine builds on its own to go on with programming (the next
// PROGRAM_FLASH block); READ_CRC's progress counts its transmissions against it.
inline constexpr std::uint16_t kFollowUpTransmissions = 2;

struct CCommandRow {
    std::uint8_t Code = 0;
    const char* Name = "";       // as the trace writes it
    std::uint8_t Mode = 0;       // the protocol mode its frame is built in
    std::uint8_t ModeAfter = 0;  // the mode once it is built: what the line speaks next
    EUpdateStep Step = EUpdateStep::None;
    // A step's first frame (what the front end sends) goes out Transmissions times and waits
    // TimeoutMs for its answer each time (0: keeps the time-out of the frame before it). The
    // frames the engine builds on its own within the step (the next block, the next part of a
    // comparison, the next chunk) go out NextTransmissions times with the time-out of the frame
    // before them.
    std::uint16_t Transmissions = 0;
    std::uint16_t TimeoutMs = 0;
    std::uint16_t NextTransmissions = 0;
    // Within the time its transmissions give, a frame goes out again as soon as its answer is
    // clearly overdue (CRetransmitTimer): the blocks of programming, many of one kind, whose
    // answers teach the device's usual time. Any awaited frame goes out again at once when its
    // answer came damaged.
    bool ResentWhenOverdue = false;
    bool ReportedWhenUnanswered = false;  // EEngineEvent::TransmitFailure when its retries run out
    bool ReportedWhenSent = false;        // EEngineEvent::FrameSent once it has been written whole
    EProgressUnit ProgressUnit = EProgressUnit::None;
    std::optional<EExchange> TimedExchange;  // the answers whose timing tells a slow adapter
};

inline constexpr CCommandRow kCommandTable[] = {
    {.Code = READ_BOOT_INFO,
     .Name = "READ_BOOT_INFO",
     .Mode = PROTOCOL_MODE_BOOTLOADER,
     .ModeAfter = PROTOCOL_MODE_BOOTLOADER,
     .Step = EUpdateStep::Connecting,
     .Transmissions = 4,
     .TimeoutMs = 500,
     .NextTransmissions = 4,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::None,
     .TimedExchange = std::nullopt},
    {.Code = ERASE_FLASH,
     .Name = "ERASE_FLASH",
     .Mode = PROTOCOL_MODE_BOOTLOADER,
     .ModeAfter = PROTOCOL_MODE_BOOTLOADER,
     .Step = EUpdateStep::Erasing,
     .Transmissions = 3,
     .TimeoutMs = 3000,
     .NextTransmissions = 3,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::None,
     .TimedExchange = std::nullopt},
    {.Code = PROGRAM_FLASH,
     .Name = "PROGRAM_FLASH",
     .Mode = PROTOCOL_MODE_BOOTLOADER,
     .ModeAfter = PROTOCOL_MODE_BOOTLOADER,
     .Step = EUpdateStep::Programming,
     .Transmissions = 3,
     .TimeoutMs = 500,
     .NextTransmissions = kFollowUpTransmissions,
     .ResentWhenOverdue = true,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::Records,
     .TimedExchange = EExchange::Programming},
    // Each part of a comparison in parts goes out as the first part does.
    {.Code = READ_CRC,
     .Name = "READ_CRC",
     .Mode = PROTOCOL_MODE_BOOTLOADER,
     .ModeAfter = PROTOCOL_MODE_BOOTLOADER,
     .Step = EUpdateStep::Verifying,
     .Transmissions = 3,
     .TimeoutMs = 3000,
     .NextTransmissions = 3,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::Transmissions,
     .TimedExchange = std::nullopt},
    // Written once, framed; the started application speaks raw frames and is not waited for
    // (the time-out only paces the worker's next look). The MCU update ends the moment it has
    // gone out.
    {.Code = RUN_APPLICATION,
     .Name = "RUN_APPLICATION",
     .Mode = PROTOCOL_MODE_BOOTLOADER,
     .ModeAfter = PROTOCOL_MODE_FPGA,
     .Step = EUpdateStep::StartingApplication,
     .Transmissions = 1,
     .TimeoutMs = 10,
     .NextTransmissions = 1,
     .ReportedWhenUnanswered = false,
     .ReportedWhenSent = true,
     .ProgressUnit = EProgressUnit::None,
     .TimedExchange = std::nullopt},
    // The answers to the application's data requests: each goes out once.
    {.Code = REQUEST_DATA_FPGA,
     .Name = "REQUEST_DATA_FPGA",
     .Mode = PROTOCOL_MODE_FPGA,
     .ModeAfter = PROTOCOL_MODE_FPGA,
     .Step = EUpdateStep::ServingFpga,
     .Transmissions = 1,
     .TimeoutMs = 0,
     .NextTransmissions = 1,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::Bytes,
     .TimedExchange = EExchange::FpgaServing},
    // A diagnostic frame that no step sends.
    {.Code = PROGRAM_DATA_FPGA,
     .Name = "PROGRAM_DATA_FPGA",
     .Mode = PROTOCOL_MODE_FPGA,
     .ModeAfter = PROTOCOL_MODE_FPGA,
     .Step = EUpdateStep::None,
     .Transmissions = 1,
     .TimeoutMs = 0,
     .NextTransmissions = 1,
     .ReportedWhenUnanswered = true,
     .ReportedWhenSent = false,
     .ProgressUnit = EProgressUnit::None,
     .TimedExchange = std::nullopt},
};

// The row of a command the host builds; nothing for any other code.
constexpr const CCommandRow* CommandRowOf(std::uint32_t code) {
    for (const CCommandRow& row : kCommandTable) {
        if (row.Code == code) {
            return &row;
        }
    }
    return nullptr;
}
