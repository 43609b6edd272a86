// Where a programming pass takes its records from: the HEX file's records as they stand, or
// records packed from the file's data (long, word-aligned records, as few frames as the device's
// buffer takes). The file's data is collected by the pass over the file that checks it at its
// load; packing only reorders how that data travels, never what the device ends with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// The data records of a HEX file, at the addresses the file gives them (extended address and
// 16-bit address added, as the device adds them; nothing aliased or cut to the flash window), as
// runs of contiguous bytes. Where records overlap, the later one wins, as it would on the device,
// which programs records in the file's order.
class CFileData {
  public:
    // The bytes of one data record at address; bytes that would pass 4 GiB are dropped.
    void Add(std::uint32_t address, const std::uint8_t* data, std::size_t count);

    // Runs by their first address; no two touch or overlap.
    const std::map<std::uint32_t, std::vector<std::uint8_t>>& Runs() const { return RunsByStart; }
    std::uint64_t ByteCount() const;

  private:
    std::map<std::uint32_t, std::vector<std::uint8_t>> RunsByStart;
};

// How records are packed from the file's data.
struct CRecordPacking {
    static constexpr unsigned kDefaultDataBytes = 248;
    static constexpr unsigned kMostDataBytes = 255;
    // Records are whole 4-byte words, so fewer than one word cannot be asked for.
    static constexpr unsigned kLeastDataBytes = 4;
};

// The records that carry data: an extended linear address record before the first data record
// and wherever the next one lies in another 64 KiB; data records of up to maxDataBytes data bytes
// (rounded down to a multiple of 4), each starting on a 4-byte boundary and a multiple of 4 long,
// except where a run of the file's data starts or ends between two boundaries, and none crossing
// a 64 KiB boundary; then the end-of-file record. Gaps between runs stay gaps. The records are
// laid out as the HEX file's are converted (byte count, address high, address low, type, data,
// checksum), back to back.
struct CPackedRecords {
    std::vector<std::uint8_t> Bytes;
    std::uint32_t Count = 0;       // records, the end-of-file record included
    std::uint8_t LargestData = 0;  // data bytes of the longest data record
};
CPackedRecords PackRecords(const CFileData& data, unsigned maxDataBytes);

// Hands packed records out one at a time for a programming pass.
class CPackedRecordReader {
  public:
    void Assign(CPackedRecords records);
    void Clear() { Assign(CPackedRecords()); }
    bool Holds() const { return !Records.Bytes.empty(); }
    std::uint32_t Count() const { return Records.Count; }
    std::uint8_t LargestData() const { return Records.LargestData; }

    void Rewind() { Position = 0; }
    // Copies the next record to destination (capacity bytes; a record is at most 260); 0 at the
    // end of the pass.
    std::uint16_t Next(std::uint8_t* destination, std::size_t capacity);

  private:
    CPackedRecords Records;
    std::size_t Position = 0;
};
