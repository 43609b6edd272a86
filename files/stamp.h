// A stamp: one value written into every unit's firmware at a flash address, in a format, from a
// source (a counter, the lines of a list file, or a program's first line). This is the model: the
// option's text parsed, the values encoded into bytes, the stamps' places checked. The values are
// taken per unit by the runner (runner/stamp_values.h); the image and its records carry them
// (CImageFiles::SetStamps).
//
//   --stamp 0x9D07FFF0,u32le,counter:1000      --stamp 0x1D07FF00,ascii:16,list:serials.txt
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class EStampFormat { U8, U16le, U16be, U32le, U32be, U64le, U64be, Ascii, Bytes };

struct CStampFormat {
    EStampFormat Kind = EStampFormat::U8;
    std::size_t Size = 1;  // bytes written; N of ascii:N and bytes:N

    bool IsNumber() const { return Kind != EStampFormat::Ascii && Kind != EStampFormat::Bytes; }
    // "u32le", "ascii:16", "bytes:6": as the option names it.
    std::string Name() const;
    bool operator==(const CStampFormat&) const = default;
};

enum class EStampSource { Counter, List, Command };

struct CStampSource {
    EStampSource Kind = EStampSource::Counter;
    std::uint64_t Start = 0;  // counter: its first value and its step
    std::uint64_t Step = 1;
    std::string Path;  // list: the file; command: the program
    bool operator==(const CStampSource&) const = default;
};

struct CStamp {
    std::uint32_t Address = 0;  // as given (0x9D... or 0x1D...)
    CStampFormat Format;
    CStampSource Source;

    // The image address (the 0x9D... form the flash image is kept at).
    std::uint32_t ImageAddress() const { return Address | 0x80000000u; }
    bool operator==(const CStamp&) const = default;
};

// The stamp's bytes at their image address: what the image and the records get.
struct CStampBytes {
    std::uint32_t Address = 0;  // image address (0x9D...)
    std::vector<std::uint8_t> Bytes;
};

// The flash window a stamp must lie in whole: the flash image, 0x9D000000 to 0x9D4FFFFF (or the
// same bytes at 0x1D...).
constexpr std::uint32_t kStampWindowFirst = 0x9D000000;
constexpr std::uint32_t kStampWindowEnd = 0x9D500000;

// Parses "ADDRESS,FORMAT,SOURCE". Nothing, with the reason in error, when it does not parse or a
// counter's start does not fit the format. The source is the text after the second comma, whole.
std::optional<CStamp> ParseStamp(const std::string& text, std::string& error);

// A number as the stamps take it: decimal or 0x-hex, no sign, at most 64 bits.
std::optional<std::uint64_t> ParseStampNumber(const std::string& text);

// The bytes of a number in a format: little- or big-endian for the numbers; the decimal text,
// NUL-padded, for ascii:N; the number big-endian in N bytes for bytes:N. Nothing, with the reason,
// when it does not fit.
std::optional<std::vector<std::uint8_t>> EncodeStampNumber(const CStampFormat& format,
                                                           std::uint64_t value, std::string& error);

// The bytes of a value given as text (a list line, a program's first line): a number for the
// number formats, the text itself for ascii:N (NUL-padded), hex digits for bytes:N (exactly 2N;
// ':', '-' and spaces between pairs allowed). Nothing, with the reason, when it does not parse or
// does not fit.
std::optional<std::vector<std::uint8_t>> EncodeStampText(const CStampFormat& format,
                                                         const std::string& text,
                                                         std::string& error);

// The stamps' places: each inside the window whole, no two sharing a byte. The reason of the
// first fault, or empty.
std::string CheckStampPlaces(const std::vector<CStamp>& stamps);

// "0x9D07FFF0": an address as the records and reports write it.
std::string StampAddressText(std::uint32_t address);
