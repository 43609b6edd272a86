// The device's program flash: 5 MiB at 0x9D000000..0x9D4FFFFF, erased to 0xFF. An address and the
// same address with its top bit cleared (0x1D000000 for 0x9D000000) name the same byte.
// PROGRAM_FLASH payloads are interpreted here as a real bootloader would: packed HEX records,
// with the extended address kept from one frame to the next until the next erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CFlashSpan {
    std::uint32_t Start = 0;  // as a 0x9D... address
    std::uint32_t Length = 0;
};

class CFlashModel {
  public:
    static constexpr std::uint32_t kBase = 0x9D000000;
    static constexpr std::uint32_t kSize = 0x500000;

    CFlashModel();

    // Every byte back to 0xFF, the extended address back to 0, nothing programmed.
    void Erase();

    // Interprets packed records (count, address hi, address lo, type, data[count], checksum, ...).
    // Records before a faulty one are programmed; the faulty one and those after it are not.
    // Returns false with a reason for a record that runs past the end or fails its checksum.
    bool ProgramRecords(const std::uint8_t* bytes, std::size_t length, std::string* error);

    // Programs records as ProgramRecords does, then forgets their extended address: the flash as
    // an earlier update left it, before the device was reset.
    bool Preload(const std::vector<std::uint8_t>& records, std::string* error);

    // CRC-16 of [start, start + length); nullopt when the span leaves the flash.
    std::optional<std::uint16_t> Crc(std::uint32_t start, std::uint32_t length) const;

    // The bytes of [start, start + length); empty when the span leaves the flash.
    std::vector<std::uint8_t> Read(std::uint32_t start, std::uint32_t length) const;

    // Lowest to highest byte written since the last erase; nullopt if none.
    std::optional<CFlashSpan> ProgrammedSpan() const;

    // Data bytes whose address fell outside the flash (dropped) since construction.
    std::uint64_t IgnoredDataBytes() const { return IgnoredBytes; }

  private:
    static std::optional<std::uint32_t> IndexOf(std::uint32_t address);
    bool SpanIndex(std::uint32_t start, std::uint32_t length, std::uint32_t* index) const;
    void WriteData(std::uint32_t address, const std::uint8_t* data, std::size_t count);

    std::vector<std::uint8_t> Memory;
    std::uint32_t ExtendedBase = 0;
    std::uint32_t LowestIndex = 0xFFFFFFFF;
    std::uint32_t HighestEnd = 0;
    std::uint64_t IgnoredBytes = 0;
};
