/*
 * Passes a built frame to the thread that writes it and keeps the number of transmissions it has
 * left. Every method here takes the same lock, so bytes, length, command and time-out copied out
 * together belong to one frame. The count gates TakeTransmission; CopyInHand goes by the packet's
 * length.
 */
#include "engine/outgoing_frame.h"

#include <algorithm>

bool COutgoingFrame::TakeTransmission(CTransmission& transmission) {
    std::lock_guard<std::mutex> guard(Lock);
    const std::uint16_t left = TxRetries.load(std::memory_order_acquire);
    if (left == 0) {
        return false;
    }
    transmission.Length = Work.TxPacketLen;
    std::copy_n(Work.TxPacket.begin(), Work.TxPacketLen, transmission.Bytes.begin());
    transmission.Command = LastSentCommand.load();
    transmission.TimeoutMs = Work.TxTimeoutMs;
    transmission.AwaitsAnswer = AwaitsAnswer;
    TxRetries.store(static_cast<std::uint16_t>(left - 1));
    return true;
}

bool COutgoingFrame::CopyInHand(CTransmission& transmission) const {
    std::lock_guard<std::mutex> guard(Lock);
    // The length outlives the count: a frame can still be copied after its last transmission,
    // Withdraw or Clear.
    if (Work.TxPacketLen == 0) {
        return false;
    }
    transmission.Length = Work.TxPacketLen;
    std::copy_n(Work.TxPacket.begin(), Work.TxPacketLen, transmission.Bytes.begin());
    transmission.Command = LastSentCommand.load();
    transmission.TimeoutMs = Work.TxTimeoutMs;
    transmission.AwaitsAnswer = AwaitsAnswer;
    return true;
}

std::uint16_t COutgoingFrame::Withdraw() {
    std::lock_guard<std::mutex> guard(Lock);
    // Reads and zeroes the count in one step; Restore can put the returned number back.
    return TxRetries.exchange(0);
}

void COutgoingFrame::Restore(std::uint16_t transmissions) {
    std::lock_guard<std::mutex> guard(Lock);
    TxRetries.store(transmissions);
}

std::uint8_t COutgoingFrame::MarkUnanswered() {
    std::lock_guard<std::mutex> guard(Lock);
    const std::uint8_t command = LastSentCommand.load();
    FailedCommand.store(command);
    return command;
}

void COutgoingFrame::Clear() {
    std::lock_guard<std::mutex> guard(Lock);
    TxRetries.store(0);
    FailedCommand.store(0);
}
