/*
 * Builds an unsigned bundle from input files and adds a signature to a bundle that already exists.
 * Creation runs in a fixed order: names and sizes are checked, the files are staged in a private
 * folder, the loaders check the staged copies, and only then is the archive written. The manifest
 * is filled along the way, through pointers each input holds to its own member entry. Signing
 * reopens the bundle with the full check and signs the manifest bytes it got back. Both report
 * failure as a reason text and success as an empty optional.
 */
#include "bundle/bundle_writer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "base/log.h"
#include "bundle/bundle.h"
#include "bundle/member_name.h"
#include "bundle/private_folder.h"
#include "bundle/sha256.h"
#include "bundle/signature_file.h"
#include "bundle/zip_archive.h"
#include "files/image_files.h"
#include "files/input_file.h"

namespace {

// Member points into the manifest being built in CreateBundle, so that manifest must stay in place
// while the inputs are used. StagedPath is empty until Stage sets it.
struct CInputFile {
    const char* Role;  // as varnel-flash names it: "MCU file", "FPGA algo file", ...
    std::string Path;
    std::uint64_t Largest;
    CBundleMember* Member;
    std::string StagedPath;
};

// Copies the file into the folder under the member's name, counting and hashing the bytes
// written. At most Largest bytes: a file that grew past that since its check is refused.
std::optional<std::string> Stage(CInputFile& input, const CPrivateFolder& folder) {
    std::string reason;
    std::FILE* out = folder.NewFile(input.Member->Name, reason);
    if (out == nullptr) {
        return reason;
    }
    input.StagedPath = folder.PathOf(input.Member->Name);
    std::FILE* in = std::fopen(input.Path.c_str(), "rb");
    if (in == nullptr) {
        std::fclose(out);
        return std::string("cannot be opened");
    }
    CSha256 digest;
    std::vector<std::uint8_t> block(64 * 1024);
    std::uint64_t size = 0;
    bool failed = false;
    while (const std::size_t got = std::fread(block.data(), 1, block.size(), in)) {
        size += got;
        digest.Update(block.data(), got);
        // The limit is tested before the write, so the block that crosses it never reaches the
        // copy.
        if (size > input.Largest || std::fwrite(block.data(), 1, got, out) != got) {
            failed = true;
            break;
        }
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and
    // must be asked before the stream is closed.
    failed = std::ferror(in) != 0 || failed;
    std::fclose(in);
    // Closing flushes what is still buffered, so a full disk may show only here. The call stands
    // left of the || so that it runs even after an earlier failure.
    failed = std::fclose(out) != 0 || failed;
    // An oversized file has set failed too; testing the size first gives it the more exact reason.
    if (size > input.Largest) {
        return "file too large: more than " + std::to_string(input.Largest) +
               " bytes, at most that can be carried";
    }
    if (failed) {
        return std::string("cannot be copied whole");
    }
    // Size and hash describe the bytes copied, not the source file as it may be now, and are set
    // only after a whole copy.
    input.Member->Size = size;
    input.Member->Sha256 = HexOf(digest.Finish());
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CreateBundle(const CBundleContents& contents,
                                        const std::string& outPath) {
    if (contents.Version.empty()) {
        return std::string("the version is empty");
    }
    if (contents.AlgoPath.has_value() != contents.DataPath.has_value()) {
        return std::string("the FPGA algo and data files come together");
    }
    const auto now = std::chrono::system_clock::now();
    // One moment serves both the manifest's "created" and the archive entries.
    const std::time_t time = std::chrono::system_clock::to_time_t(now);
    CBundleManifest manifest;
    manifest.Product = contents.Product;
    manifest.Version = contents.Version;
    manifest.Created = UtcTimeText(time);
    manifest.BootloaderMin = contents.BootloaderMin;
    manifest.Notes = contents.Notes;

    // The order matters below: index 0 is the HEX file, 1 the algo file, 2 the data file.
    std::vector<CInputFile> inputs{
        {"MCU file", contents.HexPath, kLargestHexMember, &manifest.Hex, ""}};
    if (contents.AlgoPath && contents.DataPath) {
        // The optionals must hold a value before their addresses are taken. Growing the vector
        // moves the inputs, not the manifest members they point to.
        manifest.Algo.emplace();
        manifest.Data.emplace();
        inputs.push_back(
            {"FPGA algo file", *contents.AlgoPath, kLargestFpgaMember, &*manifest.Algo, ""});
        inputs.push_back(
            {"FPGA data file", *contents.DataPath, kLargestFpgaMember, &*manifest.Data, ""});
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        CInputFile& input = inputs[i];
        // Only the last path component becomes the member name: build/fw.hex gives fw.hex.
        const std::string name = std::filesystem::path(input.Path).filename().string();
        if (const std::optional<std::string> fault = MemberNameFault(name)) {
            return std::string(input.Role) + " " + input.Path +
                   ": its name cannot be a bundle member's: " + *fault;
        }
        if (SameFileName(name, kManifestName) || SameFileName(name, kSignatureName)) {
            return std::string(input.Role) + " " + input.Path +
                   ": the name of the bundle's own file";
        }
        // Compares with the names already accepted. a/fpga.vme and b/fpga.vme would both be
        // fpga.vme, in the staging folder as well as in the archive.
        for (std::size_t j = 0; j < i; ++j) {
            if (SameFileName(name, inputs[j].Member->Name)) {
                return std::string(input.Role) + " " + input.Path + " and " + inputs[j].Role + " " +
                       inputs[j].Path + " have one name; a bundle's files need their own";
            }
        }
        input.Member->Name = name;
        if (const std::optional<std::string> reason = CheckInputFile(input.Path, input.Largest)) {
            return std::string(input.Role) + " " + input.Path + ": " + *reason;
        }
    }

    std::string reason;
    // Held until the function returns, since the loaders and the archive writer both read the
    // staged files.
    std::optional<CPrivateFolder> staging = CPrivateFolder::Create(reason);
    if (!staging) {
        return reason;
    }
    for (CInputFile& input : inputs) {
        if (const std::optional<std::string> fault = Stage(input, *staging)) {
            return std::string(input.Role) + " " + input.Path + ": " + *fault;
        }
    }

    {
        // The loaders' checks, on the bytes that go into the bundle.
        CNullTraceSink quiet;
        CThreadTraceScope scope(&quiet);
        CImageFiles files;
        const CLoadResult hex = files.LoadHexFile(inputs[0].StagedPath);
        if (!hex.IsLoaded()) {
            return std::string("MCU file ") + inputs[0].Path + ": " + hex.Describe();
        }
        files.GetImageCrc(manifest.Image.Start, manifest.Image.Length, manifest.Image.Crc);
        for (std::size_t i = 1; i < inputs.size(); ++i) {
            // The letter follows from the position in inputs: 'a' for the algo file, 'd' for the
            // data file.
            const CLoadResult vme = files.LoadHexFile_vme(i == 1 ? 'a' : 'd', inputs[i].StagedPath);
            // A file that loads but yields a count of zero is refused as well, with its own text
            // because the loader reported no error.
            if (!vme.IsLoaded() || vme.Count == 0) {
                return std::string(inputs[i].Role) + " " + inputs[i].Path + ": " +
                       (vme.IsLoaded() ? std::string("file is empty") : vme.Describe());
            }
        }
    }

    const std::string manifestText = FormatManifest(manifest);
    // Catches values the caller was free to pass but a reader refuses, such as a minimum
    // bootloader version of 300.0. It runs before the archive is created, so a refusal leaves
    // outPath untouched.
    if (const CManifestReading check = ParseManifest(manifestText); !check.Manifest) {
        return check.Reason;  // what this program writes, it must read back
    }
    std::unique_ptr<CZipWriter> archive = CZipWriter::Create(outPath, reason);
    if (!archive) {
        return outPath + ": " + reason;
    }
    if (!archive->AddText(kManifestName, manifestText, time, reason)) {
        return outPath + ": " + reason;
    }
    // The HEX file is stored as it is: it is the largest member and read whole at every opening,
    // where inflating it would cost more than all the checks together. The FPGA files are
    // compressed.
    for (const CInputFile& input : inputs) {
        // The pointer identity picks out the HEX member, whatever its name.
        const bool compress = input.Member != &manifest.Hex;
        if (!archive->AddFile(input.Member->Name, input.StagedPath, compress, time, reason)) {
            return outPath + ": " + reason;
        }
    }
    if (!archive->Commit(reason)) {
        return outPath + ": " + reason;
    }
    return std::nullopt;
}

std::optional<std::string> SignBundle(const std::string& path, const CSigningKey& key) {
    // With no trusted keys an unsigned bundle opens, but one whose present signature does not
    // verify is still refused and so cannot be signed anew.
    const CBundleOpening opening = OpenBundle(path, CBundleTrust{{}, std::nullopt});
    if (!opening.IsOpen()) {
        return opening.Reason;
    }
    std::string reason;
    CSignatureFile signature;
    signature.Key = key.Public;
    // The stored bytes are signed, not a reformatted manifest, which could differ in spacing or
    // key order. The reference points into opening, which must outlive it.
    const std::string& manifest = opening.Bundle->GetManifestText();
    const std::optional<CEd25519Signature> value = SignMessage(key, manifest, reason);
    if (!value) {
        return "signing: " + reason;
    }
    signature.Signature = *value;
    // Shows that both halves of the key belong together before the bundle is touched.
    if (!VerifySignature(key.Public.Bytes, manifest, signature.Signature)) {
        return std::string("the key's secret does not sign for its public key");
    }
    std::unique_ptr<CZipWriter> archive = CZipWriter::Change(path, reason);
    if (!archive) {
        return path + ": " + reason;
    }
    // Commit runs only if the signature was added.
    if (!archive->AddText(kSignatureName, FormatSignatureFile(signature), std::time(nullptr),
                          reason) ||
        !archive->Commit(reason)) {
        return path + ": " + reason;
    }
    return std::nullopt;
}
