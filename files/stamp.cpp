#include "files/stamp.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace {

struct CFormatName {
    const char* Name;
    EStampFormat Kind;
    std::size_t Size;
};

constexpr CFormatName kNumberFormats[] = {
    {"u8", EStampFormat::U8, 1},       {"u16le", EStampFormat::U16le, 2},
    {"u16be", EStampFormat::U16be, 2}, {"u32le", EStampFormat::U32le, 4},
    {"u32be", EStampFormat::U32be, 4}, {"u64le", EStampFormat::U64le, 8},
    {"u64be", EStampFormat::U64be, 8},
};

// ascii:N and bytes:N take at most this many bytes: a record's worth of a serial number, a key.
constexpr std::size_t kMaxStampSize = 255;

bool IsLittleEndian(EStampFormat kind) {
    return kind == EStampFormat::U16le || kind == EStampFormat::U32le ||
           kind == EStampFormat::U64le;
}

std::optional<CStampFormat> ParseFormat(const std::string& text) {
    for (const CFormatName& format : kNumberFormats) {
        if (text == format.Name) {
            return CStampFormat{format.Kind, format.Size};
        }
    }
    for (const auto& [prefix, kind] :
         {std::pair{"ascii:", EStampFormat::Ascii}, std::pair{"bytes:", EStampFormat::Bytes}}) {
        const std::string head = prefix;
        if (text.rfind(head, 0) == 0) {
            const std::string count = text.substr(head.size());
            if (count.empty() ||
                !std::all_of(count.begin(), count.end(),
                             [](unsigned char c) { return std::isdigit(c); }) ||
                count.size() > 3) {
                return std::nullopt;
            }
            const std::size_t size = std::stoul(count);
            if (size == 0 || size > kMaxStampSize) {
                return std::nullopt;
            }
            return CStampFormat{kind, size};
        }
    }
    return std::nullopt;
}

std::optional<CStampSource> ParseSource(const std::string& text, std::string& error) {
    CStampSource source;
    if (text.rfind("counter:", 0) == 0) {
        source.Kind = EStampSource::Counter;
        const std::string rest = text.substr(8);
        const std::size_t colon = rest.find(':');
        const auto start = ParseStampNumber(rest.substr(0, colon));
        std::optional<std::uint64_t> step = 1;
        if (colon != std::string::npos) {
            step = ParseStampNumber(rest.substr(colon + 1));
        }
        if (!start || !step || *step == 0) {
            error =
                "the counter is counter:START[:STEP], START and STEP decimal or 0x-hex, STEP "
                "above 0: \"" +
                text + "\"";
            return std::nullopt;
        }
        source.Start = *start;
        source.Step = *step;
        return source;
    }
    for (const auto& [prefix, kind] :
         {std::pair{"list:", EStampSource::List}, std::pair{"command:", EStampSource::Command}}) {
        const std::string head = prefix;
        if (text.rfind(head, 0) == 0) {
            source.Kind = kind;
            source.Path = text.substr(head.size());
            if (source.Path.empty()) {
                error = "\"" + head + "\" names no " +
                        (kind == EStampSource::List ? "file" : "program");
                return std::nullopt;
            }
            return source;
        }
    }
    error =
        "the source is counter:START[:STEP], list:FILE or command:PROGRAM, not \"" + text + "\"";
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    return -1;
}

}  // namespace

std::string CStampFormat::Name() const {
    for (const CFormatName& format : kNumberFormats) {
        if (format.Kind == Kind) {
            return format.Name;
        }
    }
    return (Kind == EStampFormat::Ascii ? "ascii:" : "bytes:") + std::to_string(Size);
}

std::optional<std::uint64_t> ParseStampNumber(const std::string& text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty()) {
        return std::nullopt;
    }
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) {
            return std::nullopt;
        }
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) {
            return std::nullopt;  // beyond 64 bits
        }
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    return value;
}

std::optional<CStamp> ParseStamp(const std::string& text, std::string& error) {
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string::npos ? first : text.find(',', first + 1);
    if (second == std::string::npos) {
        error = "a stamp is ADDRESS,FORMAT,SOURCE, not \"" + text + "\"";
        return std::nullopt;
    }
    const std::string addressText = text.substr(0, first);
    const std::string formatText = text.substr(first + 1, second - first - 1);
    CStamp stamp;
    const bool hex = addressText.size() > 2 && addressText[0] == '0' &&
                     (addressText[1] == 'x' || addressText[1] == 'X');
    const auto address = hex ? ParseStampNumber(addressText) : std::nullopt;
    if (!address || *address > 0xFFFFFFFFu) {
        error = "the address is 0x-prefixed hex (0x9D... or 0x1D...), not \"" + addressText + "\"";
        return std::nullopt;
    }
    stamp.Address = static_cast<std::uint32_t>(*address);
    const auto format = ParseFormat(formatText);
    if (!format) {
        error =
            "the format is u8, u16le, u16be, u32le, u32be, u64le, u64be, ascii:N or bytes:N "
            "(N from 1 to 255), not \"" +
            formatText + "\"";
        return std::nullopt;
    }
    stamp.Format = *format;
    const auto source = ParseSource(text.substr(second + 1), error);
    if (!source) {
        return std::nullopt;
    }
    stamp.Source = *source;
    if (stamp.Source.Kind == EStampSource::Counter) {
        std::string why;
        if (!EncodeStampNumber(stamp.Format, stamp.Source.Start, why)) {
            error = "the counter's start " + why;
            return std::nullopt;
        }
    }
    return stamp;
}

std::optional<std::vector<std::uint8_t>> EncodeStampNumber(const CStampFormat& format,
                                                           std::uint64_t value,
                                                           std::string& error) {
    std::vector<std::uint8_t> bytes(format.Size, 0);
    if (format.Kind == EStampFormat::Ascii) {
        const std::string digits = std::to_string(value);
        if (digits.size() > format.Size) {
            error = std::to_string(value) + " does not fit " + format.Name();
            return std::nullopt;
        }
        std::copy(digits.begin(), digits.end(), bytes.begin());
        return bytes;
    }
    if (format.Size < 8 && (value >> (8 * format.Size)) != 0) {
        error = std::to_string(value) + " does not fit " + format.Name();
        return std::nullopt;
    }
    const bool little = format.Kind == EStampFormat::U8 || IsLittleEndian(format.Kind);
    for (std::size_t i = 0; i < format.Size && i < 8; ++i) {
        const auto byte = static_cast<std::uint8_t>(value >> (8 * i));
        bytes[little ? i : format.Size - 1 - i] = byte;
    }
    return bytes;
}

std::optional<std::vector<std::uint8_t>> EncodeStampText(const CStampFormat& format,
                                                         const std::string& text,
                                                         std::string& error) {
    if (format.IsNumber()) {
        const auto value = ParseStampNumber(text);
        if (!value) {
            error = "\"" + text + "\" is not a number (decimal or 0x-hex)";
            return std::nullopt;
        }
        return EncodeStampNumber(format, *value, error);
    }
    if (format.Kind == EStampFormat::Ascii) {
        if (text.size() > format.Size) {
            error = "\"" + text + "\" is longer than " + format.Name();
            return std::nullopt;
        }
        if (text.find('\0') != std::string::npos) {
            error = "the text holds a NUL character";
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes(format.Size, 0);
        std::copy(text.begin(), text.end(), bytes.begin());
        return bytes;
    }
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit >= 0) {
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
                high = -1;
            }
        } else if (high >= 0 || (c != ':' && c != '-' && c != ' ')) {
            error = "\"" + text + "\" is not hex digit pairs";
            return std::nullopt;
        }
    }
    if (high >= 0 || bytes.size() != format.Size) {
        error = "\"" + text + "\" is not " + std::to_string(format.Size) + " bytes of hex digits";
        return std::nullopt;
    }
    return bytes;
}

std::string CheckStampPlaces(const std::vector<CStamp>& stamps) {
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const CStamp& stamp = stamps[i];
        const std::uint64_t first = stamp.ImageAddress();
        const std::uint64_t end = first + stamp.Format.Size;
        if (first < kStampWindowFirst || end > kStampWindowEnd) {
            return "the stamp at " + StampAddressText(stamp.Address) + " (" + stamp.Format.Name() +
                   ") is not inside the flash window " + StampAddressText(kStampWindowFirst) +
                   " to " + StampAddressText(kStampWindowEnd - 1) +
                   " (or 0x1D... for the same bytes)";
        }
        for (std::size_t j = 0; j < i; ++j) {
            const std::uint64_t otherFirst = stamps[j].ImageAddress();
            const std::uint64_t otherEnd = otherFirst + stamps[j].Format.Size;
            if (first < otherEnd && otherFirst < end) {
                return "the stamps at " + StampAddressText(stamps[j].Address) + " (" +
                       stamps[j].Format.Name() + ") and " + StampAddressText(stamp.Address) + " (" +
                       stamp.Format.Name() + ") overlap";
            }
        }
    }
    return {};
}

std::string StampAddressText(std::uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(address));
    return text;
}
