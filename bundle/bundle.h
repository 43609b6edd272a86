// A firmware bundle, NAME.varnel: one release as one file. A zip archive holding manifest.json
// (bundle/manifest.h), the files it names (the MCU's HEX file; the FPGA's VME algo and data
// files, when the release has them) and, once signed, manifest.sig: a detached Ed25519 signature
// of the manifest's bytes (bundle/signature_file.h).
//
// OpenBundle checks a bundle whole before anything of it is used, and refuses it with a reason
// that names what is wrong. What it gives a flash: the members as files the loaders open, in a
// private folder that lives as long as the CBundle value, and what the manifest says.
#pragma once

#include <optional>
#include <string>

#include "bundle/bundle_fault.h"
#include "bundle/manifest.h"
#include "bundle/private_folder.h"
#include "bundle/trust.h"

struct CBundleSigner {
    std::string KeyId;     // the signing key's id (CPublicKey::KeyId)
    std::string Comment;   // its name: the trusted key file's, else the one the signature carries
    bool Trusted = false;  // one of the trusted keys signed it
};

class CBundle {
  public:
    CBundle(CBundle&&) noexcept = default;
    CBundle& operator=(CBundle&&) noexcept = default;

    const std::string& GetPath() const { return BundlePath; }
    const CBundleManifest& GetManifest() const { return Manifest; }
    // The manifest's bytes, as signed.
    const std::string& GetManifestText() const { return ManifestText; }
    // The members, as files in the private folder; the hashes checked are of exactly these bytes.
    const std::string& GetHexPath() const { return HexPath; }
    const std::optional<std::string>& GetAlgoPath() const { return AlgoPath; }
    const std::optional<std::string>& GetDataPath() const { return DataPath; }
    // Nothing for an unsigned bundle.
    const std::optional<CBundleSigner>& GetSigner() const { return Signer; }
    bool IsSigned() const { return Signer.has_value(); }

  private:
    friend class CBundleOpener;
    explicit CBundle(CPrivateFolder folder) : Folder(std::move(folder)) {}

    CPrivateFolder Folder;  // removed with the files in it when the bundle ends
    std::string BundlePath;
    CBundleManifest Manifest;
    std::string ManifestText;
    std::string HexPath;
    std::optional<std::string> AlgoPath;
    std::optional<std::string> DataPath;
    std::optional<CBundleSigner> Signer;
};

struct CBundleOpening {
    EBundleFault Fault = EBundleFault::None;
    // What is wrong, e.g. "member firmware.hex changed: its SHA-256 is 3a.., the manifest says
    // 9c.."; empty when opened.
    std::string Reason;
    std::optional<CBundle> Bundle;

    bool IsOpen() const { return Bundle.has_value(); }
};

// Opens the bundle at path and checks it: the archive's member names (none may leave the bundle,
// two may not be one file), the signature (one that does not verify is refused; with any trusted
// key, an unsigned bundle or one signed by another key is refused), the manifest, that the
// members are exactly the files it names, each of the size and SHA-256 it gives (read at most one
// byte past that size, whatever the archive's headers say), and that the HEX file passes every
// check of the HEX loader and gives the manifest's flash image span and CRC.
CBundleOpening OpenBundle(const std::string& path, const CBundleTrust& trust);
