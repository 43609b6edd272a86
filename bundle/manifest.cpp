/*
 * Turns manifest text into a checked CBundleManifest and such a value back into text.
 * ParseManifest first parses the JSON strictly, then settles the format number, and then lets
 * CManifestReader fetch the fields one by one. Reader and parser share one CManifestReading, which
 * keeps the first fault and receives the manifest only after the last check. FormatManifest writes
 * the same keys that ParseManifest reads, so a change to one needs the matching change in the
 * other. The remaining functions convert versions, times and image spans to or from text.
 */
#include "bundle/manifest.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "bundle/member_name.h"

namespace {

using nlohmann::json;

// The manifest's reading so far: the first fault found ends it.
class CManifestReader {
  public:
    // Keeps a reference, so the reading must outlive the reader.
    explicit CManifestReader(CManifestReading& reading) : Reading(reading) {}

    // Records a fault only if none is there yet, so a later one cannot hide the cause. The result
    // is false in either case, which lets the checks below write "return Fail(...)".
    bool Fail(EBundleFault fault, const std::string& reason) {
        if (Reading.Fault == EBundleFault::None) {
            Reading.Fault = fault;
            Reading.Reason = "manifest: " + reason;
        }
        return false;
    }

    // A null result means the key is absent; a fault is recorded only if the key was required. A
    // key whose value is JSON null counts as present and is left to the caller's type check. The
    // pointer leads into object and is valid only as long as that is.
    const json* Field(const json& object, const std::string& where, const char* key,
                      bool required) {
        const auto found = object.find(key);
        if (found == object.end()) {
            if (required) {
                Fail(EBundleFault::BadManifest, where + "lacks \"" + key + "\"");
            }
            return nullptr;
        }
        return &*found;
    }

    // An absent optional key gives true and leaves out as it was, so a caller that must tell
    // absent from empty has to ask the object itself.
    bool Text(const json& object, const std::string& where, const char* key, std::string& out,
              bool required = true, bool mayBeEmpty = false) {
        const json* value = Field(object, where, key, required);
        if (value == nullptr) {
            return !required;
        }
        if (!value->is_string() || (!mayBeEmpty && value->get_ref<const std::string&>().empty())) {
            return Fail(
                EBundleFault::BadManifest,
                where + "\"" + key + "\" is not " + (mayBeEmpty ? "a" : "a non-empty") + " string");
        }
        out = value->get<std::string>();
        return true;
    }

    bool Number(const json& object, const std::string& where, const char* key,
                std::uint64_t smallest, std::uint64_t largest, std::uint64_t& out) {
        const json* value = Field(object, where, key, true);
        if (value == nullptr) {
            return false;
        }
        // The JSON library keeps a whole number without a sign as unsigned, so -1, 1.0 and "1" all
        // fail the first test. That test must come first, because the conversions after it are
        // meant for numbers. Both limits are allowed values.
        if (!value->is_number_unsigned() || value->get<std::uint64_t>() < smallest ||
            value->get<std::uint64_t>() > largest) {
            return Fail(EBundleFault::BadManifest,
                        where + "\"" + key + "\" is not a whole number from " +
                            std::to_string(smallest) + " to " + std::to_string(largest));
        }
        out = value->get<std::uint64_t>();
        return true;
    }

    // Reads what all three member objects have in common. The name is checked before the size, so
    // that the messages about size can quote it.
    bool Member(const json& root, const char* key, std::uint64_t largest, CBundleMember& member) {
        const json* object = Field(root, "", key, true);
        if (object == nullptr) {
            return false;
        }
        const std::string where = std::string("\"") + key + "\" ";
        if (!object->is_object()) {
            return Fail(EBundleFault::BadManifest, where + "is not an object");
        }
        if (!Text(*object, where, "name", member.Name)) {
            return false;
        }
        if (const std::optional<std::string> fault = MemberNameFault(member.Name)) {
            return Fail(EBundleFault::UnsafeMemberName,
                        where + "names '" + member.Name + "': " + *fault);
        }
        // A member under one of these names would collide with the manifest or the signature
        // inside the archive.
        if (SameFileName(member.Name, kManifestName) || SameFileName(member.Name, kSignatureName)) {
            return Fail(EBundleFault::UnsafeMemberName,
                        where + "names '" + member.Name + "', the bundle's own file");
        }
        const json* size = Field(*object, where, "size", true);
        if (size == nullptr) {
            return false;
        }
        // Taken out ahead of the range check in Number, which would report the same size as a mere
        // BadManifest. Values that are no unsigned number fall through to that check.
        if (size->is_number_unsigned() && size->get<std::uint64_t>() > largest) {
            return Fail(EBundleFault::MemberTooLarge,
                        where + "'" + member.Name + "' has " +
                            std::to_string(size->get<std::uint64_t>()) + " bytes, at most " +
                            std::to_string(largest) + " can be carried");
        }
        // The lower limit of 1 refuses an empty member.
        if (!Number(*object, where, "size", 1, largest, member.Size) ||
            !Text(*object, where, "sha256", member.Sha256)) {
            return false;
        }
        if (!IsSha256Text(member.Sha256)) {
            return Fail(EBundleFault::BadManifest,
                        where + "\"sha256\" is not 64 hexadecimal digits");
        }
        // Gives the digest one spelling, "9C" becoming "9c", so that texts can be compared
        // directly.
        member.Sha256 = LowerCase(member.Sha256);
        return true;
    }

  private:
    static bool IsSha256Text(const std::string& text) {
        if (text.size() != 64) {
            return false;
        }
        for (const char c : text) {
            // The cast is needed because isxdigit is undefined for negative values, which a plain
            // char above 127 can have.
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return true;
    }

    static std::string LowerCase(std::string text) {
        for (char& c : text) {
            // A to F suffice, as IsSha256Text has already refused any other letter.
            if (c >= 'A' && c <= 'F') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return text;
    }

    CManifestReading& Reading;
};

// The caller makes sure that from + count lies within the text. A count of 0 gives true, so
// callers check for empty parts themselves.
bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// Call it only after IsDigits has passed for the same range: stoi throws when it finds no number.
// The callers pass three digits at most, so the result fits an int.
int NumberAt(const std::string& text, std::size_t from, std::size_t count) {
    return std::stoi(text.substr(from, count));
}

// "YYYY-MM-DDTHH:MM:SSZ", each field within its range.
bool IsUtcTime(const std::string& text) {
    // The length is tested first, which makes the fixed positions after it valid to read.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z' || !IsDigits(text, 0, 4) ||
        !IsDigits(text, 5, 2) || !IsDigits(text, 8, 2) || !IsDigits(text, 11, 2) ||
        !IsDigits(text, 14, 2) || !IsDigits(text, 17, 2)) {
        return false;
    }
    const int month = NumberAt(text, 5, 2);
    const int day = NumberAt(text, 8, 2);
    // Seconds may be 60, so a leap second such as 23:59:60 is accepted.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && NumberAt(text, 11, 2) < 24 &&
           NumberAt(text, 14, 2) < 60 && NumberAt(text, 17, 2) < 61;
}

// The parsed text, or a discarded value when it is not JSON or an object holds a key twice
// (duplicate is then set).
json ParseStrictly(const std::string& text, bool& duplicate) {
    // A stack with one set of keys for each object that is still open. "name" inside "hex" and
    // "name" inside "algo" land in different sets and do not clash, while {"size":1,"size":2}
    // fails its second insert and sets duplicate.
    std::vector<std::set<std::string>> keys;
    const json::parser_callback_t noteKeys = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end && !keys.empty()) {
            keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() &&
                   !keys.back().insert(parsed.get<std::string>()).second) {
            duplicate = true;
        }
        // True keeps the value just parsed; the callback only watches and drops nothing. The
        // caller therefore has to look at duplicate as well as at the result.
        return true;
    };
    // The false turns exceptions off: broken JSON comes back as a discarded value.
    return json::parse(text, noteKeys, false);
}

}  // namespace

std::string CBootloaderVersion::Text() const {
    return std::to_string(Major) + "." + std::to_string(Minor);
}

std::optional<CBootloaderVersion> ParseBootloaderVersion(const std::string& text) {
    const std::size_t dot = text.find('.');
    // Asks for one to three digits on each side of the first dot. "1.12" passes with parts of one
    // and two digits; "1.2.3" fails because its second part, "2.3", is not all digits.
    if (dot == std::string::npos || dot == 0 || dot > 3 || text.size() - dot - 1 < 1 ||
        text.size() - dot - 1 > 3 || !IsDigits(text, 0, dot) ||
        !IsDigits(text, dot + 1, text.size() - dot - 1)) {
        return std::nullopt;
    }
    CBootloaderVersion version{NumberAt(text, 0, dot),
                               NumberAt(text, dot + 1, text.size() - dot - 1)};
    // Three digits reach 999, so the range needs its own test: "255.0" passes and "256.0" does
    // not.
    if (version.Major > 255 || version.Minor > 255) {
        return std::nullopt;
    }
    return version;
}

CManifestReading ParseManifest(const std::string& text) {
    CManifestReading reading;
    CManifestReader reader(reading);
    bool duplicate = false;
    const json root = ParseStrictly(text, duplicate);
    // Broken text is reported as such even if a repeated key was seen before the break.
    if (root.is_discarded()) {
        reader.Fail(EBundleFault::BadManifest, "not JSON");
        return reading;
    }
    // Without this test a repeated key would quietly leave one of its values in the parsed object,
    // and another reader of the same text might pick the other.
    if (duplicate) {
        reader.Fail(EBundleFault::BadManifest, "a key appears twice in one object");
        return reading;
    }
    // Text such as [1] or 42 is valid JSON and gets this far.
    if (!root.is_object()) {
        reader.Fail(EBundleFault::BadManifest, "not a JSON object");
        return reading;
    }
    const json* format = reader.Field(root, "", "format", true);
    if (format == nullptr) {
        return reading;
    }
    // Settled before any other field is read, so a manifest of another format is reported as that
    // and not as one with missing or wrong fields.
    if (!format->is_number_integer() || format->get<std::int64_t>() != CBundleManifest::kFormat) {
        reader.Fail(EBundleFault::UnknownFormat,
                    "format " + format->dump() + " is not one this program reads (format " +
                        std::to_string(CBundleManifest::kFormat) + ")");
        return reading;
    }

    CBundleManifest manifest;
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    std::uint64_t crc = 0;
    std::string bootloader;
    std::string notes;
    // Held in 64 bits, so the sum for the end cannot wrap at 32 bits.
    const std::uint64_t imageBase = CImageFiles::kFlashImageBase;
    const std::uint64_t imageEnd = imageBase + CImageFiles::kFlashImageSize;
    // The order is needed, since the chain stops at the first failure. Member must accept "hex"
    // before root.at("hex") is used, because at throws for a missing key. The start must be read
    // before the length, whose limit depends on it: a start 16 bytes before imageEnd allows a
    // length of 16 at most. As start ends at imageEnd - 1, at least 1 byte is always left.
    if (!reader.Text(root, "", "product", manifest.Product, true, true) ||
        !reader.Text(root, "", "version", manifest.Version) ||
        !reader.Text(root, "", "created", manifest.Created) ||
        !reader.Member(root, "hex", kLargestHexMember, manifest.Hex) ||
        !reader.Number(root.at("hex"), "\"hex\" ", "image_start", imageBase, imageEnd - 1, start) ||
        !reader.Number(root.at("hex"), "\"hex\" ", "image_length", 1, imageEnd - start, length) ||
        !reader.Number(root.at("hex"), "\"hex\" ", "image_crc", 0, 0xFFFF, crc)) {
        return reading;
    }
    if (!IsUtcTime(manifest.Created)) {
        reader.Fail(EBundleFault::BadManifest,
                    "\"created\" is not a UTC time as YYYY-MM-DDTHH:MM:SSZ");
        return reading;
    }
    manifest.Image = {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(length),
                      static_cast<std::uint16_t>(crc)};

    // One without the other is refused here, with a clearer reason than the missing key Member
    // would report.
    if (root.contains("algo") != root.contains("data")) {
        reader.Fail(EBundleFault::BadManifest, "\"algo\" and \"data\" come together");
        return reading;
    }
    if (root.contains("algo")) {
        manifest.Algo.emplace();
        manifest.Data.emplace();
        if (!reader.Member(root, "algo", kLargestFpgaMember, *manifest.Algo) ||
            !reader.Member(root, "data", kLargestFpgaMember, *manifest.Data)) {
            return reading;
        }
    }
    const std::string names[] = {manifest.Hex.Name, manifest.Algo ? manifest.Algo->Name : "",
                                 manifest.Data ? manifest.Data->Name : ""};
    // Compares each pair once: 0 with 1, 0 with 2, 1 with 2. An absent member has an empty name
    // and is skipped.
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = i + 1; j < 3; ++j) {
            if (!names[i].empty() && SameFileName(names[i], names[j])) {
                reader.Fail(EBundleFault::DuplicateMember,
                            "'" + names[i] + "' and '" + names[j] + "' are one file name");
                return reading;
            }
        }
    }

    if (!reader.Text(root, "", "bootloader_min", bootloader, false)) {
        return reading;
    }
    // Text also succeeds when the key is absent, so presence is asked for separately; otherwise a
    // manifest without the key would fail to parse as a version.
    if (root.contains("bootloader_min")) {
        manifest.BootloaderMin = ParseBootloaderVersion(bootloader);
        if (!manifest.BootloaderMin) {
            reader.Fail(EBundleFault::BadManifest,
                        "\"bootloader_min\" is not a version X.Y (each 0 to 255)");
            return reading;
        }
    }
    if (!reader.Text(root, "", "notes", notes, false, true)) {
        return reading;
    }
    // An empty note that is present is kept as an empty text, while an absent one leaves Notes
    // unset.
    if (root.contains("notes")) {
        manifest.Notes = notes;
    }
    // The only place that sets the manifest; each earlier return hands back a fault and its reason
    // instead.
    reading.Manifest = std::move(manifest);
    return reading;
}

std::string FormatManifest(const CBundleManifest& manifest) {
    // The ordered type keeps keys in the order they are added here, where plain json would sort
    // them by name. The order is part of the bytes that get signed.
    nlohmann::ordered_json root;
    root["format"] = CBundleManifest::kFormat;
    root["product"] = manifest.Product;
    root["version"] = manifest.Version;
    root["created"] = manifest.Created;
    const auto member = [](const CBundleMember& m) {
        nlohmann::ordered_json object;
        object["name"] = m.Name;
        object["size"] = m.Size;
        object["sha256"] = m.Sha256;
        return object;
    };
    root["hex"] = member(manifest.Hex);
    // The image fields go inside "hex", beside name, size and sha256, where ParseManifest looks
    // for them.
    root["hex"]["image_start"] = manifest.Image.Start;
    root["hex"]["image_length"] = manifest.Image.Length;
    root["hex"]["image_crc"] = manifest.Image.Crc;
    // Written as a pair or not at all, as the parser demands.
    if (manifest.Algo && manifest.Data) {
        root["algo"] = member(*manifest.Algo);
        root["data"] = member(*manifest.Data);
    }
    if (manifest.BootloaderMin) {
        root["bootloader_min"] = manifest.BootloaderMin->Text();
    }
    if (manifest.Notes) {
        root["notes"] = *manifest.Notes;
    }
    // Text that is not UTF-8 (a product name typed in another code page) is written with
    // replacement characters rather than refused.
    return root.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string ImageSpanText(const CImageSpanCrc& image) {
    // The longest text, with a ten-digit length, takes 41 characters and fits. Start 0x1000,
    // length 256 and CRC 0xAB give "0x00001000 + 256 bytes, CRC 0x00AB".
    char text[64];
    std::snprintf(text, sizeof text, "0x%08X + %u bytes, CRC 0x%04X",
                  static_cast<unsigned>(image.Start), static_cast<unsigned>(image.Length),
                  static_cast<unsigned>(image.Crc));
    return text;
}

// Works by calendar arithmetic alone, without the local time zone or the shared buffer of gmtime.
// For 86461 the day is 1 and 61 seconds remain, giving 1970-01-02T00:01:01Z.
std::string UtcTimeText(std::time_t time) {
    using namespace std::chrono;
    const auto moment = floor<seconds>(system_clock::from_time_t(time));
    // floor rounds towards the past, so the rest of the day is never negative, even before 1970:
    // -1 gives 1969-12-31T23:59:59Z.
    const auto day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss clock(moment - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}
