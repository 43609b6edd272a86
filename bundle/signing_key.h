// Ed25519 keys and signatures (libgcrypt), and the one-line files the keys are kept in:
//   NAME.pub  "varnel-ed25519-public <public key, 64 hex digits> <comment>"
//   NAME.key  "varnel-ed25519-secret <secret seed, 64 hex digits> <public key> <comment>"
// The comment is the name the key was made with; it travels with the key for people, while the
// key id (the first 8 bytes of the public key's SHA-256) tells keys apart.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A key file holds one short line: anything larger is not one.
constexpr std::uintmax_t kLargestKeyFile = 4096;

using CEd25519Key = std::array<std::uint8_t, 32>;
using CEd25519Signature = std::array<std::uint8_t, 64>;

struct CPublicKey {
    CEd25519Key Bytes{};
    std::string Comment;  // one line, may be empty

    // 16 lower-case hexadecimal digits, e.g. "3f9a1c0b7d2e4f61".
    std::string KeyId() const;
};

struct CSigningKey {
    CEd25519Key Seed{};  // the secret
    CPublicKey Public;
};

// A new key pair from libgcrypt's random generator; nothing (with the reason) if it fails.
std::optional<CSigningKey> GenerateSigningKey(const std::string& comment, std::string& reason);

// The detached signature of message; nothing (with the reason) if libgcrypt refuses the key.
std::optional<CEd25519Signature> SignMessage(const CSigningKey& key, const std::string& message,
                                             std::string& reason);
bool VerifySignature(const CEd25519Key& publicKey, const std::string& message,
                     const CEd25519Signature& signature);

// The key files' text, one line with its line feed.
std::string FormatPublicKey(const CPublicKey& key);
std::string FormatSigningKey(const CSigningKey& key);
// The keys from a file's text; nothing (with the reason) for anything else. A secret key whose
// seed does not sign for its public key is refused.
std::optional<CPublicKey> ParsePublicKey(const std::string& text, std::string& reason);
std::optional<CSigningKey> ParseSigningKey(const std::string& text, std::string& reason);
