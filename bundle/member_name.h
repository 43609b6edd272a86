// The names a bundle's members may have: plain file names that stay inside the bundle and can be
// written as they are on Linux and on Windows.
#pragma once

#include <optional>
#include <string>

inline constexpr char kManifestName[] = "manifest.json";
inline constexpr char kSignatureName[] = "manifest.sig";

// Why name cannot be a member's (it leaves the bundle: "../", an absolute path, a drive letter,
// a backslash; or it names a folder, a Windows device, holds a character some system refuses),
// or nothing when it can.
std::optional<std::string> MemberNameFault(const std::string& name);

// The two names are one file where case does not count (Windows).
bool SameFileName(const std::string& a, const std::string& b);
