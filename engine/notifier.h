// How the engine tells a front end what happened: an event with a code and the bytes it names
// copied, so the receiver never reads engine memory that the worker may overwrite.
// PostNotification must not block: the dialog queues onto its thread, the CLI onto its loop,
// tests into a list.
#pragma once

#include <array>
#include <cstdint>

enum class EEngineEvent : std::uint8_t {
    Response,         // an answer of the device; Code = its command code
    TransmitFailure,  // the retries of a frame ran out; Code = command code
    ErrorAnswer,      // an answer that ends its step in error; Code = command code
    // A frame that no answer follows has been written whole (RUN_APPLICATION: the device starts
    // its application); Code = command code. A front end hands it to the workflow like the rest.
    FrameSent,
    // The engine has a hint about the link for the user (CUpdater::TakeHint); Code = ELinkHint.
    // Its trace line is written already; a front end without a place for hints may drop it.
    LinkHint,
    // The last chunk of a VME file has been built (it is shorter than the device asked for);
    // Code = STREAM_ALGO_COMPLETE or STREAM_DATA_COMPLETE. It comes before the request's Response.
    StreamEnd,
    // The engine has stopped answering the device's data requests: too many in a row made no
    // progress; Code = REQUEST_DATA_FPGA.
    FpgaRequestsStalled,
    // The port hung up or failed (CSerialLink::PortFailure says why); once per worker; Code 0.
    PortFailed,
};

struct CEngineNotification {
    EEngineEvent Event = EEngineEvent::Response;
    std::uint32_t Code = 0;
    // Copies of the bytes the event names: READ_BOOT_INFO major and minor; the CrcVerified flag
    // for READ_CRC; the device's error code for ERROR_DATA_FPGA; RxData bytes 1 and 2 for the
    // other answers. DataLength is 0 when the event carries no data.
    std::array<std::uint8_t, 2> Data{};
    std::uint8_t DataLength = 0;

    bool operator==(const CEngineNotification&) const = default;
};

class CNotifier {
  public:
    virtual ~CNotifier() = default;
    // Called on the engine's threads; must return without waiting for the receiver.
    virtual void PostNotification(const CEngineNotification& notification) = 0;
};
