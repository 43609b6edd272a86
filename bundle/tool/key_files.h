// The key files keygen writes: new files written whole, a secret key readable by its owner alone.
#pragma once

#include <optional>
#include <string>

// Writes text to a new file at path; an existing file is never replaced. ownerOnly: mode 0600 on
// POSIX from the moment the file exists. Nothing on success, else the reason.
std::optional<std::string> WriteNewFile(const std::string& path, const std::string& text,
                                        bool ownerOnly);
