#include "cli/doctor_report.h"

std::string FormatHostReport(const CHostReport& report) {
    std::string text;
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
