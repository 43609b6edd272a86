// What the library's caller asked for, as the C interface's setters leave it: values only, checked
// when the job is run (CheckLibraryJob) so that a bad job becomes a refused result, never a crash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/stop_request.h"
#include "runner/unit_job.h"

struct CLibraryJob {
    std::string HexPath;
    std::optional<std::string> AlgoPath;
    std::optional<std::string> DataPath;
    std::uint32_t BaudRate = 460800;
    int Check = 0;  // varnel_check
    std::uint32_t FpgaTimeoutMs = 30000;
    std::optional<std::string> TracePath;
    std::vector<std::string> Stamps;  // "ADDRESS,FORMAT,SOURCE", as varnel-flash --stamp takes them
    std::optional<std::string> StampState;
};

// Why the job cannot run (the first fault found, in words for people), or nothing; unit gets the
// runner's job when it can. Looks at the files (there, readable, not empty) but sends nothing.
std::optional<std::string> CheckLibraryJob(const CLibraryJob& job, CUnitJob& unit);
