// Reading a small text file (a key, a signature) whole, refusing anything larger than expected.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The whole text of the regular file at path, at most largest bytes; nothing (with the reason)
// otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, std::uintmax_t largest,
                                         std::string& reason);
