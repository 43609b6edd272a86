/*
 * Gathers the public keys that a bundle's signer is checked against. LoadTrustedKeys lists the
 * files named for the run, adds the folder's *.pub files, and reads each one through the
 * size-limited reader and the key parser. The first failure ends the loading with Error set, so a
 * caller must look at Error before it uses Keys.
 */
#include "bundle/trust.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "bundle/small_file.h"

namespace fs = std::filesystem;

namespace {

std::optional<CPublicKey> ReadKeyFile(const std::string& path, std::string& reason) {
    const std::optional<std::string> text = ReadSmallFile(path, kLargestKeyFile, reason);
    if (!text) {
        return std::nullopt;
    }
    return ParsePublicKey(*text, reason);
}

}  // namespace

std::string DefaultTrustFolder() {
#ifdef _WIN32
    const char* programData = std::getenv("ProgramData");
    const std::string base = programData != nullptr ? programData : "C:\\ProgramData";
    return base + "\\Varnel\\trusted";
#else
    return "/etc/varnel/trusted.d";
#endif
}

// The whole key is compared, not the shorter key id. The pointer leads into Keys and holds only
// while that vector is unchanged; for a key listed twice, the first entry is found.
const CPublicKey* CTrustedKeys::Find(const CEd25519Key& bytes) const {
    const auto found = std::find_if(Keys.begin(), Keys.end(),
                                    [&](const CPublicKey& key) { return key.Bytes == bytes; });
    return found != Keys.end() ? &*found : nullptr;
}

CTrustedKeys LoadTrustedKeys(const CBundleTrust& trust) {
    CTrustedKeys trusted;
    std::vector<std::string> files = trust.KeyFiles;
    if (trust.Folder) {
        std::error_code error;
        // A missing folder gives false without an error; an error here means the folder could not
        // be examined.
        const bool present = fs::exists(*trust.Folder, error);
        if (error) {
            trusted.Error = "trust folder " + *trust.Folder + ": " + error.message();
            return trusted;
        }
        if (present) {
            std::vector<std::string> found;
            // The error_code forms are used so that a failure while listing ends the loop and is
            // reported below instead of thrown.
            for (fs::directory_iterator entry(*trust.Folder, error), end; !error && entry != end;
                 entry.increment(error)) {
                if (entry->path().extension() == ".pub") {
                    found.push_back(entry->path().string());
                }
            }
            if (error) {
                trusted.Error = "trust folder " + *trust.Folder + ": " + error.message();
                return trusted;
            }
            // Directory order is unspecified; sorting makes the key order, and the file named in
            // an error, the same on each run. Files from --trust stay in front.
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        }
    }
    for (const std::string& file : files) {
        std::string reason;
        std::optional<CPublicKey> key = ReadKeyFile(file, reason);
        if (!key) {
            trusted.Error = "trusted key " + file + ": " + reason;
            return trusted;
        }
        // A key without a comment is named after its file: "ops.pub" gives "ops".
        if (key->Comment.empty()) {
            key->Comment = fs::path(file).stem().string();
        }
        trusted.Keys.push_back(std::move(*key));
    }
    return trusted;
}
