// The frame the engine hands to its worker, with the one lock that guards it.
//
// SendCommand builds a frame on whichever thread asks for it (the front end's for a step's first
// frame, the worker's for the frames the response handler builds); the worker writes it,
// retransmits it, and withdraws it when an answer comes. The hand-over rules are this type's:
// - the payload (TxData), the encoded frame (TxPacket, TxPacketLen), the HEX record held over for
//   the next block and what the builder reads besides (the device's last data request, the
//   comparison in parts) are reached only under the lock, through Build and Change;
// - a build that fails publishes nothing: the frame in hand keeps its count, command and time-out
//   (the command builder writes TxPacket only in its last step, the encoding of a whole frame);
// - a build that succeeds publishes its command and time-out, and its transmission count last
//   (release), so the worker never sees a count for a half-built frame;
// - the worker takes each transmission as a copy, counted off under the same lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "files/image_files.h"

// The device's last data request with a valid stream type: where and how much it asked of each
// file.
struct CDataRequest {
    std::uint32_t Index_algo = 0;
    std::uint32_t Ndreq_algo = 0;
    std::uint32_t Index_data = 0;
    std::uint32_t Ndreq_data = 0;
    char StreamType = 0;
};

// How READ_CRC compares the device's flash with the MCU file.
enum class ECrcComparison {
    WholeSpan,  // one READ_CRC over the file's span (the verification after programming)
    // The span in parts (SplitImageSpan), one READ_CRC each, the next sent as soon as one
    // matches; the first that differs ends the comparison. An answer with the CRC of a part
    // already matched is taken, once a part, for a late copy (the device answered a
    // retransmission too): the part's own answer is still awaited, on its frame's own clock. The
    // front end hears of the end only, as it hears of a whole-span READ_CRC.
    InParts,
};

// A comparison in parts: the parts with the file's CRCs, the one asked for (past the end once the
// comparison has ended) and whether a late copy came while it was awaited.
struct CCrcParts {
    ECrcComparison Comparison = ECrcComparison::WholeSpan;
    std::vector<CImageSpanCrc> Parts;
    std::size_t Part = 0;
    bool LateCopySeen = false;
};

// How a programming pass went out: its records as the file holds them or packed, the data
// bytes of its longest data record, and the PROGRAM_FLASH frames it took (each counted once,
// however often it went out).
struct CProgramFigures {
    bool Packed = false;
    std::uint8_t LargestRecordData = 0;
    std::uint32_t Frames = 0;
};

// What the command builder works on.
struct CFrameWork {
    static constexpr std::size_t kBufferSize = 1000;
    static constexpr std::size_t kHeldRecordSize = 512;

    std::array<std::uint8_t, kBufferSize> TxData{};
    std::array<std::uint8_t, kBufferSize> TxPacket{};
    std::uint16_t TxPacketLen = 0;
    // The time-out of the frame in hand: the frames the engine builds on its own keep it.
    std::uint16_t TxTimeoutMs = 0;
    // A HEX record read for a PROGRAM_FLASH block that did not fit: it opens the next block.
    std::array<std::uint8_t, kHeldRecordSize> HeldRecord{};
    std::uint16_t HeldRecordLen = 0;
    CProgramFigures Program;  // of the programming pass under way, or the last one
    CDataRequest Request;
    CCrcParts Crc;
};

// How a frame that was built goes out.
struct CFrameSending {
    std::uint8_t Command = 0;
    std::uint16_t Transmissions = 0;
    std::uint16_t TimeoutMs = 0;
    bool AwaitsAnswer = false;  // bootloader mode: each transmission waits for the answer
};

// One transmission, as the worker takes it.
struct CTransmission {
    std::array<std::uint8_t, CFrameWork::kBufferSize> Bytes;
    std::uint16_t Length = 0;
    std::uint8_t Command = 0;
    std::uint16_t TimeoutMs = 0;
    bool AwaitsAnswer = false;
};

class COutgoingFrame {
  public:
    // Runs build(CFrameWork&) under the lock. It returns how the frame it left in TxPacket goes
    // out, or nothing when it built none. True when a frame was published.
    template <typename TBuild>
    bool Build(TBuild&& build) {
        std::lock_guard<std::mutex> guard(Lock);
        const std::optional<CFrameSending> sending = build(Work);
        if (!sending) {
            return false;
        }
        Work.TxTimeoutMs = sending->TimeoutMs;
        AwaitsAnswer = sending->AwaitsAnswer;
        LastSentCommand.store(sending->Command);
        FailedCommand.store(0);
        TxRetries.store(sending->Transmissions, std::memory_order_release);
        return true;
    }

    // Runs read(const CFrameWork&) under the lock and returns what it returns.
    template <typename TRead>
    decltype(auto) Read(TRead&& read) const {
        std::lock_guard<std::mutex> guard(Lock);
        return read(static_cast<const CFrameWork&>(Work));
    }

    // Runs change(CFrameWork&) under the lock and returns what it returns; publishes nothing.
    template <typename TChange>
    decltype(auto) Change(TChange&& change) {
        std::lock_guard<std::mutex> guard(Lock);
        return change(Work);
    }

    // The worker's side. The next transmission of the frame in hand, copied and counted off;
    // false when none is left.
    bool TakeTransmission(CTransmission& transmission);
    // The frame in hand once more, copied without counting it off: a transmission made early,
    // within the time its count gives. False when no frame was built.
    bool CopyInHand(CTransmission& transmission) const;
    // An answer came: nothing more of the frame goes out. Returns how many transmissions were
    // left.
    std::uint16_t Withdraw();
    // The answer was not this frame's after all: its transmissions left come back.
    void Restore(std::uint16_t transmissions);
    // The frame in hand went unanswered to its last transmission; it stays so until the next
    // frame is built. Returns its command.
    std::uint8_t MarkUnanswered();
    // A new run: nothing of the frame in hand goes out any more, and nothing counts as
    // unanswered.
    void Clear();

    // Any thread.
    std::uint16_t TransmissionsLeft() const { return TxRetries.load(std::memory_order_acquire); }
    std::uint8_t GetLastSentCommand() const { return LastSentCommand.load(); }
    // The command whose transmissions ran out unanswered; 0 while the frame in hand may still
    // be answered.
    std::uint8_t UnansweredCommand() const { return FailedCommand.load(); }

  private:
    friend struct CUpdaterProbe;  // tests read the frame and hold the lock

    mutable std::mutex Lock;
    CFrameWork Work;            // under Lock
    bool AwaitsAnswer = false;  // under Lock
    std::atomic<std::uint8_t> LastSentCommand{0};
    std::atomic<std::uint8_t> FailedCommand{0};
    std::atomic<std::uint16_t> TxRetries{0};  // published last
};
