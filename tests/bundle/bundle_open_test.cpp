// Bundles through OpenBundle: good ones, signed and not, with and without trusted keys, and each
// way a bundle can be wrong, refused with the fault and a reason that names it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "bundle/bundle.h"
#include "tests/bundle/bundle_fixture.h"

namespace {

namespace fs = std::filesystem;

// Keys made once: key generation is the slow part.
const CSigningKey& ReleaseKey() {
    // Made on the first call and kept until the process ends, so the returned reference stays good
    // and every later signature or trusted key file made from it belongs to the same pair.
    static const CSigningKey key = NewKey("release");
    return key;
}
const CSigningKey& OtherKey() {
    // A second, unrelated pair: its signatures verify, yet trusting the release key does not cover
    // them.
    static const CSigningKey key = NewKey("someone else");
    return key;
}

// Every test runs with its own temporary folder, so the private folders a bundle leaves (or
// must not leave) can be counted.
class BundleOpen : public ::testing::Test {
  protected:
    // Points the process at this test's own temporary folder before a bundle is opened;
    // PrivateFolders counts there, so a bundle unpacked elsewhere would go unseen. The trust
    // folder exists but starts empty, which means no trusted key.
    void SetUp() override {
        setenv("TMPDIR", Temp.PathOf("").c_str(), 1);
        fs::create_directory(Trust());
    }
    // The variable belongs to the process, not to the fixture, and would otherwise outlast the
    // test.
    void TearDown() override { unsetenv("TMPDIR"); }

    // The file name is fixed. TableOfBundles relies on it to tell whether a case has already
    // written an archive of its own.
    std::string Write(const CBundleParts& parts) {
        return Files.Write("b.varnel", parts.Archive());
    }
    std::string Trust() const { return Files.PathOf("trusted.d"); }
    void TrustInFolder(const CSigningKey& key, const std::string& name = "release.pub") {
        Files.Write("trusted.d/" + name, FormatPublicKey(key.Public));
    }
    // Looks only at the top level of the temporary folder and counts by name prefix, so other
    // entries there do not disturb the result.
    std::size_t PrivateFolders() const {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(Temp.Root())) {
            count += entry.path().filename().string().starts_with("varnel-bundle-") ? 1 : 0;
        }
        return count;
    }

    CTempDir Temp;   // the temporary folder
    CTempDir Files;  // the bundles and keys
};

TEST_F(BundleOpen, GoodBundleGivesItsFilesAndFacts) {
    CBundleParts parts;
    parts.SignWith(ReleaseKey());
    TrustInFolder(ReleaseKey());
    // Declared outside the block so that the path is still known after the bundle has been
    // destroyed, when the folder has to be gone.
    std::string folder;
    {
        // The empty first part names no key file for this run; trust comes from the folder alone.
        const CBundleOpening opening = OpenBundle(Write(parts), {{}, Trust()});
        ASSERT_TRUE(opening.IsOpen()) << opening.Reason;
        const CBundle& bundle = *opening.Bundle;
        EXPECT_EQ(bundle.GetManifest().Product, "MAVO X200");
        EXPECT_EQ(bundle.GetManifest().Version, "2.4.1");
        EXPECT_EQ(bundle.GetManifest().Created, "2025-06-01T12:00:00Z");
        EXPECT_EQ(bundle.GetManifest().BootloaderMin, (CBootloaderVersion{1, 2}));
        EXPECT_EQ(bundle.GetManifest().Notes, "first release");
        ASSERT_TRUE(bundle.GetSigner());
        EXPECT_EQ(bundle.GetSigner()->KeyId, ReleaseKey().Public.KeyId());
        EXPECT_EQ(bundle.GetSigner()->Comment, "release");
        EXPECT_TRUE(bundle.GetSigner()->Trusted);
        // The members, byte for byte, in a folder only the user may enter.
        EXPECT_EQ(ReadTextFile(bundle.GetHexPath()), parts.MemberData("firmware.hex"));
        // The two FPGA paths are optional, as a bundle may hold just a HEX file; value() throws
        // and so fails the test if one is absent.
        EXPECT_EQ(ReadTextFile(bundle.GetAlgoPath().value()), parts.MemberData("algo.vme"));
        EXPECT_EQ(ReadTextFile(bundle.GetDataPath().value()), parts.MemberData("data.vme"));
        folder = fs::path(bundle.GetHexPath()).parent_path().string();
        struct stat info {};
        ASSERT_EQ(stat(folder.c_str(), &info), 0);
        // The mask drops the file type bits that st_mode also carries. For the file below only the
        // group and other bits are checked, so its owner bits may differ.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        ASSERT_EQ(stat(bundle.GetHexPath().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u);
    }
    EXPECT_FALSE(fs::exists(folder)) << "the private folder outlives the bundle";
}

// The private folder must have one owner at a time. The moved-from bundle is destroyed at the end
// of the block, and if it still removed the folder, the read through the kept bundle would find no
// file.
TEST_F(BundleOpen, MovedBundleKeepsItsFolder) {
    std::optional<CBundle> kept;
    {
        // With nullopt there is no trust folder at all, and the unsigned bundle opens.
        CBundleOpening opening = OpenBundle(Write(CBundleParts()), {{}, std::nullopt});
        ASSERT_TRUE(opening.IsOpen()) << opening.Reason;
        kept.emplace(std::move(*opening.Bundle));
    }
    EXPECT_EQ(ReadTextFile(kept->GetHexPath()), CBundleParts().MemberData("firmware.hex"));
    EXPECT_FALSE(kept->GetSigner());
    // Ending the last owner must remove the folder; a count of zero also shows that the move left
    // no second one behind.
    kept.reset();
    EXPECT_EQ(PrivateFolders(), 0u);
}

// How a case sets up the bundle and the trusted keys.
struct CSetup {
    // References to the objects of the running test: a case edits them in place, and the archive
    // is made from them afterwards.
    CBundleParts& Parts;
    CBundleTrust& Trust;
    // The cases are defined outside the fixture and cannot reach its protected helpers, so these
    // two functions carry them in.
    std::function<void(const CSigningKey&, const std::string&)> TrustInFolder;
    // Gives back the path, ready for KeyFiles. Writing b.varnel through it replaces the archive
    // that would have been made from Parts.
    std::function<std::string(const std::string&, const std::string&)> WriteFile;
};

struct COpenCase {
    const char* Name;
    std::function<void(CSetup&)> Make;
    // None means that the bundle must open; with any other value it must be refused.
    EBundleFault Fault;
    const char* ReasonHas;  // a piece of the reason that names what is wrong
};

void SignedByRelease(CSetup& s) {
    s.Parts.SignWith(ReleaseKey());
}

// Changes the name in the archive only; the manifest still says the old one. The rows using it
// expect UnsafeMemberName, so a bad name has to be reported ahead of the missing and unexpected
// members that the renaming also causes.
void RenameMember(CBundleParts& parts, const std::string& from, const std::string& to) {
    for (auto& member : parts.Members) {
        if (member.first == from) {
            member.first = to;
        }
    }
}

// A row starts from good unsigned parts and an empty trust folder, and its function then changes
// what the case is about. Where a change causes several faults, the expected one also fixes which
// check has to come first.
const COpenCase kOpenCases[] = {
    {"unsigned, no trusted key", [](CSetup&) {}, EBundleFault::None, ""},
    {"signed, no trusted key", SignedByRelease, EBundleFault::None, ""},
    {"signed, its key named for the run",
     [](CSetup& s) {
         SignedByRelease(s);
         // This file lies beside the trust folder, not in it, so the key counts only because
         // KeyFiles names it.
         s.Trust.KeyFiles = {s.WriteFile("release.pub", FormatPublicKey(ReleaseKey().Public))};
     },
     EBundleFault::None, ""},
    {"unsigned, a key named for the run",
     [](CSetup& s) {
         // Naming a key makes a signature compulsory: the same unsigned bundle opens in the first
         // row, where no key is trusted.
         s.Trust.KeyFiles = {s.WriteFile("release.pub", FormatPublicKey(ReleaseKey().Public))};
     },
     EBundleFault::Unsigned, "not signed"},
    {"unsigned, a key in the trust folder",
     [](CSetup& s) { s.TrustInFolder(ReleaseKey(), "release.pub"); }, EBundleFault::Unsigned,
     "not signed"},
    {"signed by a key that is not trusted",
     [](CSetup& s) {
         // The signature itself is good, so the fault must be the unknown signer and not a bad
         // signature.
         s.Parts.SignWith(OtherKey());
         s.TrustInFolder(ReleaseKey(), "release.pub");
     },
     EBundleFault::UnknownSigner, "not a trusted key"},
    {"manifest changed after signing",
     [](CSetup& s) {
         SignedByRelease(s);
         // The order matters: the signature covers the text with 2.4.1 while the archive carries
         // 2.4.2. Changed before signing, the bundle would be good. No key is trusted here, so a
         // signature that is present gets checked even then.
         s.Parts.Manifest["version"] = "2.4.2";
     },
     EBundleFault::BadSignature, "does not verify"},
    {"signature of another form",
     [](CSetup& s) { s.Parts.Signature = "-----BEGIN PGP SIGNATURE-----\n"; },
     EBundleFault::BadSignature, "not a signature file"},
    {"a broken key in the trust folder",
     [](CSetup& s) {
         SignedByRelease(s);
         // One unreadable key refuses the bundle instead of being skipped; with the folder empty,
         // this signed bundle would open as in the second row.
         s.WriteFile("trusted.d/broken.pub", "varnel-ed25519-public 12\n");
     },
     EBundleFault::TrustKeyUnreadable, "broken.pub"},
    {"member changed", [](CSetup& s) { s.Parts.Members[2].second[100] = 'X'; },
     EBundleFault::MemberChanged, "data.vme changed: its SHA-256"},
    {"member longer than the manifest says", [](CSetup& s) { s.Parts.Members[1].second += "more"; },
     EBundleFault::MemberChanged, "more than the 1000 bytes"},
    {"member shorter than the manifest says",
     [](CSetup& s) { s.Parts.Members[1].second.pop_back(); }, EBundleFault::MemberChanged,
     "holds 999 bytes"},
    {"member missing", [](CSetup& s) { s.Parts.Members.pop_back(); }, EBundleFault::MissingMember,
     "'data.vme', which the bundle lacks"},
    {"member the manifest does not name",
     [](CSetup& s) { s.Parts.Members.emplace_back("extra.bin", "x"); },
     EBundleFault::UnexpectedMember, "'extra.bin' is not named"},
    {"no manifest", [](CSetup& s) { s.WriteFile("b.varnel", ZipBytes(s.Parts.Members)); },
     EBundleFault::NotABundle, "no manifest.json"},
    {"not a zip archive", [](CSetup& s) { s.WriteFile("b.varnel", "just text\n"); },
     EBundleFault::CannotRead, "not a zip archive"},
    {"zip slip: parent folder", [](CSetup& s) { RenameMember(s.Parts, "data.vme", "../data.vme"); },
     EBundleFault::UnsafeMemberName, "'../data.vme' refused: it leaves the bundle"},
    {"zip slip: deeper parent",
     [](CSetup& s) { RenameMember(s.Parts, "data.vme", "fpga/../../data.vme"); },
     EBundleFault::UnsafeMemberName, "it leaves the bundle"},
    {"zip slip: absolute path",
     [](CSetup& s) { RenameMember(s.Parts, "data.vme", "/tmp/data.vme"); },
     EBundleFault::UnsafeMemberName, "an absolute path"},
    {"zip slip: drive letter", [](CSetup& s) { RenameMember(s.Parts, "data.vme", "C:data.vme"); },
     EBundleFault::UnsafeMemberName, "a drive letter"},
    {"zip slip: backslash", [](CSetup& s) { RenameMember(s.Parts, "data.vme", "fpga\\data.vme"); },
     EBundleFault::UnsafeMemberName, "a backslash"},
    {"a Windows device name", [](CSetup& s) { RenameMember(s.Parts, "data.vme", "nul.vme"); },
     EBundleFault::UnsafeMemberName, "a device name"},
    {"manifest names a path that leaves the bundle",
     [](CSetup& s) { s.Parts.Manifest["data"]["name"] = "../data.vme"; },
     EBundleFault::UnsafeMemberName, "\"data\" names '../data.vme'"},
    {"a name twice", [](CSetup& s) { s.Parts.Members.push_back(s.Parts.Members[2]); },
     EBundleFault::DuplicateMember, "is in the bundle twice"},
    {"two names that differ only in case",
     [](CSetup& s) { s.Parts.Members.emplace_back("DATA.vme", "x"); },
     EBundleFault::DuplicateMember, "one file where case does not count"},
    {"HEX file over the size HEX files can have",
     [](CSetup& s) { s.Parts.Manifest["hex"]["size"] = kLargestHexMember + 1; },
     EBundleFault::MemberTooLarge, "at most 268435456"},
    {"FPGA file over the size the engine serves",
     [](CSetup& s) { s.Parts.Manifest["data"]["size"] = kLargestFpgaFile + 1; },
     EBundleFault::MemberTooLarge, "at most 2147483647"},
    {"manifest not JSON",
     [](CSetup& s) {
         s.WriteFile("b.varnel", ZipBytes({{kManifestName, "{\"format\": 1,"}}));
     },
     EBundleFault::BadManifest, "not JSON"},
    {"manifest lacks the version", [](CSetup& s) { s.Parts.Manifest.erase("version"); },
     EBundleFault::BadManifest, "lacks \"version\""},
    {"manifest member lacks its hash", [](CSetup& s) { s.Parts.Manifest["hex"].erase("sha256"); },
     EBundleFault::BadManifest, "\"hex\" lacks \"sha256\""},
    {"manifest of another format", [](CSetup& s) { s.Parts.Manifest["format"] = 2; },
     EBundleFault::UnknownFormat, "format 2"},
    {"manifest with a key twice",
     [](CSetup& s) {
         std::string text = s.Parts.ManifestText();
         // A JSON object in memory cannot hold a key twice, so the duplicate is put into the text,
         // right after the opening brace. The archive is then built by hand, since Archive() would
         // write the manifest from the object again.
         text.insert(text.find('{') + 1, "\"version\": \"9.9\",");
         std::vector<std::pair<std::string, std::string>> entries{{kManifestName, text}};
         entries.insert(entries.end(), s.Parts.Members.begin(), s.Parts.Members.end());
         s.WriteFile("b.varnel", ZipBytes(entries));
     },
     EBundleFault::BadManifest, "a key appears twice"},
    {"bootloader version that is not X.Y",
     [](CSetup& s) { s.Parts.Manifest["bootloader_min"] = "1"; }, EBundleFault::BadManifest,
     "\"bootloader_min\""},
    {"FPGA algo file without its data file",
     [](CSetup& s) {
         // The manifest entry and the member, last in the list, go together. Otherwise data.vme
         // would be a member the manifest does not name, which is another fault.
         s.Parts.Manifest.erase("data");
         s.Parts.Members.pop_back();
     },
     EBundleFault::BadManifest, "come together"},
    {"HEX file whose image CRC differs from the manifest's",
     [](CSetup& s) { s.Parts.Manifest["hex"]["image_crc"] = 0x1234; }, EBundleFault::ImageMismatch,
     "CRC 0x1234"},
    {"HEX file whose span differs from the manifest's",
     [](CSetup& s) { s.Parts.Manifest["hex"]["image_length"] = 512; }, EBundleFault::ImageMismatch,
     "the manifest says 0x9D000000 + 512 bytes"},
    {"HEX file the loader refuses (its hash matches)",
     [](CSetup& s) {
         std::string& hex = s.Parts.Members[0].second;
         hex.erase(hex.find(kEndOfFileLine));
         // Takes the size and hash of the shortened file, so that the loader and not the hash
         // check refuses it. update() replaces just the keys that Describe gives and keeps the
         // image span and CRC.
         s.Parts.Manifest["hex"].update(s.Parts.Describe("firmware.hex"));
     },
     EBundleFault::HexRefused, "no end-of-file record"},
};

TEST_F(BundleOpen, TableOfBundles) {
    for (const COpenCase& test : kOpenCases) {
        SCOPED_TRACE(test.Name);
        // The rows share one fixture, so a key left by an earlier case, the broken one included,
        // would change the outcome of the next.
        fs::remove_all(Trust());
        fs::create_directory(Trust());
        CBundleParts parts;
        CBundleTrust trust{{}, Trust()};
        bool written = false;
        CSetup setup{
            parts, trust,
            [this](const CSigningKey& key, const std::string& name) { TrustInFolder(key, name); },
            [this, &written](const std::string& name, const std::string& text) {
                // Once set it stays set, whatever other files the case writes after its archive.
                written = written || name == "b.varnel";
                return Files.Write(name, text);
            }};
        test.Make(setup);
        // Comes after Make, because Write archives the parts as they are at that moment; calling
        // it when the case made its own archive would overwrite that one.
        const std::string path = written ? Files.PathOf("b.varnel") : Write(parts);
        const CBundleOpening opening = OpenBundle(path, trust);
        EXPECT_EQ(opening.Fault, test.Fault) << opening.Reason;
        EXPECT_NE(opening.Reason.find(test.ReasonHas), std::string::npos) << opening.Reason;
        EXPECT_EQ(opening.IsOpen(), test.Fault == EBundleFault::None);
        if (!opening.IsOpen()) {
            // Checked for refusals only, since an open bundle still holds its folder here. That
            // folder goes at the end of its own round, so it is not counted in a later one.
            EXPECT_EQ(PrivateFolders(), 0u) << "a refused bundle leaves files behind";
        }
    }
}

}  // namespace
