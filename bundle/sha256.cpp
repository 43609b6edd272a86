/*
 * Wraps libgcrypt's SHA-256, in pieces through CSha256 or in one call through Sha256Of, and
 * converts bytes to hexadecimal text and back. Both ways to a digest call InitCryptoLibrary before
 * they use libgcrypt.
 */
#include "bundle/sha256.h"

#include <gcrypt.h>

#include <cstdlib>
#include <cstring>

#include "bundle/crypto_library.h"

// Defined here so that the header needs no gcrypt.h.
struct CSha256::CState {
    gcry_md_hd_t Handle = nullptr;
};

CSha256::CSha256() : State(std::make_unique<CState>()) {
    InitCryptoLibrary();
    if (gcry_md_open(&State->Handle, GCRY_MD_SHA256, 0) != 0) {
        std::abort();  // only when memory runs out: nothing sensible is left to do
    }
}

CSha256::~CSha256() {
    gcry_md_close(State->Handle);
}

void CSha256::Update(const void* data, std::size_t size) {
    gcry_md_write(State->Handle, data, size);
}

CSha256Digest CSha256::Finish() {
    CSha256Digest digest{};
    // gcry_md_read closes the computation and returns a pointer into the handle's own memory, so
    // the digest is copied before the reset wipes it.
    std::memcpy(digest.data(), gcry_md_read(State->Handle, GCRY_MD_SHA256), digest.size());
    gcry_md_reset(State->Handle);
    return digest;
}

CSha256Digest Sha256Of(const void* data, std::size_t size) {
    InitCryptoLibrary();
    CSha256Digest digest{};
    gcry_md_hash_buffer(GCRY_MD_SHA256, digest.data(), data, size);
    return digest;
}

std::string HexOf(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first, and always two digits: 0x0A becomes "0a".
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

namespace {

int DigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// The length test keeps every index inside the text. "4F" gives 4 << 4 | 15 = 79. On a bad digit
// the bytes before it are already written, so the output counts only when the result is true.
bool ParseHex(const std::string& text, std::uint8_t* bytes, std::size_t size) {
    if (text.size() != 2 * size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        const int high = DigitValue(text[2 * i]);
        const int low = DigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return true;
}
