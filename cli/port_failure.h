// How a port that cannot be opened is reported on the command line: the port's own sentence
// ("Unable to open COM port", "Error setting the COM port!") with the system's reason and, for the
// usual causes, what to do about it.
#pragma once

#include <string>
#include <vector>

#include "serial/message_presenter.h"

// Keeps the port's messages until the front end prints them with their reason.
class CRecordingPresenter : public CMessagePresenter {
  public:
    void ShowMessage(const char* text) override { Messages.emplace_back(text); }
    const std::vector<std::string>& GetMessages() const { return Messages; }

  private:
    std::vector<std::string> Messages;
};

// "<message>: <reason>" with a hint for permission and busy failures, e.g.
// "Unable to open COM port: Permission denied — is your user in the dialout group?".
std::string DescribePortFailure(const std::string& message, const std::string& reason);
