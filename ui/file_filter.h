// The files the buttons ask for, as a file dialog's filter: "description|patterns|" pairs, e.g.
// "MCU file (*.hex)|*.hex|". Each dialog turns the pairs into its own toolkit's form.
#pragma once

#include <string>
#include <vector>

// "Load MCU File" takes a HEX file or a firmware bundle holding one.
inline constexpr const char* kMcuFileFilter =
    "MCU file (*.hex *.varnel)|*.hex;*.varnel|Firmware bundle (*.varnel)|*.varnel|";
inline constexpr const char* kFpgaAlgoFileFilter = "FPGA algo file (*.vme)|*.vme|";
inline constexpr const char* kFpgaDataFileFilter = "FPGA data file (*.vme)|*.vme|";

struct CFileFilterEntry {
    std::string Description;  // "MCU file (*.hex)"
    std::string Patterns;     // "*.hex", several separated by ';'
    bool operator==(const CFileFilterEntry&) const = default;
};

// The pairs of a filter; an unpaired last piece and the empty piece after the last '|' are left
// out.
std::vector<CFileFilterEntry> ParseFileFilter(const std::string& filter);

// "Open MCU file": the first description without its parenthesised patterns.
std::string FileDialogTitle(const std::string& filter);
