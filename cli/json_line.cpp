#include "cli/json_line.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    unsigned int lowest = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) {
        return 0;
    }
    unsigned int code = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (next & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < lowest || code > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string quoted = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x80) {
            const std::size_t length = Utf8SequenceLength(text, at);
            if (length == 0) {
                quoted += "\\ufffd";
                ++at;
            } else {
                quoted.append(text, at, length);
                at += length;
            }
            continue;
        }
        switch (byte) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    quoted += escaped;
                } else {
                    quoted += static_cast<char>(byte);
                }
                break;
        }
        ++at;
    }
    return quoted + "\"";
}

void CJsonLine::Key(const char* key) {
    if (Body.size() > 1) {
        Body += ',';
    }
    Body += JsonString(key);
    Body += ':';
}

CJsonLine& CJsonLine::AddString(const char* key, const std::string& value) {
    Key(key);
    Body += JsonString(value);
    return *this;
}

CJsonLine& CJsonLine::AddBool(const char* key, bool value) {
    Key(key);
    Body += value ? "true" : "false";
    return *this;
}

CJsonLine& CJsonLine::AddInt(const char* key, std::int64_t value) {
    Key(key);
    Body += std::to_string(value);
    return *this;
}

CJsonLine& CJsonLine::AddFixed(const char* key, double value, int decimals) {
    Key(key);
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    Body += text;
    return *this;
}

CJsonLine& CJsonLine::AddRaw(const char* key, const std::string& json) {
    Key(key);
    Body += json;
    return *this;
}
