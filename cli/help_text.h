// varnel-flash --help as people read it: the description in paragraphs, the options in groups
// (ports, job, firmware files, output, station, diagnostics), every text wrapped to the terminal's
// width (80 columns when the help goes to a file or a pipe, as help2man reads it for the manual
// page), and no lists of the options each one excludes: where a combination matters, the option's
// own text says so.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

// The groups, in the order the help shows them.
// ("Files" alone would be the manual page's FILES section to help2man.)
inline const std::vector<std::string> kHelpGroups = {
    "Ports", "Job", "Firmware files", "Stamps", "Output", "Station", "Diagnostics"};

// The texts of --help that depend on the system the program is built for: on Linux a port is a
// device path and a run is stopped by a signal; on Windows a port is a COM name and a run is
// stopped by Ctrl-C or Ctrl-Break.
struct CPlatformHelp {
    const char* Description;  // the paragraphs before the usage
    const char* ExitStatus;   // the paragraph after the options
    const char* ListPorts;    // the options' own texts
    const char* Simulate;
    const char* Doctor;
    const char* SetLatency;
    const char* Trace;
    const char* Watch;
    const char* Trust;
};

enum class EHelpPlatform { Linux, Windows };

const CPlatformHelp& PlatformHelp(EHelpPlatform platform);
// The texts of the system this program is built for.
const CPlatformHelp& ThisPlatformHelp();

class CHelpFormatter : public CLI::Formatter {
  public:
    // usage: the program's forms ("Usage: " before the first, "  or:  " before the others, as
    // they stand); footer: a paragraph after the options.
    CHelpFormatter(std::vector<std::string> usage, std::string footer, std::size_t width);

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;

  private:
    std::string OptionEntry(const CLI::Option* option) const;

    std::vector<std::string> Usage;
    std::string Footer;
    std::size_t Width;
};

// The text's paragraphs (split at blank lines) wrapped at spaces to width columns, each line after
// the first of a paragraph indented by indent, the first by firstIndent; paragraphs stay apart
// by a blank line. A word longer than the width stands on its own line.
std::string WrapText(const std::string& text, std::size_t width, std::size_t indent = 0,
                     std::size_t firstIndent = 0);

// The width the help is wrapped to: the terminal's, from 60 to 120 columns; 80 when standard
// output is not a terminal.
std::size_t HelpWidth();
