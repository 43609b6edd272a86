// The manifest reader fed arbitrary text: a manifest is read or refused with its fault and
// reason, never read past a buffer; what it reads, written back, reads as the same manifest, and
// names no member outside the bundle.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bundle/manifest.h"
#include "bundle/member_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CManifestReading reading =
        ParseManifest(std::string(reinterpret_cast<const char*>(data), size));
    if (!reading.Manifest) {
        if (reading.Fault == EBundleFault::None || reading.Reason.empty()) {
            std::abort();  // a refusal always says what and why
        }
        return 0;
    }
    const CBundleManifest& manifest = *reading.Manifest;
    const std::string written = FormatManifest(manifest);
    const CManifestReading again = ParseManifest(written);
    if (!again.Manifest || FormatManifest(*again.Manifest) != written) {
        std::abort();
    }
    if (MemberNameFault(manifest.Hex.Name) ||
        (manifest.Algo && MemberNameFault(manifest.Algo->Name)) ||
        (manifest.Data && MemberNameFault(manifest.Data->Name)) ||
        manifest.Algo.has_value() != manifest.Data.has_value() ||
        manifest.Hex.Size > kLargestHexMember) {
        std::abort();
    }
    return 0;
}
