// The port table can be given to the program without touching its code: VARNEL_PORTS holds device
// paths separated by ':' (as PATH does), entry i becoming COM(i + 1). Without it, or with nothing
// in it, the dialog lists the serial devices found on this machine.
//
//   VARNEL_PORTS=/dev/pts/7:/dev/ttyUSB0 varnel
#pragma once

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kPortTableVariable = "VARNEL_PORTS";

// The paths of value (empty pieces skipped); nothing when value is null or names no path.
std::optional<std::vector<std::string>> ParsePortTableVariable(const char* value);
