// Bundles made piece by piece for the tests: the members' bytes, the manifest as JSON to change
// at will, a signature made or not, and a zip archive written byte by byte, so a test can make
// any archive (names that leave it, a name twice, a member the manifest does not name).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/crc16.h"
#include "bundle/member_name.h"
#include "bundle/sha256.h"
#include "bundle/signature_file.h"
#include "bundle/signing_key.h"
#include "tests/files/files_test_support.h"

// A stored (uncompressed) zip archive of the entries as given, in that order.
inline std::string ZipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string local;
    std::string central;
    const auto put16 = [](std::string& out, std::uint32_t value) {
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>((value >> 8) & 0xFF);
    };
    const auto put32 = [&put16](std::string& out, std::uint32_t value) {
        put16(out, value & 0xFFFF);
        put16(out, value >> 16);
    };
    for (const auto& [name, data] : entries) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(local.size());
        // The fields both headers share: version 2.0, no flags, stored, 1980-01-01 00:00, CRC,
        // sizes, name length, no extra field.
        std::string common;
        put16(common, 20);
        put16(common, 0);
        put16(common, 0);
        put16(common, 0);
        put16(common, 0x21);
        put32(common, crc);
        put32(common, static_cast<std::uint32_t>(data.size()));
        put32(common, static_cast<std::uint32_t>(data.size()));
        put16(common, static_cast<std::uint32_t>(name.size()));
        put16(common, 0);
        put32(local, 0x04034B50);
        local += common + name + data;
        put32(central, 0x02014B50);
        put16(central, 20);  // made by
        central += common;
        put16(central, 0);  // comment
        put16(central, 0);  // disk
        put16(central, 0);  // internal attributes
        put32(central, 0);  // external attributes
        put32(central, offset);
        central += name;
    }
    std::string end;
    put32(end, 0x06054B50);
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put16(end, static_cast<std::uint32_t>(entries.size()));
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(local.size()));
    put16(end, 0);
    return local + central + end;
}

// Everything a bundle is made of, good to begin with: a HEX file of 1 KiB of flash data, two
// VME files, the manifest that describes them (its image span and CRC from a model of the
// flash, not from the loader), no signature.
struct CBundleParts {
    CBundleParts() {
        const std::vector<std::uint8_t> flash = Pattern(1024, 7);
        std::string hex = LinearAddressLine(0x1D00);
        for (std::uint16_t offset = 0; offset < flash.size(); offset += 16) {
            hex += DataLine(offset, std::vector<std::uint8_t>(flash.begin() + offset,
                                                              flash.begin() + offset + 16));
        }
        hex += kEndOfFileLine;
        Members = {{"firmware.hex", hex},
                   {"algo.vme", std::string(1000, 'a')},
                   {"data.vme", std::string(3000, 'd')}};
        Manifest = {{"format", 1},
                    {"product", "MAVO X200"},
                    {"version", "2.4.1"},
                    {"created", "2025-06-01T12:00:00Z"},
                    {"hex", Describe("firmware.hex")},
                    {"algo", Describe("algo.vme")},
                    {"data", Describe("data.vme")},
                    {"bootloader_min", "1.2"},
                    {"notes", "first release"}};
        Manifest["hex"]["image_start"] = CImageFiles::kFlashImageBase;
        Manifest["hex"]["image_length"] = flash.size();
        Manifest["hex"]["image_crc"] = Crc16(flash.data(), flash.size());
    }

    nlohmann::json Describe(const std::string& name) const {
        const std::string& data = MemberData(name);
        return {{"name", name},
                {"size", data.size()},
                {"sha256", HexOf(Sha256Of(data.data(), data.size()))}};
    }

    const std::string& MemberData(const std::string& name) const {
        for (const auto& member : Members) {
            if (member.first == name) {
                return member.second;
            }
        }
        static const std::string kNone;
        return kNone;
    }

    std::string ManifestText() const { return Manifest.dump(2); }

    // Signs the manifest's text as it stands now; a later change of the manifest breaks it.
    void SignWith(const CSigningKey& key) {
        std::string reason;
        CSignatureFile signature;
        signature.Key = key.Public;
        signature.Signature = SignMessage(key, ManifestText(), reason).value();
        Signature = FormatSignatureFile(signature);
    }

    // The archive: the manifest as it stands, the signature if any, the members.
    std::string Archive() const {
        std::vector<std::pair<std::string, std::string>> entries{{kManifestName, ManifestText()}};
        if (Signature) {
            entries.emplace_back(kSignatureName, *Signature);
        }
        entries.insert(entries.end(), Members.begin(), Members.end());
        return ZipBytes(entries);
    }

    std::vector<std::pair<std::string, std::string>> Members;
    nlohmann::json Manifest;
    std::optional<std::string> Signature;
};

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline CSigningKey NewKey(const std::string& comment) {
    std::string reason;
    return GenerateSigningKey(comment, reason).value();
}
