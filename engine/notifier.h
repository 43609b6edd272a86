// How the engine tells a front end what happened: five messages, each with a command code and the
// bytes it names copied, so the receiver never reads engine memory that the worker may overwrite.
// PostNotification must not block: the dialog queues onto its thread, the CLI onto its loop,
// tests into a list.
#pragma once

#include <array>
#include <cstdint>

enum : std::uint32_t {
    WM_RX_RESPONSE = 1025,  // an answer or event; Code = command code
    WM_TX_FAILURE = 1026,   // the retries of a frame ran out; Code = command code
    WM_RX_ERROR = 1027,     // an error answer; Code = command code
    // A frame that no answer follows has been written whole (RUN_APPLICATION: the device starts
    // its application); Code = command code. A front end hands it to the workflow like the rest.
    WM_TX_SENT = 1028,
    // The engine has a hint about the link for the user (CUpdater::TakeHint); Code = ELinkHint.
    // Its trace line is written already; a front end without a place for hints may drop it.
    WM_LINK_HINT = 1029,
};

struct CEngineNotification {
    std::uint32_t Message = 0;
    std::uint32_t Code = 0;
    // Copies of the bytes the message names: READ_BOOT_INFO major and minor; the CrcVerified flag
    // for READ_CRC; the device's error code for ERROR_DATA_FPGA; RxData bytes 1 and 2 for the
    // other answers. DataLength is 0 when the message carries no data.
    std::array<std::uint8_t, 2> Data{};
    std::uint8_t DataLength = 0;
};

class CNotifier {
  public:
    virtual ~CNotifier() = default;
    // Called on the engine's threads; must return without waiting for the receiver.
    virtual void PostNotification(const CEngineNotification& notification) = 0;
};
