// manifest.sig: the detached Ed25519 signature of the manifest's bytes, with the public key that
// made it (so that a bundle tells who signed it) and that key's name:
//   {"algorithm": "ed25519", "key": "<64 hex digits>", "comment": "release-2025",
//    "signature": "<128 hex digits>"}
// The key in it proves nothing by itself: a bundle is trusted when that key is a trusted one.
#pragma once

#include <optional>
#include <string>

#include "bundle/signing_key.h"

struct CSignatureFile {
    CPublicKey Key;
    CEd25519Signature Signature{};
};

std::string FormatSignatureFile(const CSignatureFile& signature);
// Nothing (with the reason) for a text that is not a signature file of this form.
std::optional<CSignatureFile> ParseSignatureFile(const std::string& text, std::string& reason);
