// The input files of a station, read once when the session starts and held for it: every unit is
// flashed from copies in a private folder, so each gets the firmware the session began with. A
// file changed on disk meanwhile is said once and not used.
//
//   CHeldFiles held;
//   if (!held.Hold(JobOf(options), reason)) ...  // a file that cannot be read
//   settings.Job = held.Job();                   // the copies, the originals' names in lines
//   for (const std::string& note : held.TakeChanges()) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runner/unit_job.h"

class CHeldFiles {
  public:
    CHeldFiles() = default;
    ~CHeldFiles();  // the copies go
    CHeldFiles(const CHeldFiles&) = delete;
    CHeldFiles& operator=(const CHeldFiles&) = delete;

    // Reads the job's files (MCU, and the FPGA files when given) and keeps a copy of each. False,
    // with the reason, when one cannot be read or copied.
    bool Hold(const CUnitJob& job, std::string& reason);
    // The job with the held copies in place of the files (the MCU file still named as given).
    const CUnitJob& Job() const { return HeldJob; }
    // What has changed on disk since the files were read, each file once: "MCU file fw.hex changed
    // on disk; this session keeps flashing the one read at its start".
    std::vector<std::string> TakeChanges();

  private:
    struct CHeld {
        const char* Role;
        std::string Original;
        std::string Copy;
        std::uint64_t Digest = 0;  // of the content read at the start
        std::optional<std::filesystem::file_time_type> Modified;
        std::uintmax_t Size = 0;
        bool Said = false;  // its change was told
    };

    bool HoldOne(const char* role, const std::string& path, std::string& copy, std::string& reason);

    std::filesystem::path Folder;
    std::vector<CHeld> Files;
    CUnitJob HeldJob;
};
