/*
 * Turns a finished unit record into the short words its readers see. DescribeResult takes the
 * failed case's name from FailureName, where the runner's own refusal outranks the update's
 * failure.
 */
#include "runner/unit_record.h"

#include <cstdio>

#include "runner/exit_codes.h"

std::string FailureName(const CUnitRecord& record) {
    return record.Refused.empty() ? UpdateFailureName(record.Outcome.Failure) : record.Refused;
}

std::string DescribeResult(const CUnitRecord& record) {
    if (record.Succeeded()) {
        if (!record.Outcome.FirmwareCurrent) {
            return "succeeded";
        }
        // Ending in CheckingFirmware reads as a match; ending at another step reads as current.
        return record.Outcome.Step == EUpdateStep::CheckingFirmware ? "matches the file"
                                                                    : "already current";
    }
    if (record.Outcome.Failure != EUpdateFailure::None || !record.Refused.empty()) {
        return "failed: " + FailureName(record);
    }
    // A nonzero exit code with no failure or refusal recorded.
    return "failed";
}

std::string FormatSeconds(std::chrono::milliseconds elapsed) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(elapsed.count()) / 1000.0);
    return text;
}
