// SHA-256 (libgcrypt), and the hexadecimal text that digests, keys and signatures are written in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

using CSha256Digest = std::array<std::uint8_t, 32>;

// A digest computed over data given in pieces.
class CSha256 {
  public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Update(const void* data, std::size_t size);
    // The digest of everything given so far; the object starts afresh after it.
    CSha256Digest Finish();

  private:
    struct CState;
    std::unique_ptr<CState> State;
};

CSha256Digest Sha256Of(const void* data, std::size_t size);

// Lower-case hexadecimal, two digits per byte.
std::string HexOf(const std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
std::string HexOf(const std::array<std::uint8_t, N>& bytes) {
    return HexOf(bytes.data(), N);
}
// Exactly size bytes from 2 * size hexadecimal digits (either case); false for anything else.
bool ParseHex(const std::string& text, std::uint8_t* bytes, std::size_t size);
template <std::size_t N>
bool ParseHex(const std::string& text, std::array<std::uint8_t, N>& bytes) {
    return ParseHex(text, bytes.data(), N);
}
