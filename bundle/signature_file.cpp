/*
 * Turns a CSignatureFile into JSON text and back, with the key and the signature as hexadecimal.
 * Parsing checks the form only; whether the signature fits a manifest is a question for
 * VerifySignature.
 */
#include "bundle/signature_file.h"

#include <nlohmann/json.hpp>

#include "bundle/sha256.h"

namespace {
constexpr char kAlgorithm[] = "ed25519";
}

std::string FormatSignatureFile(const CSignatureFile& signature) {
    // The ordered kind keeps the fields in the order they are set here.
    nlohmann::ordered_json object;
    object["algorithm"] = kAlgorithm;
    object["key"] = HexOf(signature.Key.Bytes);
    object["comment"] = signature.Key.Comment;
    object["signature"] = HexOf(signature.Signature);
    // A comment that is not valid UTF-8 gets replacement characters; the default handler would
    // throw.
    return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<CSignatureFile> ParseSignatureFile(const std::string& text, std::string& reason) {
    // With exceptions off, broken JSON gives a discarded value, which is tested below before
    // textOf is first called.
    const nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    // A missing field and one that is not a string both count as absent.
    const auto textOf = [&object](const char* key) -> std::optional<std::string> {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    if (object.is_discarded() || !object.is_object()) {
        reason = "manifest.sig is not a signature file";
        return std::nullopt;
    }
    const std::optional<std::string> algorithm = textOf("algorithm");
    const std::optional<std::string> key = textOf("key");
    const std::optional<std::string> comment = textOf("comment");
    const std::optional<std::string> value = textOf("signature");
    if (!algorithm || *algorithm != kAlgorithm) {
        reason = "manifest.sig is not an Ed25519 signature";
        return std::nullopt;
    }
    CSignatureFile signature;
    // ParseHex takes the expected length from the array it fills, so a short or long text fails
    // here.
    if (!key || !ParseHex(*key, signature.Key.Bytes) || !value ||
        !ParseHex(*value, signature.Signature)) {
        reason = "manifest.sig lacks a key of 64 or a signature of 128 hexadecimal digits";
        return std::nullopt;
    }
    // The comment is optional and has no part in the check.
    signature.Key.Comment = comment.value_or("");
    return signature;
}
