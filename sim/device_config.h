// Everything that shapes the simulated device: its identity and timing, the FPGA files its
// application pulls, and the faults it can be told to commit. Set before Start (or changed while
// running through CDeviceSimulator::ModifyConfig).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <vector>

// Command codes the device knows.
inline constexpr std::uint8_t kReadBootInfo = 0x01;
inline constexpr std::uint8_t kEraseFlash = 0x02;
inline constexpr std::uint8_t kProgramFlash = 0x03;
inline constexpr std::uint8_t kReadCrc = 0x04;
inline constexpr std::uint8_t kRunApplication = 0x05;
inline constexpr std::uint8_t kCompleteDataFpga = 0x43;  // 'C'
inline constexpr std::uint8_t kRequestDataFpga = 0x44;   // 'D'
inline constexpr std::uint8_t kErrorDataFpga = 0x45;     // 'E'
inline constexpr std::uint8_t kStreamAlgo = 'a';
inline constexpr std::uint8_t kStreamData = 'd';

// Largest data block a host answer can carry.
inline constexpr std::uint16_t kMaxAnswerData = 990;

// Error codes the application puts in byte 6 of ERROR_DATA_FPGA when it gives up by itself.
inline constexpr std::uint8_t kFpgaErrorWrongChunk = 0x01;    // offset, type or count not as asked
inline constexpr std::uint8_t kFpgaErrorDataMismatch = 0x02;  // bytes differ from the file, or the
                                                              // stream ended at the wrong place
inline constexpr std::uint8_t kFpgaErrorNoAnswer = 0x03;      // no answer after the re-requests

// Matches every command in a fault's Command field.
inline constexpr std::uint8_t kAnyCommand = 0;
// A Times value that never runs out.
inline constexpr unsigned kAlways = std::numeric_limits<unsigned>::max();

// A fault that hits the device's first Times frames of one command (kAnyCommand: of all frames,
// counted together). Times 0 turns it off.
struct CFrameFault {
    std::uint8_t Command = kAnyCommand;
    unsigned Times = 0;
};

struct CLateAnswerFault : CFrameFault {
    unsigned DelayMs = 0;
};

struct CDuplicateAnswerFault : CFrameFault {
    unsigned GapMs = 50;  // pause before the copy, so the host reads it apart from the first
};

struct CSplitAnswerFault : CFrameFault {
    unsigned BurstBytes = 0;  // 0: two bursts cut right after the first DLE (the middle if none)
    unsigned GapMs = 30;      // pause between bursts
};

struct CGarbageFault : CFrameFault {
    std::vector<std::uint8_t> Bytes{0x00, 0x55, 0xAA, 0xFF, 0x7E};
};

struct CFpgaErrorFault {
    std::uint8_t Code = 0;
    unsigned AfterAnswers = 0;  // ERROR_DATA_FPGA in place of the request after this many answers
};

struct COddRequestFault {
    unsigned AtRequest = 0;  // 0-based index among the application's distinct requests
    std::uint16_t Count = 1000;
    std::uint8_t StreamType = 'x';
};

struct CDeviceConfig {
    // Bootloader.
    std::uint8_t VersionMajor = 1;
    std::uint8_t VersionMinor = 0;
    unsigned EraseDelayMs = 50;     // time the erase takes before the answer
    unsigned ProgramDelayMs = 0;    // time each PROGRAM_FLASH block takes before the answer
    bool AnswerBadRecords = false;  // answer a PROGRAM_FLASH frame whose records are faulty
    // The flash at start, as an earlier update left it: packed HEX records (count, address hi,
    // address lo, type, data, checksum, ...) as PROGRAM_FLASH frames carry them. Empty: erased.
    std::vector<std::uint8_t> InitialFlashRecords;

    // Application (after RUN_APPLICATION).
    bool PullFpgaFiles = true;  // false: the application starts and stays quiet
    unsigned AppStartDelayMs = 50;
    std::uint16_t ChunkSize = 256;
    unsigned RequestTimeoutMs = 300;  // wait for an answer before asking again
    unsigned RequestRetries = 3;      // re-requests before giving up with kFpgaErrorNoAnswer
    // The files the answers are checked against; without one, any consistent answers are taken.
    std::optional<std::vector<std::uint8_t>> DataFile;
    std::optional<std::vector<std::uint8_t>> AlgoFile;
    // Back in the bootloader this many ms after RUN_APPLICATION, the flash kept, as a unit that is
    // reset (by its watchdog, a button or its power) then is: a second update finds it. 0: the
    // application runs until the simulator ends.
    unsigned ResetAfterMs = 0;

    // Line: bytes no faster than LineBaud / 10 per second, both ways (0: as fast as the line goes).
    unsigned LineBaud = 0;
    // Bit errors on the line, both ways (CLineNoise): the probability that a data bit crossing it
    // is flipped (0: a clean line), and the seed that makes them the same from run to run. Each
    // direction draws from its own generator (the seed, and the seed plus one).
    double NoiseBitErrorRate = 0;
    std::uint64_t NoiseSeed = 1;

    // A USB-serial adapter between the device and the host (CUsbAdapter): its latency timer in
    // ms, FTDI's default being 16. 0: no adapter, the device's bytes reach the host as they leave
    // the line.
    unsigned AdapterLatencyMs = 0;
    // Whether the adapter's driver takes the host's low-latency request (its timer then ticks
    // every millisecond). On a pty the request travels over the side channel of
    // sim/adapter_control.h; false: no side channel, the pty refuses the request itself.
    bool AdapterTakesLowLatency = true;
    // The low-latency flag as the host finds it (another program may have left it set).
    bool AdapterLowLatencyAtStart = false;

    // Faults.
    // Command -> its first K frames ignored entirely; kAnyCommand: the first K frames whatever
    // their command, counted together.
    std::map<std::uint8_t, unsigned> SilentFirst;
    CLateAnswerFault LateAnswer;
    CDuplicateAnswerFault DuplicateAnswer;
    CFrameFault CorruptAnswerCrc;
    CSplitAnswerFault SplitAnswer;
    CGarbageFault GarbageBeforeAnswer;
    std::uint16_t ReadCrcXor = 0;  // XORed into the CRC that READ_CRC answers
    std::optional<CFpgaErrorFault> FpgaError;
    std::optional<COddRequestFault> OversizeRequest;     // uses Count
    std::optional<COddRequestFault> UnknownTypeRequest;  // uses StreamType
    // The first copy of request AtRequest goes out cut to Count payload bytes (a frame with a
    // valid CRC over fewer than the 8 bytes of a request); its repeats go out whole.
    std::optional<COddRequestFault> ShortRequest;
    unsigned UnplugAfterFrames = 0;  // close the line on receiving this many frames (0: never)
};
