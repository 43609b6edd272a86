// The manifest of a bundle (manifest.json): which release it is and what its members must be.
//
//   {
//     "format": 1,
//     "product": "MAVO X200",
//     "version": "2.4.1",
//     "created": "2025-06-01T12:00:00Z",
//     "hex": {"name": "firmware.hex", "size": 123456, "sha256": "<64 hex digits>",
//             "image_start": 2634022912, "image_length": 65536, "image_crc": 4660},
//     "algo": {"name": "algo.vme", "size": 1000, "sha256": "..."},
//     "data": {"name": "data.vme", "size": 2000, "sha256": "..."},
//     "bootloader_min": "1.2",
//     "notes": "..."
//   }
//
// "algo" and "data" come together or not at all; "bootloader_min" and "notes" are optional.
// Keys this format does not know are left alone; a key twice in one object is refused.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

#include "bundle/bundle_fault.h"
#include "files/image_files.h"
#include "files/input_file.h"

// The largest HEX file a bundle carries. Every byte of the 5 MiB flash image in a record of its
// own, with CR LF line ends, takes about 75 MiB; the rest leaves room for records outside the
// image and text after the end-of-file record.
constexpr std::uint64_t kLargestHexMember = 256ULL * 1024 * 1024;
// The FPGA files: what the engine can serve (kLargestFpgaFile).
constexpr std::uint64_t kLargestFpgaMember = kLargestFpgaFile;
// The manifest and the signature file are small texts.
constexpr std::uint64_t kLargestManifest = 1024 * 1024;
constexpr std::uint64_t kLargestSignatureFile = 4096;

// A bootloader version as READ_BOOT_INFO gives it: major and minor, 0 to 255 each.
struct CBootloaderVersion {
    int Major = 0;
    int Minor = 0;
    auto operator<=>(const CBootloaderVersion&) const = default;
    std::string Text() const;  // "1.2"
};
// "X.Y" with X and Y decimal numbers from 0 to 255; nothing for anything else.
std::optional<CBootloaderVersion> ParseBootloaderVersion(const std::string& text);

struct CBundleMember {
    std::string Name;
    std::uint64_t Size = 0;
    std::string Sha256;  // 64 lower-case hexadecimal digits
};

struct CBundleManifest {
    static constexpr int kFormat = 1;

    std::string Product;  // may be empty
    std::string Version;
    std::string Created;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
    CBundleMember Hex;
    CImageSpanCrc Image;  // the HEX file's flash image: span and CRC-16, as GetImageCrc gives them
    std::optional<CBundleMember> Algo;
    std::optional<CBundleMember> Data;
    std::optional<CBootloaderVersion> BootloaderMin;
    std::optional<std::string> Notes;
};

struct CManifestReading {
    std::optional<CBundleManifest> Manifest;
    EBundleFault Fault = EBundleFault::None;
    std::string Reason;  // e.g. "manifest: \"hex\" lacks \"sha256\""
};

// Reads and checks a manifest's text: JSON, format 1, every field present with a sound value,
// member names that stay inside the bundle and differ, sizes within what the files can have.
CManifestReading ParseManifest(const std::string& text);
// The manifest as JSON, indented, with a final line feed.
std::string FormatManifest(const CBundleManifest& manifest);

// The span and CRC as people read them: "0x9D000000 + 65536 bytes, CRC 0x1234".
std::string ImageSpanText(const CImageSpanCrc& image);

// A time as "created" holds it (UTC).
std::string UtcTimeText(std::time_t time);
