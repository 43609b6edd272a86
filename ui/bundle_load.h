// "Load MCU File" on a firmware bundle (NAME.varnel): which files are bundles, and what the log box
// says of one.
#pragma once

#include <string>

class CBundle;

// True for a name ending in ".varnel" (in any case).
bool IsBundlePath(const std::string& path);

// "Bundle MAVO X200 version 2.4.1, signed by key 3f9a1c0b7d2e4f61 (release-2025), a trusted key";
// "..., unsigned".
std::string BundleSentence(const CBundle& bundle);
