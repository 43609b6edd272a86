/*
 * Builds a JSON object key by key and turns it into one line of text. The Add methods store a
 * value in Object and return the line itself, so calls chain; Text then has Write walk the
 * finished tree. A number with fixed decimals travels as a tagged binary value that Write copies
 * out unquoted, so an object nested in another keeps its decimals too.
 */
#include "cli/json_line.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Json = nlohmann::ordered_json;

// nlohmann-json writes a double in its shortest form (41.2); a fixed number keeps its decimals
// (41.200), so it is held as its text in a binary value of this subtype and written as it stands.
constexpr std::uint8_t kFixedNumber = 'F';

void Write(const Json& value, std::string& out) {
    if (value.is_object() || value.is_array()) {
        out += value.is_object() ? '{' : '[';
        bool first = true;
        for (auto item = value.begin(); item != value.end(); ++item) {
            if (!first) {
                out += ',';
            }
            first = false;
            // The key is written as a string value of its own, which gives it the same quoting and
            // escaping as any other string.
            if (value.is_object()) {
                Write(Json(item.key()), out);
                out += ':';
            }
            Write(item.value(), out);
        }
        out += value.is_object() ? '}' : ']';
    } else if (value.is_binary() && value.get_binary().subtype() == kFixedNumber) {
        out.append(value.get_binary().begin(), value.get_binary().end());
    } else {
        // With its default handler dump throws on invalid UTF-8, so replace has to be named here.
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

}  // namespace

CJsonLine& CJsonLine::AddString(const char* key, const std::string& value) {
    Object[key] = value;
    return *this;
}

CJsonLine& CJsonLine::AddBool(const char* key, bool value) {
    Object[key] = value;
    return *this;
}

CJsonLine& CJsonLine::AddInt(const char* key, std::int64_t value) {
    Object[key] = value;
    return *this;
}

CJsonLine& CJsonLine::AddFixed(const char* key, double value, int decimals) {
    // JSON has no NaN or infinity.
    if (!std::isfinite(value)) {
        Object[key] = nullptr;
        return *this;
    }
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%.*f", decimals, value);
    // snprintf returns the length it wanted, not what fitted: 41.2 with 3 decimals gives 6, but a
    // length of 80 is cut to the 63 characters the buffer holds.
    const auto end = text + std::clamp(length, 0, static_cast<int>(sizeof text) - 1);
    Object[key] = Json::binary(Json::binary_t::container_type(text, end), kFixedNumber);
    return *this;
}

CJsonLine& CJsonLine::AddObjects(const char* key, const std::vector<CJsonLine>& objects) {
    // The reference holds only as long as no other key is added to Object.
    Json& array = Object[key] = Json::array();
    for (const CJsonLine& object : objects) {
        array.push_back(object.Object);
    }
    return *this;
}

CJsonLine& CJsonLine::AddStringObjects(
    const char* key, const std::vector<std::vector<std::pair<std::string, std::string>>>& objects) {
    Json& array = Object[key] = Json::array();
    for (const auto& fields : objects) {
        Json object = Json::object();
        for (const auto& [name, value] : fields) {
            object[name] = value;
        }
        array.push_back(std::move(object));
    }
    return *this;
}

std::string CJsonLine::Text() const {
    std::string text;
    Write(Object, text);
    return text;
}
