// The tool's own files: a new file written whole (a secret key readable by its owner alone), and
// the small text files it reads back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Writes text to a new file at path; an existing file is never replaced. ownerOnly: mode 0600 on
// POSIX from the moment the file exists. Nothing on success, else the reason.
std::optional<std::string> WriteNewFile(const std::string& path, const std::string& text,
                                        bool ownerOnly);

// The whole text of a file of at most largest bytes; nothing (with the reason) otherwise.
std::optional<std::string> ReadSmallFile(const std::string& path, std::uintmax_t largest,
                                         std::string& reason);
