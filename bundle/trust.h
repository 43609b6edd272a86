// Which signing keys a bundle may be signed by: the public key files named for one run, and every
// key file (*.pub) in the machine's trust folder. Any key at all makes a signature by one of them
// a must: an unsigned bundle, or one signed by another key, is refused.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bundle/signing_key.h"

// /etc/varnel/trusted.d on Linux; %ProgramData%\Varnel\trusted on Windows.
std::string DefaultTrustFolder();

struct CBundleTrust {
    std::vector<std::string> KeyFiles;                         // named for this run (--trust)
    std::optional<std::string> Folder = DefaultTrustFolder();  // nothing: no folder is read
};

struct CTrustedKeys {
    std::vector<CPublicKey> Keys;
    std::optional<std::string> Error;  // a key file that cannot be read, and why

    // The trusted key with these bytes, if any.
    const CPublicKey* Find(const CEd25519Key& bytes) const;
};

// Reads every key the trust names. A folder that does not exist holds no key; a key file that
// cannot be read or is not a public key is an error (a broken trust setting never turns into no
// trust at all).
CTrustedKeys LoadTrustedKeys(const CBundleTrust& trust);
