#include "capi/library_result.h"

#include "files/stamp.h"
#include "runner/exit_codes.h"

CLibraryResult RefusedResult(const std::string& port, const std::string& failure, int exitCode,
                             const std::string& reason) {
    CLibraryResult result;
    result.Refused = true;
    result.Failure = failure;
    result.ExitCode = exitCode;
    result.Reason = reason;
    result.Port = port;
    return result;
}

CLibraryResult ResultOfRecord(const CUnitRecord& record) {
    CLibraryResult result;
    result.Ok = record.Succeeded();
    // A HEX file that does not load, or an update the workflow did not start: before the port.
    result.Refused = record.ExitCode == kExitUsage;
    // A check of the runner's own names itself; a file that did not load is the job's fault
    // (the command line names that one "input-file"; to the library it is bad input as a whole).
    const bool fileRefused = record.Refused.empty() || record.Refused == "input-file";
    result.Failure = result.Refused && fileRefused && record.Outcome.Failure == EUpdateFailure::None
                         ? "input"
                         : FailureName(record);
    result.Reason = record.Error;
    result.ExitCode = record.ExitCode;
    result.Port = record.Port;
    result.Seconds = static_cast<double>(record.Elapsed.count()) / 1000.0;
    result.BytesWritten = record.BytesWritten;
    result.Crc = record.VerifiedCrc;
    result.FirmwareCurrent = record.Outcome.FirmwareCurrent;
    for (const CGivenStamp& given : record.Stamps) {
        result.Stamps.push_back({StampAddressText(given.Address), given.Format, given.Value});
    }
    return result;
}
