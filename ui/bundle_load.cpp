/*
 * Recognises a firmware bundle by its file name, words a log sentence about its product, version
 * and signer, and loads its contents into the workflow. Loading opens the bundle, then passes the
 * paths it gives to the same handlers that load single MCU and FPGA files. The opened bundle is
 * kept in LoadedBundle afterwards.
 */
#include "ui/bundle_load.h"

#include <memory>
#include <utility>

#include "base/ascii.h"
#include "base/log.h"
#include "bundle/bundle.h"
#include "ui/workflow.h"

bool IsBundlePath(const std::string& path) {
    static constexpr char kSuffix[] = ".varnel";
    constexpr std::size_t kLength = sizeof kSuffix - 1;
    // The strict size test keeps substr in range and rejects a bare ".varnel"; "FW.VARNEL" has 9
    // characters, so the last 7 are lowered and match.
    return path.size() > kLength && AsciiLower(path.substr(path.size() - kLength)) == kSuffix;
}

std::string BundleSentence(const CBundle& bundle) {
    const CBundleManifest& manifest = bundle.GetManifest();
    std::string sentence = "Bundle " + (manifest.Product.empty() ? "" : manifest.Product + " ") +
                           "version " + manifest.Version + ", ";
    if (!bundle.GetSigner()) {
        return sentence + "unsigned";
    }
    const CBundleSigner& signer = *bundle.GetSigner();
    sentence += "signed by key " + signer.KeyId;
    if (!signer.Comment.empty()) {
        sentence += " (" + signer.Comment + ")";
    }
    return sentence + (signer.Trusted ? ", a trusted key" : ", not a trusted key");
}

CLoadResult CUpdateWorkflow::LoadBundle(const std::string& path) {
    CBundleOpening opening = OpenBundle(path, CBundleTrust{});
    if (!opening.IsOpen()) {
        SaveRestoreButtons(kSaveButtons);
        Log("[OnLoadMcuClicked] bundle %s refused: %s\n", path.c_str(), opening.Reason.c_str());
        AppendLog("MCU file loading failed");
        AppendLog("Bundle refused: " + opening.Reason);
        Engine.SetMcuFileLoaded(0);
        ApplyUpdateEnableRule(false);
        CLoadResult refused;
        refused.Fault = ELoadFault::CannotOpen;
        refused.SystemReason = opening.Reason;
        return refused;
    }
    auto bundle = std::make_unique<CBundle>(std::move(*opening.Bundle));
    AppendLog(BundleSentence(*bundle));
    const CLoadResult result = OnLoadMcuClicked(bundle->GetHexPath());
    // FPGA files follow only a successful MCU load, and their outcome is not part of the returned
    // result.
    if (result.IsLoaded() && Engine.IsFpgaEnabled() && bundle->GetAlgoPath()) {
        OnLoadFpgaClicked(bundle->GetAlgoPath(), bundle->GetDataPath());
    }
    std::optional<CBootloaderMinimum> minimum;
    if (const auto& least = bundle->GetManifest().BootloaderMin) {
        minimum = CBootloaderMinimum{static_cast<std::uint8_t>(least->Major),
                                     static_cast<std::uint8_t>(least->Minor)};
    }
    // Assigned even when empty, so a bundle without a minimum clears the one left by an earlier
    // bundle.
    BootloaderMinimum = minimum;
    // The bundle loaded before goes only now: the engine has let its files go.
    std::swap(LoadedBundle, bundle);
    return result;
}
