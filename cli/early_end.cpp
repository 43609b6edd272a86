#include "cli/early_end.h"

#include "cli/json_line.h"

int EndBeforeStart(CConsoleStreams& streams, bool json, int code, const std::string& text) {
    streams.WriteErr("varnel-flash: " + text);
    if (json) {
        streams.WriteOut(CJsonLine("error").AddString("text", text).Text());
        streams.WriteOut(CJsonLine("result")
                             .AddBool("ok", false)
                             .AddInt("exit_code", code)
                             .AddString("error", text)
                             .Text());
    }
    return code;
}
