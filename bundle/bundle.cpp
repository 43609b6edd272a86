/*
 * Opens a firmware bundle, a zip archive, and hands back either its files extracted to a private
 * folder or a fault with a reason. Control runs from the outside in: the archive and its names,
 * the signature over the manifest's bytes, the manifest itself, then the members it names and the
 * image in the HEX file. The steps share state through the opener's fields, each filling what the
 * next ones read, so their order cannot be changed freely. The signature covers only the manifest;
 * the other files are tied to it by the sizes and SHA-256 digests the manifest gives.
 */
#include "bundle/bundle.h"

#include <memory>

#include "base/log.h"
#include "bundle/member_name.h"
#include "bundle/sha256.h"
#include "bundle/signature_file.h"
#include "bundle/zip_archive.h"
#include "files/image_files.h"
#include "files/input_file.h"

namespace {

// Far more than a bundle holds (the manifest, its signature, three files): anything beyond is
// refused before a member is read.
constexpr std::size_t kMostArchiveEntries = 16;

}  // namespace

// One opening: each step either passes or records the fault, and the first fault ends it.
class CBundleOpener {
  public:
    CBundleOpener(const std::string& path, const CBundleTrust& trust) : Path(path), Trust(trust) {}

    // The && chain stops at the first step that returns false, so later steps may dereference what
    // earlier ones set: Archive, then Manifest, then Bundle. Call it once per opener, as it moves
    // the results out.
    CBundleOpening Run() {
        if (ReadArchive() && CheckSignature() && ReadManifest() && CheckMembers() && Extract() &&
            CheckHexFile()) {
            // Reached only when all steps passed. After a fault, a half-filled Bundle stays in the
            // opener and is destroyed with it, so the caller gets no partial bundle.
            Bundle->BundlePath = Path;
            Bundle->Manifest = std::move(*Manifest);
            Bundle->ManifestText = std::move(ManifestText);
            Bundle->Signer = std::move(Signer);
            Result.Bundle = std::move(Bundle);
        }
        // Result is a field, so a plain return would copy it instead of moving it.
        return std::move(Result);
    }

  private:
    // Returns false so that a step can record its fault and end the chain in one statement.
    bool Fail(EBundleFault fault, const std::string& reason) {
        Result.Fault = fault;
        Result.Reason = reason;
        return false;
    }

    // Compares names exactly, case included. The position found is the index that ReadText and
    // ReadMember take.
    std::optional<std::size_t> IndexOf(const std::string& name) const {
        const std::vector<std::string>& names = Archive->Names();
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) {
                return i;
            }
        }
        return std::nullopt;
    }

    // The file, the archive, the names in it, the manifest's bytes.
    bool ReadArchive() {
        if (const std::optional<std::string> reason = CheckInputFile(Path)) {
            return Fail(EBundleFault::CannotRead, Path + ": " + *reason);
        }
        std::string reason;
        bool namesTwice = false;
        Archive = CZipReader::Open(Path, reason, namesTwice);
        // Tested before the general failure below, which would otherwise report a repeated name as
        // CannotRead.
        if (!Archive && namesTwice) {
            return Fail(EBundleFault::DuplicateMember,
                        Path + ": a member name is in the bundle twice");
        }
        if (!Archive) {
            return Fail(EBundleFault::CannotRead, Path + ": " + reason);
        }
        const std::vector<std::string>& names = Archive->Names();
        // 16 names pass and 17 are refused. This also bounds the pairwise comparison below to 120
        // pairs.
        if (names.size() > kMostArchiveEntries) {
            return Fail(EBundleFault::UnexpectedMember,
                        "the bundle holds " + std::to_string(names.size()) +
                            " members; a bundle holds a manifest, its signature and three files "
                            "at most");
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const std::optional<std::string> fault = MemberNameFault(names[i])) {
                return Fail(EBundleFault::UnsafeMemberName,
                            "member '" + names[i] + "' refused: " + *fault);
            }
            // Looking only at earlier names meets each pair once. Names that differ only in case
            // are refused too, because members are extracted under their own names into one
            // folder, where they could land on the same file.
            for (std::size_t j = 0; j < i; ++j) {
                if (SameFileName(names[i], names[j])) {
                    return Fail(EBundleFault::DuplicateMember,
                                names[i] == names[j]
                                    ? "member '" + names[i] + "' is in the bundle twice"
                                    : "members '" + names[j] + "' and '" + names[i] +
                                          "' are one file where case does not count");
                }
            }
        }
        const std::optional<std::size_t> manifest = IndexOf(kManifestName);
        if (!manifest) {
            return Fail(EBundleFault::NotABundle,
                        Path + ": no manifest.json in it, it is not a firmware bundle");
        }
        std::optional<std::string> text = Archive->ReadText(*manifest, kLargestManifest, reason);
        if (!text) {
            return Fail(EBundleFault::CannotRead, "manifest.json: " + reason);
        }
        // Kept as read: CheckSignature verifies these same bytes and ReadManifest parses them, so
        // what was signed is what is used.
        ManifestText = std::move(*text);
        return true;
    }

    // A signature must verify; with trusted keys, one of them must have made it. Checked on the
    // manifest's bytes before they are read as JSON.
    bool CheckSignature() {
        // Loaded even when the bundle turns out to be unsigned, so that an unreadable key is
        // reported and not taken for having no trusted keys.
        const CTrustedKeys trusted = LoadTrustedKeys(Trust);
        if (trusted.Error) {
            return Fail(EBundleFault::TrustKeyUnreadable, *trusted.Error);
        }
        const std::optional<std::size_t> index = IndexOf(kSignatureName);
        if (!index) {
            if (!trusted.Keys.empty()) {
                return Fail(EBundleFault::Unsigned,
                            "the bundle is not signed, and only bundles signed by a trusted key "
                            "are taken (" +
                                std::to_string(trusted.Keys.size()) + " trusted key" +
                                (trusted.Keys.size() == 1 ? "" : "s") + ")");
            }
            // With no trusted keys an unsigned bundle is accepted, and Signer stays empty to show
            // it.
            return true;
        }
        std::string reason;
        const std::optional<std::string> text =
            Archive->ReadText(*index, kLargestSignatureFile, reason);
        if (!text) {
            return Fail(EBundleFault::BadSignature, "manifest.sig: " + reason);
        }
        const std::optional<CSignatureFile> signature = ParseSignatureFile(*text, reason);
        if (!signature) {
            return Fail(EBundleFault::BadSignature, reason);
        }
        const std::string keyId = signature->Key.KeyId();
        // The key comes from the signature file itself, so passing here proves only that the
        // holder of that key signed this manifest. Whether the key is a trusted one is decided
        // next.
        if (!VerifySignature(signature->Key.Bytes, ManifestText, signature->Signature)) {
            return Fail(EBundleFault::BadSignature,
                        "the signature (key " + keyId +
                            ") does not verify: the manifest changed after it was signed, or "
                            "the signature is damaged");
        }
        // Looked up by the key's bytes, not by its id or comment. If there are no trusted keys, a
        // verified signature still passes, with key left null.
        const CPublicKey* key = trusted.Find(signature->Key.Bytes);
        if (key == nullptr && !trusted.Keys.empty()) {
            return Fail(
                EBundleFault::UnknownSigner,
                "signed by key " + keyId +
                    (signature->Key.Comment.empty() ? "" : " (" + signature->Key.Comment + ")") +
                    ", which is not a trusted key");
        }
        // A trusted key's own comment wins over the one in the signature file, which is merely
        // what the bundle says of itself. The last value is true only for a key found among the
        // trusted ones.
        Signer = CBundleSigner{keyId, key != nullptr ? key->Comment : signature->Key.Comment,
                               key != nullptr};
        return true;
    }

    bool ReadManifest() {
        CManifestReading reading = ParseManifest(ManifestText);
        if (!reading.Manifest) {
            return Fail(reading.Fault, reading.Reason);
        }
        Manifest = std::move(reading.Manifest);
        return true;
    }

    // Gives one member or three: Algo and Data count only as a pair. The pointers lead into
    // Manifest, so they hold only until Run moves it out.
    std::vector<const CBundleMember*> Members() const {
        std::vector<const CBundleMember*> members{&Manifest->Hex};
        if (Manifest->Algo && Manifest->Data) {
            members.push_back(&*Manifest->Algo);
            members.push_back(&*Manifest->Data);
        }
        return members;
    }

    // The archive holds the manifest, its signature and the files the manifest names: no more,
    // no fewer.
    bool CheckMembers() {
        const std::vector<const CBundleMember*> members = Members();
        for (const CBundleMember* member : members) {
            // Once this loop has passed, ExtractMember can dereference IndexOf without a test.
            if (!IndexOf(member->Name)) {
                return Fail(EBundleFault::MissingMember,
                            "the manifest names '" + member->Name + "', which the bundle lacks");
            }
        }
        for (const std::string& name : Archive->Names()) {
            // The manifest and its signature are allowed by name. If the manifest names only
            // a.hex, an archive with manifest.json, a.hex and notes.txt is refused for notes.txt.
            bool named = name == kManifestName || name == kSignatureName;
            for (const CBundleMember* member : members) {
                named = named || name == member->Name;
            }
            if (!named) {
                return Fail(EBundleFault::UnexpectedMember,
                            "member '" + name + "' is not named by the manifest");
            }
        }
        return true;
    }

    // Each member into the private folder, hashed on the way: the digest is of exactly the bytes
    // written.
    bool ExtractMember(const CBundleMember& member, std::string& path) {
        std::string reason;
        std::FILE* file = Bundle->Folder.NewFile(member.Name, reason);
        if (file == nullptr) {
            return Fail(EBundleFault::CannotExtract, reason);
        }
        path = Bundle->Folder.PathOf(member.Name);
        CSha256 digest;
        std::uint64_t size = 0;
        bool writeFailed = false;
        // The manifest's size is passed as the limit. The callback may get the content in several
        // pieces, so digest and size add up across calls, and it returns false to ask for a stop
        // after a short write.
        const CZipReader::ERead read = Archive->ReadMember(
            *IndexOf(member.Name), member.Size,
            [&](const std::uint8_t* data, std::size_t length) {
                digest.Update(data, length);
                size += length;
                writeFailed = std::fwrite(data, 1, length, file) != length;
                return !writeFailed;
            },
            reason);
        // The close comes first in the expression so that it runs even after a failed write. Its
        // result counts because buffered bytes may reach the disk only now.
        writeFailed = (std::fclose(file) != 0) || writeFailed;
        // Judged before the read result, since a read cut short by the callback is a disk fault,
        // not a fault of the archive.
        if (writeFailed) {
            return Fail(EBundleFault::CannotExtract, path + ": cannot be written whole");
        }
        if (read == CZipReader::ERead::TooLarge) {
            return Fail(EBundleFault::MemberChanged,
                        "member " + member.Name + " changed: it holds more than the " +
                            std::to_string(member.Size) + " bytes the manifest gives it");
        }
        if (read == CZipReader::ERead::Failed) {
            return Fail(EBundleFault::CannotRead, "member " + member.Name + ": " + reason);
        }
        // Catches a member that is too short: with 1000 bytes in the manifest, 990 read end here,
        // while an excess is reported as TooLarge above.
        if (size != member.Size) {
            return Fail(EBundleFault::MemberChanged,
                        "member " + member.Name + " changed: it holds " + std::to_string(size) +
                            " bytes, the manifest gives it " + std::to_string(member.Size));
        }
        const std::string sha256 = HexOf(digest.Finish());
        // Compared as text, so the manifest's digest must be spelled just as HexOf writes it.
        if (sha256 != member.Sha256) {
            return Fail(EBundleFault::MemberChanged, "member " + member.Name +
                                                         " changed: its SHA-256 is " + sha256 +
                                                         ", the manifest says " + member.Sha256);
        }
        return true;
    }

    bool Extract() {
        std::string reason;
        std::optional<CPrivateFolder> folder = CPrivateFolder::Create(reason);
        if (!folder) {
            return Fail(EBundleFault::CannotExtract, reason);
        }
        // The folder moves into the bundle before anything is extracted, as ExtractMember creates
        // its files through Bundle->Folder.
        Bundle.emplace(CBundle(std::move(*folder)));
        if (!ExtractMember(Manifest->Hex, Bundle->HexPath)) {
            return false;
        }
        if (Manifest->Algo && Manifest->Data) {
            // Makes empty strings for ExtractMember to fill. For a bundle with a HEX file alone
            // both paths stay unset.
            Bundle->AlgoPath.emplace();
            Bundle->DataPath.emplace();
            return ExtractMember(*Manifest->Algo, *Bundle->AlgoPath) &&
                   ExtractMember(*Manifest->Data, *Bundle->DataPath);
        }
        return true;
    }

    // The HEX file gets every check a HEX file gets, and must give the manifest's image.
    bool CheckHexFile() {
        CNullTraceSink quiet;  // the loader's trace lines belong to the flash that loads it again
        // Declared after the sink it points to, so it is destroyed first.
        CThreadTraceScope scope(&quiet);
        CImageFiles files;
        // Loads the extracted copy, the same file whose path the caller receives.
        const CLoadResult loaded = files.LoadHexFile(Bundle->HexPath);
        if (!loaded.IsLoaded()) {
            return Fail(EBundleFault::HexRefused, Manifest->Hex.Name + ": " + loaded.Describe());
        }
        CImageSpanCrc image;
        files.GetImageCrc(image.Start, image.Length, image.Crc);
        // A matching digest shows that the file is the one named, not that the manifest describes
        // its image correctly. Start, length and CRC are therefore worked out from the loaded data
        // and compared.
        if (image != Manifest->Image) {
            return Fail(EBundleFault::ImageMismatch,
                        Manifest->Hex.Name + ": its flash image is " + ImageSpanText(image) +
                            ", the manifest says " + ImageSpanText(Manifest->Image));
        }
        return true;
    }

    // Path and Trust are references, so the caller's objects must outlive the opener.
    const std::string& Path;
    const CBundleTrust& Trust;
    CBundleOpening Result;
    std::unique_ptr<CZipReader> Archive;
    std::string ManifestText;
    std::optional<CBundleManifest> Manifest;
    std::optional<CBundleSigner> Signer;
    std::optional<CBundle> Bundle;
};

// The temporary opener lives until the end of this statement, well within the life of both
// arguments.
CBundleOpening OpenBundle(const std::string& path, const CBundleTrust& trust) {
    return CBundleOpener(path, trust).Run();
}
