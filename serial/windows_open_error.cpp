/*
 * Sorts Windows error numbers into three groups, each answered with one piece of advice, and
 * returns an empty string for the rest.
 */
#include "serial/windows_open_error.h"

namespace {

// Windows' numbers (winerror.h), written out so this file builds anywhere.
constexpr unsigned long kFileNotFound = 2;
constexpr unsigned long kPathNotFound = 3;
constexpr unsigned long kAccessDenied = 5;
constexpr unsigned long kBadUnit = 20;
constexpr unsigned long kNotReady = 21;
constexpr unsigned long kGeneralFailure = 31;
constexpr unsigned long kSharingViolation = 32;
constexpr unsigned long kInvalidName = 123;
constexpr unsigned long kNoSuchDevice = 433;
constexpr unsigned long kDeviceNotConnected = 1167;

}  // namespace

// Several numbers share one text because the remedy is the same, whatever Windows calls the cause.
std::string WindowsOpenErrorWords(unsigned long error) {
    switch (error) {
        case kFileNotFound:
        case kPathNotFound:
        // A malformed name is treated like a missing port: in both cases the user has to pick one
        // that exists.
        case kInvalidName:
        case kNoSuchDevice:
            return "no such port: see Device Manager > Ports (COM & LPT)";
        case kAccessDenied:  // how Windows answers for a COM port another program holds
        case kSharingViolation:
            return "in use by another program: close it (a terminal, another updater), then try "
                   "again";
        case kBadUnit:
        case kNotReady:
        case kGeneralFailure:
        case kDeviceNotConnected:
            return "the port's adapter does not answer: unplug it, plug it in again and choose "
                   "its port";
        // The empty result tells the caller to use another text for this error.
        default:
            return {};
    }
}
