// A program run for the first line it prints: without a shell (the path or a name looked up in
// PATH, no arguments), with variables added to its environment, its standard input empty and its
// standard error the caller's. Used for a stamp's value handed out by the factory's own system.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct CProgramLine {
    bool Succeeded = false;  // ran, exited with 0 and printed a line that is not empty
    std::string Line;        // the first line printed, without its line end
    std::string Reason;      // why not: "exited with 3", "printed nothing", the system's reason
};

// Runs program and waits for it to end, at most timeout (it is then ended).
CProgramLine RunProgramForLine(const std::string& program,
                               const std::vector<std::pair<std::string, std::string>>& environment,
                               std::chrono::milliseconds timeout);
