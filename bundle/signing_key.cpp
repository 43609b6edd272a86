/*
 * Makes Ed25519 keys, signs and verifies with them, and reads and writes them as one-line key
 * files. Every libgcrypt operation takes the same path: the input is built as an S-expression, the
 * call yields another, and TakeBytes copies the raw bytes out. KeyLine and SplitKeyLine are the
 * two directions of the text form. ParseSigningKey joins both halves, since it accepts a key only
 * after a trial signature verifies.
 */
#include "bundle/signing_key.h"

#include <gcrypt.h>

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <vector>

#include "bundle/crypto_library.h"
#include "bundle/sha256.h"

namespace {

// The first word of a key file tells the two kinds apart, which lets the parsers say when the
// wrong one was given.
constexpr char kPublicTag[] = "varnel-ed25519-public";
constexpr char kSecretTag[] = "varnel-ed25519-secret";

// An S-expression of libgcrypt, released with its owner.
class CSexp {
  public:
    // Starts out null, which gcry_sexp_release accepts, so an object that was never filled may end
    // normally. Copying is barred because two owners would release the same expression twice.
    CSexp() = default;
    explicit CSexp(gcry_sexp_t value) : Value(value) {}
    ~CSexp() { gcry_sexp_release(Value); }
    CSexp(const CSexp&) = delete;
    CSexp& operator=(const CSexp&) = delete;
    // For libgcrypt calls that store a new expression. Use it only while the object is empty, as
    // an expression already held would be overwritten without being released.
    gcry_sexp_t* Out() { return &Value; }
    gcry_sexp_t Get() const { return Value; }

  private:
    gcry_sexp_t Value = nullptr;
};

std::string ErrorText(gcry_error_t error) {
    return std::string(gcry_strsource(error)) + ": " + gcry_strerror(error);
}

// The value of the token's first item, when it holds exactly size bytes. libgcrypt may give a
// point with its 0x40 prefix (the native form's marker); that byte is not part of the key.
bool TakeBytes(gcry_sexp_t from, const char* token, std::uint8_t* out, std::size_t size) {
    // The search returns a new expression that must be released, hence the CSexp. The data pointer
    // below points into it, so the bytes are copied before item ends.
    CSexp item(gcry_sexp_find_token(from, token, 0));
    if (item.Get() == nullptr) {
        return false;
    }
    std::size_t length = 0;
    const char* data = gcry_sexp_nth_data(item.Get(), 1, &length);
    // The prefix is dropped only when the length is one too many: 33 bytes starting with 0x40
    // become 32, while a 32-byte value that happens to start with 0x40 stays whole.
    if (data != nullptr && length == size + 1 && static_cast<unsigned char>(data[0]) == 0x40) {
        ++data;
        --length;
    }
    if (data == nullptr || length != size) {
        return false;
    }
    std::memcpy(out, data, size);
    return true;
}

// Keeps a comment from breaking the one-line form: SplitKeyLine refuses a text with a line feed
// inside.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return line;
}

// The fields of a key file's only line: the words up to count, then the rest as the comment.
std::optional<std::vector<std::string>> SplitKeyLine(const std::string& text, std::size_t count,
                                                     std::string& comment) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    if (line.find('\n') != std::string::npos) {
        return std::nullopt;
    }
    std::istringstream in(line);
    std::vector<std::string> words(count);
    for (std::string& word : words) {
        if (!(in >> word)) {
            return std::nullopt;
        }
    }
    // The comment may contain spaces, so the rest of the line is taken whole. When there is none,
    // comment keeps the value the caller passed in.
    std::getline(in >> std::ws, comment);
    return words;
}

// The words of a key file's line, then its comment, and the line feed.
std::string KeyLine(std::initializer_list<std::string> words, const std::string& comment) {
    std::string line;
    for (const std::string& word : words) {
        line.append(line.empty() ? "" : " ").append(word);
    }
    if (!comment.empty()) {
        line.append(" ").append(OneLine(comment));
    }
    return line.append("\n");
}

}  // namespace

// The first 8 bytes of the key's SHA-256, as 16 digits. The comment is not hashed, so renaming a
// key leaves its id unchanged.
std::string CPublicKey::KeyId() const {
    const CSha256Digest digest = Sha256Of(Bytes.data(), Bytes.size());
    return HexOf(digest.data(), 8);
}

std::optional<CSigningKey> GenerateSigningKey(const std::string& comment, std::string& reason) {
    InitCryptoLibrary();
    CSexp parameters;
    if (const gcry_error_t error = gcry_sexp_build(parameters.Out(), nullptr,
                                                   "(genkey(ecc(curve Ed25519)(flags eddsa)))")) {
        reason = ErrorText(error);
        return std::nullopt;
    }
    CSexp pair;
    if (const gcry_error_t error = gcry_pk_genkey(pair.Out(), parameters.Get())) {
        reason = ErrorText(error);
        return std::nullopt;
    }
    // The generated pair holds a public and a private part; the private one carries both the
    // secret "d" and the public point "q", so both are read from it.
    CSexp secret(gcry_sexp_find_token(pair.Get(), "private-key", 0));
    CSigningKey key;
    key.Public.Comment = OneLine(comment);
    if (secret.Get() == nullptr ||
        !TakeBytes(secret.Get(), "d", key.Seed.data(), key.Seed.size()) ||
        !TakeBytes(secret.Get(), "q", key.Public.Bytes.data(), key.Public.Bytes.size())) {
        reason = "libgcrypt gave an Ed25519 key of an unknown form";
        return std::nullopt;
    }
    return key;
}

// Only the seed goes into the signature; key.Public is not consulted, so a mismatched public half
// goes unnoticed here and is caught in ParseSigningKey.
std::optional<CEd25519Signature> SignMessage(const CSigningKey& key, const std::string& message,
                                             std::string& reason) {
    InitCryptoLibrary();
    CSexp secret;
    CSexp data;
    CSexp signature;
    // Each %b takes an int length and then a pointer. The arguments are variadic and are not
    // converted, so the casts to int are needed.
    gcry_error_t error = gcry_sexp_build(secret.Out(), nullptr,
                                         "(private-key(ecc(curve Ed25519)(flags eddsa)(d %b)))",
                                         static_cast<int>(key.Seed.size()), key.Seed.data());
    // Each step runs only if those before it succeeded, so the error reported below is the first
    // one.
    if (!error) {
        error =
            gcry_sexp_build(data.Out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                            static_cast<int>(message.size()), message.data());
    }
    if (!error) {
        error = gcry_pk_sign(signature.Out(), data.Get(), secret.Get());
    }
    if (error) {
        reason = ErrorText(error);
        return std::nullopt;
    }
    CEd25519Signature result{};
    // The signature is r followed by s, 32 bytes each; VerifySignature splits it at the same
    // place.
    if (!TakeBytes(signature.Get(), "r", result.data(), 32) ||
        !TakeBytes(signature.Get(), "s", result.data() + 32, 32)) {
        reason = "libgcrypt gave an Ed25519 signature of an unknown form";
        return std::nullopt;
    }
    return result;
}

// False covers a signature that does not match as well as a key or signature libgcrypt cannot
// process; the caller gets no reason.
bool VerifySignature(const CEd25519Key& publicKey, const std::string& message,
                     const CEd25519Signature& signature) {
    InitCryptoLibrary();
    CSexp key;
    CSexp data;
    CSexp value;
    gcry_error_t error =
        gcry_sexp_build(key.Out(), nullptr, "(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                        static_cast<int>(publicKey.size()), publicKey.data());
    if (!error) {
        error =
            gcry_sexp_build(data.Out(), nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                            static_cast<int>(message.size()), message.data());
    }
    if (!error) {
        error = gcry_sexp_build(value.Out(), nullptr, "(sig-val(eddsa(r %b)(s %b)))", 32,
                                signature.data(), 32, signature.data() + 32);
    }
    return !error && gcry_pk_verify(value.Get(), data.Get(), key.Get()) == 0;
}

std::string FormatPublicKey(const CPublicKey& key) {
    return KeyLine({kPublicTag, HexOf(key.Bytes)}, key.Comment);
}

// The seed is written as plain hexadecimal, so whoever can read this text can sign with the key.
std::string FormatSigningKey(const CSigningKey& key) {
    return KeyLine({kSecretTag, HexOf(key.Seed), HexOf(key.Public.Bytes)}, key.Public.Comment);
}

std::optional<CPublicKey> ParsePublicKey(const std::string& text, std::string& reason) {
    CPublicKey key;
    // Two words are enough to recognise a secret key file as well: its extra group merely lands in
    // the comment, and the tag then selects the more helpful reason.
    const auto words = SplitKeyLine(text, 2, key.Comment);
    if (!words || (*words)[0] != kPublicTag) {
        reason = (words && (*words)[0] == kSecretTag)
                     ? "a secret key, not a public one (give the .pub file)"
                     : "not a public key of varnel-bundle keygen";
        return std::nullopt;
    }
    if (!ParseHex((*words)[1], key.Bytes)) {
        reason = "the public key is not 64 hexadecimal digits";
        return std::nullopt;
    }
    return key;
}

std::optional<CSigningKey> ParseSigningKey(const std::string& text, std::string& reason) {
    CSigningKey key;
    const auto words = SplitKeyLine(text, 3, key.Public.Comment);
    if (!words || (*words)[0] != kSecretTag) {
        reason = (words && (*words)[0] == kPublicTag)
                     ? "a public key, not a secret one (give the .key file)"
                     : "not a secret key of varnel-bundle keygen";
        return std::nullopt;
    }
    // The seed comes before the public key, as FormatSigningKey writes them. Swapped groups would
    // still parse as hexadecimal; the trial below is what tells them apart.
    if (!ParseHex((*words)[1], key.Seed) || !ParseHex((*words)[2], key.Public.Bytes)) {
        reason = "the key is not two groups of 64 hexadecimal digits";
        return std::nullopt;
    }
    // Any fixed text would do, as long as the same one is signed and verified. Without this trial,
    // a file with mismatched halves would load and then produce signatures that fail under its own
    // public key.
    static const std::string kProbe = "varnel key check";
    const std::optional<CEd25519Signature> probe = SignMessage(key, kProbe, reason);
    if (!probe) {
        return std::nullopt;
    }
    if (!VerifySignature(key.Public.Bytes, kProbe, *probe)) {
        reason = "the secret does not belong to the public key beside it";
        return std::nullopt;
    }
    return key;
}
