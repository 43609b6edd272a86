/*
 * Sends the reason through the shared streams, the JSON result after its error event, and returns
 * code unchanged.
 */
#include "cli/early_end.h"

#include "cli/json_reporter.h"

int EndBeforeStart(CConsoleStreams& streams, bool json, int code, const std::string& text) {
    streams.WriteErr("varnel-flash: " + text);
    if (json) {
        streams.WriteOut(CJsonLine("error").AddString("text", text).Text());
        streams.WriteOut(EarlyResultLine(code, text).Text());
    }
    return code;
}
