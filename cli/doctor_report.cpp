/*
 * Tries ports on serial servers and turns a host check into text and an exit code. CheckServerPort
 * opens and closes a real link while a trace sink on this thread collects what the link says, and
 * that text becomes the line of a port that opened. FormatHostReport prints such lines ahead of
 * the local ports. The problem count and the exit code come from report.Findings alone, so a
 * server's finding counts only once it is in the report.
 */
#include "cli/doctor_report.h"

#include <mutex>
#include <string_view>

#include "base/log.h"
#include "serial/serial_link.h"

namespace {

// The link's own lines ("[SerialLink] ..."), kept while a check runs on this thread.
class CLinkLines : public CTraceSink {
  public:
    void Write(const char* text, std::size_t length) override {
        std::lock_guard<std::mutex> guard(Lock);
        Text.append(text, length);
    }
    // Keeps the tagged lines, strips the tag and joins the rest: "[SerialLink] a", "other",
    // "[SerialLink] b" gives "a; b". Without a tagged line the result is empty.
    std::string Joined() const {
        static constexpr std::string_view kTag = "[SerialLink] ";
        std::lock_guard<std::mutex> guard(Lock);
        std::string joined;
        std::size_t start = 0;
        while (start < Text.size()) {
            std::size_t end = Text.find('\n', start);
            // A last line without a line end runs to the end of the text; start then passes the
            // size and the loop stops.
            if (end == std::string::npos) {
                end = Text.size();
            }
            const std::string_view line = std::string_view(Text).substr(start, end - start);
            if (line.substr(0, kTag.size()) == kTag) {
                joined += (joined.empty() ? "" : "; ") + std::string(line.substr(kTag.size()));
            }
            start = end + 1;
        }
        return joined;
    }

  private:
    mutable std::mutex Lock;
    std::string Text;
};

}  // namespace

CServerCheck CheckServerPort(const std::string& url, std::uint32_t baudRate) {
    CLinkLines lines;
    CPortOpenError error;
    {
        // The scope comes after lines and before link, so the sink outlives it and the link's
        // destructor still runs under it.
        CThreadTraceScope scope(&lines);
        CSerialLink link;
        error = link.Open(url, baudRate);
        link.Close();
    }
    CServerCheck check;
    if (!error.IsError()) {
        check.Line = url + ": " + lines.Joined();
        return check;
    }
    check.Line = url + ": not reached";
    CHostFinding finding;
    finding.Port = url;
    finding.Problem = url + ": " + error.Message + " (" + error.Reason + ")";
    // A refused setting means the server did answer, so the advice concerns the rate and not the
    // connection.
    finding.Fix = error.Message == std::string(CSerialLink::kErrorSetting)
                      ? "let the server take " + std::to_string(baudRate) +
                            " bit/s 8N1 without flow control for this port (ser2net: a rate it "
                            "knows, RFC 2217 allowed on the connection), or give --baud a rate it "
                            "takes"
                      : "check that the serial server runs and serves this port (ser2net: the "
                        "connection in its configuration), that the host and port number are "
                        "right and that no firewall stands between; then update again";
    if (error.Message == std::string(CSerialLink::kErrorSetting)) {
        check.Line = url + ": reached, settings refused";
    }
    check.Finding = finding;
    return check;
}

std::string FormatHostReport(const CHostReport& report,
                             const std::vector<std::string>& serverLines) {
    std::string text;
    for (const std::string& line : serverLines) {
        text += line + "\n";
    }
    for (const CPortInfo& port : report.Ports) {
        text += port.Path + ": " + DescribePort(port, EPortWording::Doctor) + "\n";
    }
    for (const CHostFinding& finding : report.Findings) {
        text += "problem: " + finding.Problem + "\n";
        text += "    fix: " + finding.Fix + "\n";
    }
    const std::size_t count = report.Findings.size();
    if (count == 0) {
        text += "nothing found that stands in the way of an update\n";
    } else {
        text += std::to_string(count) + (count == 1 ? " problem" : " problems") + " found\n";
    }
    return text;
}

int DoctorExitCode(const CHostReport& report) {
    return report.Findings.empty() ? 0 : 1;
}
