#include "cli/port_failure.h"

namespace {

struct CReasonHint {
    const char* Reason;  // as the port reports it
    const char* Hint;
};

constexpr CReasonHint kHints[] = {
    {"Permission denied", "is your user in the dialout group?"},
    {"Device or resource busy", "another program has the port open"},
};

}  // namespace

std::string DescribePortFailure(const std::string& message, const std::string& reason) {
    std::string text = message;
    if (reason.empty()) {
        return text;
    }
    text += ": " + reason;
    for (const CReasonHint& entry : kHints) {
        if (reason == entry.Reason) {
            text += std::string(" \u2014 ") + entry.Hint;
        }
    }
    return text;
}
