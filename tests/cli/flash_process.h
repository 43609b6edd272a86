// Runs the real varnel-flash as a child process and collects what it printed, how it ended and
// when. Standard output is always a pipe; standard error a pipe or, to see the progress bar, a
// pseudo-terminal.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct CFlashRun {
    int ExitCode = -1;       // -1: killed or not started
    bool Signalled = false;  // the CSignalWhen's signal was sent
    std::string Out;
    std::string Err;
    std::chrono::steady_clock::time_point Ended;

    // Standard output split into lines (without their line ends).
    std::vector<std::string> OutLines() const;
};

enum class EStandardError { Pipe, Terminal };

// A signal sent to the program while it runs, as a user's Ctrl-C or a service manager's SIGTERM
// would be: once, as soon as what it printed so far satisfies When.
struct CSignalWhen {
    int Signal = 0;
    std::function<bool(const std::string& out, const std::string& err)> When;
};

// Runs the program with the arguments; gives up (and kills it) after timeout.
CFlashRun RunFlash(const std::vector<std::string>& arguments,
                   EStandardError errorKind = EStandardError::Pipe,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60),
                   const CSignalWhen& signal = {});

// The lines of a text (a trace file's, say).
std::vector<std::string> SplitLines(const std::string& text);
std::string ReadTextFile(const std::string& path);
