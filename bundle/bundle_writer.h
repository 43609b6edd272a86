// Making bundles (varnel-bundle create) and signing them (varnel-bundle sign).
#pragma once

#include <optional>
#include <string>

#include "bundle/manifest.h"
#include "bundle/signing_key.h"

struct CBundleContents {
    std::string HexPath;
    std::optional<std::string> AlgoPath;  // with DataPath, or neither
    std::optional<std::string> DataPath;
    std::string Product;
    std::string Version;
    std::optional<CBootloaderVersion> BootloaderMin;
    std::optional<std::string> Notes;
};

// Checks the files as a flash checks its input files (the same checks, the same size limits,
// the HEX loader's every rule), then writes an unsigned bundle of them to outPath, which must
// not exist yet. The files are copied aside first, so the bundle holds the bytes that were
// checked even if a file changes meanwhile. Nothing on success, else the reason.
std::optional<std::string> CreateBundle(const CBundleContents& contents,
                                        const std::string& outPath);

// Checks the bundle (members, image, any signature it has, no trusted keys asked for) and signs
// its manifest with key, replacing a signature it had. Nothing on success, else the reason.
std::optional<std::string> SignBundle(const std::string& path, const CSigningKey& key);
