/*
 * Turns a command line into one of five operations on firmware bundles and their keys, and the
 * outcome into text or JSON and an exit status. RunBundleTool binds the options to local
 * variables, parses, and hands the values to the function of the chosen subcommand. That function
 * does its work through the bundle and key calls, reports through CReport, and on failure returns
 * what Refuse returns, so the reason and the status come from one place. JSON output is switched
 * on after parsing, and only for verify and show. Create and Show open bundles with no trusted
 * keys at all; Verify adds the machine's trust folder.
 */
#include "bundle/tool/bundle_tool.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/exit_codes.h"
#include "base/version.h"
#include "bundle/bundle.h"
#include "bundle/bundle_writer.h"
#include "bundle/small_file.h"
#include "bundle/tool/key_files.h"

namespace {

using nlohmann::ordered_json;

constexpr char kDescription[] =
    "Makes, signs and checks firmware bundles: NAME.varnel holds one release (the MCU's HEX "
    "file, the FPGA's VME algo and data files when it has them) with a manifest of what it is "
    "and, once signed, an Ed25519 signature of that manifest.";

// The folders are written out here by hand and repeat what DefaultTrustFolder returns, so a change
// there needs the same change in this text.
constexpr char kFooter[] =
    "Trusted keys: verify takes the public keys named with --trust and every *.pub file in "
    "/etc/varnel/trusted.d (on Windows %ProgramData%\\Varnel\\trusted). With any key at all, "
    "an unsigned bundle, or one signed by another key, is refused. A signature that does not "
    "verify is always refused.\n\n"
    "Exit status: 0 done; 2 refused (bad arguments, an input file or key that cannot be used, a "
    "bundle that fails a check), with the reason on standard error.";

// Where the tool reports: text, or one JSON object a line (--json).
class CReport {
  public:
    CReport(std::FILE* out, std::FILE* err) : Out(out), Err(err) {}

    // Called after the arguments are parsed, so errors in the arguments themselves are still
    // reported as plain text.
    void SetJson(bool json) { Json = json; }
    bool IsJson() const { return Json; }

    // Silent in JSON mode, which keeps standard output to JSON objects alone; callers can use it
    // without asking which mode is on.
    void Say(const std::string& text) const {
        if (!Json) {
            std::fprintf(Out, "%s\n", text.c_str());
        }
    }

    // An indent of -1 puts the object on a single line, which the one-object-a-line format relies
    // on. The replace handler matters for paths and comments that are not valid UTF-8: the default
    // handler would throw, while this one writes a replacement character.
    void Line(const ordered_json& object) const {
        std::fprintf(Out, "%s\n",
                     object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    }

    // The reason on standard error (and, with --json, an error event and the result); the exit
    // status to end with.
    int Refuse(const std::string& text, EBundleFault fault = EBundleFault::None) const {
        // Standard error gets the reason in both modes, so a script that reads only the JSON still
        // leaves a message for people.
        std::fprintf(Err, "varnel-bundle: %s\n", text.c_str());
        if (Json) {
            Line({{"event", "error"}, {"text", text}});
            ordered_json result = {
                {"event", "result"}, {"ok", false}, {"exit_code", kExitUsage}, {"error", text}};
            // The fault key is present only when the caller passed a fault, as the callers of
            // OpenBundle do; refusals without one carry the text alone.
            if (fault != EBundleFault::None) {
                result["fault"] = BundleFaultName(fault);
            }
            Line(result);
        }
        return kExitUsage;
    }

  private:
    std::FILE* Out;
    std::FILE* Err;
    bool Json = false;
};

// With the comment "release" this gives "key 3f9a1c0b7d2e4f61 (release)"; with an empty comment
// the parentheses go too.
std::string KeyName(const std::string& keyId, const std::string& comment) {
    return "key " + keyId + (comment.empty() ? "" : " (" + comment + ")");
}

// An opened bundle that is unsigned, or signed by a key that is not trusted, was opened without
// trusted keys: with any, it would have been refused.
std::string SignerText(const std::optional<CBundleSigner>& signer) {
    if (!signer) {
        return "unsigned (no trusted keys are set, so none is asked for)";
    }
    const std::string key = KeyName(signer->KeyId, signer->Comment);
    if (signer->Trusted) {
        return "signed by " + key + ", a trusted key";
    }
    return "signed by " + key +
           "; the signature verifies, no trusted keys are set to check the "
           "signer against";
}

// An unsigned bundle gives JSON null rather than a missing key, so a reader of the result finds
// "signer" either way.
ordered_json SignerJson(const std::optional<CBundleSigner>& signer) {
    if (!signer) {
        return nullptr;
    }
    return {{"key_id", signer->KeyId}, {"comment", signer->Comment}, {"trusted", signer->Trusted}};
}

// For product "P1" and version "2.4.1" the text starts "P1 version 2.4.1, created "; without a
// product it starts at "version", with no leading space.
std::string ReleaseText(const CBundleManifest& manifest) {
    return (manifest.Product.empty() ? std::string() : manifest.Product + " ") + "version " +
           manifest.Version + ", created " + manifest.Created;
}

// Makes the pair in an order that leaves no half of it behind: both paths are checked before
// anything is written, the secret file is written first, and it is removed again if the public one
// fails.
int Keygen(const std::string& out, std::string comment, const CReport& report) {
    const std::string secretPath = out + ".key";
    const std::string publicPath = out + ".pub";
    for (const std::string& path : {secretPath, publicPath}) {
        std::error_code error;
        // symlink_status does not follow links, so a link that points nowhere also counts as
        // existing. This check gives the clear message early; WriteNewFile's exclusive create
        // still decides if a file appears in between.
        if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
            return report.Refuse(path + " exists; a key is never overwritten");
        }
    }
    // The default name is the last part of the path: OUT "keys/release" gives the comment
    // "release". It has to be set before the key is made, since it is written into both files.
    if (comment.empty()) {
        comment = std::filesystem::path(out).filename().string();
    }
    std::string reason;
    const std::optional<CSigningKey> key = GenerateSigningKey(comment, reason);
    if (!key) {
        return report.Refuse("no key made: " + reason);
    }
    // The secret file is the one asked to be readable by its owner alone, hence true here and
    // false for the public file.
    if (const auto failed = WriteNewFile(secretPath, FormatSigningKey(*key), true)) {
        return report.Refuse(*failed);
    }
    if (const auto failed = WriteNewFile(publicPath, FormatPublicKey(key->Public), false)) {
        // Without its public file the secret is of no use, and leaving it would make a second run
        // stop at the exists check. The result of the removal is ignored so that the reported
        // reason stays that of the failed write.
        std::error_code ignored;
        std::filesystem::remove(secretPath, ignored);
        return report.Refuse(*failed);
    }
    report.Say(secretPath + ": the secret key; keep it to yourself, it signs bundles");
    report.Say(publicPath + ": the public key " + key->Public.KeyId() +
               "; give it to those who check bundles (varnel-bundle verify --trust " + publicPath +
               ", or copy it into the trust folder)");
    return kExitSuccess;
}

// Writes the bundle, then opens the finished file again, so success is reported only for a bundle
// that passes the same opening as verify and show use. The text reported comes from the manifest
// read back, not from the arguments.
int Create(const CBundleContents& contents, const std::string& out, const CReport& report) {
    if (const std::optional<std::string> reason = CreateBundle(contents, out)) {
        return report.Refuse(*reason);
    }
    // The folder is set to nothing on purpose: left at its default, a machine with any trusted key
    // would refuse the new bundle for being unsigned.
    const CBundleOpening opening = OpenBundle(out, CBundleTrust{{}, std::nullopt});
    if (!opening.IsOpen()) {
        return report.Refuse(out + " was written but does not check: " + opening.Reason,
                             opening.Fault);
    }
    const CBundleManifest& manifest = opening.Bundle->GetManifest();
    report.Say(out + ": " + ReleaseText(manifest) + "; unsigned (varnel-bundle sign --key KEY " +
               out + " signs it)");
    return kExitSuccess;
}

// Reads the key file, parses it and signs, stopping at the first failure; the bundle is not
// touched until the key has been accepted.
int Sign(const std::string& keyPath, const std::string& bundle, const CReport& report) {
    std::string reason;
    const std::optional<std::string> text = ReadSmallFile(keyPath, kLargestKeyFile, reason);
    if (!text) {
        return report.Refuse("key " + keyPath + ": " + reason);
    }
    // Parsing refuses a secret key whose seed does not sign for the public key beside it, so the
    // key id reported below belongs to the key that really signed.
    const std::optional<CSigningKey> key = ParseSigningKey(*text, reason);
    if (!key) {
        return report.Refuse("key " + keyPath + ": " + reason);
    }
    if (const std::optional<std::string> failed = SignBundle(bundle, *key)) {
        return report.Refuse(bundle + ": " + *failed);
    }
    report.Say(bundle + ": signed by " + KeyName(key->Public.KeyId(), key->Public.Comment));
    return kExitSuccess;
}

// The part of the JSON result that verify and show have in common. The ordered type writes the
// keys in the order they are added here, so moving a line changes the output.
ordered_json SummaryJson(const CBundle& bundle) {
    const CBundleManifest& manifest = bundle.GetManifest();
    ordered_json result = {{"event", "result"},           {"ok", true},
                           {"exit_code", kExitSuccess},   {"bundle", bundle.GetPath()},
                           {"product", manifest.Product}, {"version", manifest.Version},
                           {"created", manifest.Created}};
    // A default-made ordered_json is null, so the key is written even when the manifest names no
    // oldest bootloader. Both arms must be ordered_json for the conditional to compile.
    result["bootloader_min"] =
        manifest.BootloaderMin ? ordered_json(manifest.BootloaderMin->Text()) : ordered_json();
    result["signed"] = bundle.IsSigned();
    result["signer"] = SignerJson(bundle.GetSigner());
    return result;
}

// Opens the bundle with the full trust setting and reports the outcome. All the checking happens
// inside OpenBundle; what follows only words the result.
int Verify(const std::string& path, const std::vector<std::string>& trustFiles,
           const CReport& report) {
    // A default CBundleTrust already names the trust folder, so the --trust files are added to the
    // folder's keys and do not replace them.
    CBundleTrust trust;
    trust.KeyFiles = trustFiles;
    const CBundleOpening opening = OpenBundle(path, trust);
    if (!opening.IsOpen()) {
        return report.Refuse(path + ": " + opening.Reason, opening.Fault);
    }
    const CBundle& bundle = *opening.Bundle;
    const CBundleManifest& manifest = bundle.GetManifest();
    if (report.IsJson()) {
        report.Line(SummaryJson(bundle));
        return kExitSuccess;
    }
    report.Say(path + ": good: " + ReleaseText(manifest));
    report.Say(SignerText(bundle.GetSigner()));
    if (manifest.BootloaderMin) {
        report.Say("needs bootloader " + manifest.BootloaderMin->Text() + " or later");
    }
    return kExitSuccess;
}

std::string MemberText(const CBundleMember& member) {
    return member.Name + ", " + std::to_string(member.Size) + " bytes, SHA-256 " + member.Sha256;
}

// Describes a bundle whoever signed it, as long as it opens. Faults found on opening are still
// refused, so the fields printed below come from a bundle that passed those checks.
int Show(const std::string& path, const CReport& report) {
    // Neither key files nor a folder are given, so the machine's trust setting cannot stop a
    // bundle from being described.
    const CBundleOpening opening = OpenBundle(path, CBundleTrust{{}, std::nullopt});
    if (!opening.IsOpen()) {
        return report.Refuse(path + ": " + opening.Reason, opening.Fault);
    }
    const CBundle& bundle = *opening.Bundle;
    const CBundleManifest& manifest = bundle.GetManifest();
    if (report.IsJson()) {
        ordered_json result = SummaryJson(bundle);
        // The manifest goes in as a JSON value, not as a quoted string. The last argument turns
        // exceptions off: text that does not parse would give a discarded value instead of a
        // throw.
        result["manifest"] = ordered_json::parse(bundle.GetManifestText(), nullptr, false);
        report.Line(result);
        return kExitSuccess;
    }
    // Prints one line with the value starting at column 17: "bundle" is padded with ten spaces.
    // The longest labels used here, such as "FPGA algo file", have 14 characters; one of 16 or
    // more would lose the gap before its value.
    const auto row = [&report](const char* label, const std::string& value) {
        char head[24];
        std::snprintf(head, sizeof head, "%-16s", label);
        report.Say(head + value);
    };
    row("bundle", path);
    row("product", manifest.Product.empty() ? "(none given)" : manifest.Product);
    row("version", manifest.Version);
    row("created", manifest.Created);
    row("MCU file", MemberText(manifest.Hex) + ", flash image " + ImageSpanText(manifest.Image));
    // The algo and data files are shown as a pair, in line with create, which takes both or
    // neither.
    if (manifest.Algo && manifest.Data) {
        row("FPGA algo file", MemberText(*manifest.Algo));
        row("FPGA data file", MemberText(*manifest.Data));
    }
    if (manifest.BootloaderMin) {
        row("bootloader", manifest.BootloaderMin->Text() + " or later");
    }
    if (manifest.Notes) {
        row("notes", *manifest.Notes);
    }
    // The std::string around "none" gives both arms of the conditional one type.
    row("signature", bundle.GetSigner()
                         ? KeyName(bundle.GetSigner()->KeyId, bundle.GetSigner()->Comment) +
                               ", verifies (verify --trust checks the signer)"
                         : std::string("none"));
    return kExitSuccess;
}

}  // namespace

// The variables declared between the subcommands are bound to options by reference and filled
// during app.parse, so they must outlive that call and be read only after it.
int RunBundleTool(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    CReport report(out, err);
    CLI::App app(kDescription, "varnel-bundle");
    app.footer(kFooter);
    // Exactly one subcommand is demanded at parsing, which is what lets the dispatch at the end
    // treat show as the remaining case.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("varnel-bundle ") + VarnelVersion(),
                         "Print the version and exit");

    std::string keyOut;
    std::string comment;
    CLI::App* keygen = app.add_subcommand(
        "keygen", "Make a signing key pair: OUT.key, the secret (mode 0600), and OUT.pub");
    keygen->add_option("OUT", keyOut, "The key files' path without .key or .pub")
        ->type_name("OUT")
        ->required();
    keygen
        ->add_option("--comment", comment,
                     "The key's name, shown beside its id (default: OUT's file name)")
        ->type_name("TEXT");

    // Required options and the product are written straight into contents. The optional ones go
    // through the strings below and are copied after parsing, so a field whose option was not
    // given keeps its initial state.
    CBundleContents contents;
    std::string algo;
    std::string data;
    std::string bootloaderMin;
    std::string notes;
    std::string bundleOut;
    CLI::App* create =
        app.add_subcommand("create", "Make an unsigned bundle of checked files (-o BUNDLE)");
    create->add_option("--hex", contents.HexPath, "The MCU's Intel HEX file")
        ->type_name("FILE")
        ->required();
    CLI::Option* algoOption =
        create->add_option("--algo", algo, "The FPGA's VME algo file")->type_name("FILE");
    CLI::Option* dataOption =
        create->add_option("--data", data, "The FPGA's VME data file")->type_name("FILE");
    // The requirement is set in both directions: --algo without --data fails to parse, and so does
    // --data without --algo.
    algoOption->needs(dataOption);
    dataOption->needs(algoOption);
    create->add_option("--version", contents.Version, "The release's version, e.g. 2.4.1")
        ->type_name("V")
        ->required();
    create->add_option("--product", contents.Product, "The product the release is for")
        ->type_name("P");
    CLI::Option* bootloaderOption = create
                                        ->add_option("--bootloader-min", bootloaderMin,
                                                     "The oldest bootloader the release runs on")
                                        ->type_name("X.Y");
    CLI::Option* notesOption =
        create->add_option("--notes", notes, "Release notes, one text")->type_name("TEXT");
    create->add_option("-o,--output", bundleOut, "The bundle to write (NAME.varnel; not replaced)")
        ->type_name("BUNDLE")
        ->required();

    std::string key;
    std::string signBundle;
    CLI::App* sign = app.add_subcommand(
        "sign", "Check a bundle and sign its manifest with a secret key, replacing any signature");
    sign->add_option("--key", key, "The secret key file (keygen's OUT.key)")
        ->type_name("KEY")
        ->required();
    sign->add_option("BUNDLE", signBundle, "The bundle to sign")->type_name("BUNDLE")->required();

    // A vector option gathers its values, so each repeated --trust adds a file to the list.
    std::vector<std::string> trust;
    std::string verifyBundle;
    bool verifyJson = false;
    CLI::App* verify = app.add_subcommand(
        "verify", "Check a bundle as a flash checks it: members, image, signature and signer");
    verify->add_option("--trust", trust, "A trusted public key file (keygen's OUT.pub); repeat it")
        ->type_name("PUB");
    verify->add_flag("--json", verifyJson, "The result as one JSON object");
    verify->add_option("BUNDLE", verifyBundle, "The bundle to check")
        ->type_name("BUNDLE")
        ->required();

    std::string showBundle;
    bool showJson = false;
    CLI::App* show =
        app.add_subcommand("show", "Check a bundle (without trusted keys) and tell what it holds");
    show->add_flag("--json", showJson, "The result, with the whole manifest, as one JSON object");
    show->add_option("BUNDLE", showBundle, "The bundle to describe")
        ->type_name("BUNDLE")
        ->required();

    // help2man reads --help: it lists every command's options.
    app.set_help_flag();
    // The help flags are changed after the subcommands are added, and the order matters: a
    // subcommand copies its parent's help flag when it is created, so "keygen --help" still prints
    // the help of keygen alone.
    app.set_help_all_flag("-h,--help", "Print this help and exit");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        std::ostringstream outText;
        std::ostringstream errText;
        // CLI11 throws for --help and --version as well as for bad arguments. exit writes the
        // fitting text to the streams and returns 0 for the first two; its various other codes are
        // all turned into kExitUsage, the tool's one status for a refusal. The string streams are
        // needed because out and err are C files.
        const int code = app.exit(error, outText, errText);
        std::fputs(outText.str().c_str(), out);
        std::fputs(errText.str().c_str(), err);
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    // A subcommand converts to true when it was given on the command line.
    if (*keygen) {
        return Keygen(keyOut, comment, report);
    }
    if (*create) {
        // Parsing has made sure that the two options come together, so both paths are copied at
        // once.
        if (!algo.empty() || !data.empty()) {
            contents.AlgoPath = algo;
            contents.DataPath = data;
        }
        // The option is asked, not the string: an empty --bootloader-min counts as given and is
        // sent to the parser instead of being passed over.
        if (*bootloaderOption) {
            contents.BootloaderMin = ParseBootloaderVersion(bootloaderMin);
            if (!contents.BootloaderMin) {
                return report.Refuse("--bootloader-min " + bootloaderMin +
                                     ": not a version X.Y (each 0 to 255)");
            }
        }
        // Asking the option keeps empty notes, given as --notes "", apart from no notes.
        if (*notesOption) {
            contents.Notes = notes;
        }
        return Create(contents, bundleOut, report);
    }
    if (*sign) {
        return Sign(key, signBundle, report);
    }
    if (*verify) {
        // From here on failures are reported as JSON too, so this must come before the call to
        // Verify.
        report.SetJson(verifyJson);
        return Verify(verifyBundle, trust, report);
    }
    report.SetJson(showJson);
    return Show(showBundle, report);
}
