// The flash image that a HEX file describes, built record by record as the file is read once at
// its load: which records land where in the image, and the span they cover.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/load_result.h"

class CFileData;

// The base address that the records after this one are placed from: what an extended address
// record sets, 0 after any other type but data (which keeps it). count is the number of bytes the
// record's line really held.
std::uint32_t NextRecordBase(const std::uint8_t* record, std::size_t count, std::uint32_t base);

// The image address (the 0x9D... form) of a data record's first byte placed from base.
std::uint32_t RecordImageAddress(const std::uint8_t* record, std::uint32_t base);

// Applies the records of one pass over a HEX file to the image and keeps the span they cover.
// The image (CImageFiles::kFlashImageSize bytes, 0x9D000000 on) is the caller's, erased (0xFF)
// before the first record.
class CFlashImageWalk {
  public:
    explicit CFlashImageWalk(std::uint8_t* image);

    // A record's converted bytes (byte count, address high, address low, type, data...,
    // checksum); count is the number of bytes its line really held, and nothing beyond them is
    // read.
    void Apply(const std::uint8_t* record, std::size_t count);
    // Also collects every data record, inside the image or not, at the address the file gives it
    // (for records packed from the file's data). data must outlive the walk.
    void CollectData(CFileData* data) { Data = data; }

    // The span starts at the lowest address rounded down to a multiple of four and ends at the
    // highest end plus its remainder modulo four (the device computes over exactly that span),
    // but never past the image. With no data accepted: the image start and length 0.
    void GetSpan(std::uint32_t& start, std::uint32_t& length) const;

    // Data the rules leave out (outside the device's flash, or past the image's end), and bytes
    // given again with other data (the later kept), by the addresses the file gives.
    const CDataNote& GetOutsideFlash() const { return OutsideFlash; }
    const CDataNote& GetGivenTwice() const { return GivenTwice; }

  private:
    void ApplyData(const std::uint8_t* record, std::size_t count);

    std::uint8_t* Image;
    CFileData* Data = nullptr;
    std::uint32_t Base = 0;
    std::uint32_t Lowest = 0xFFFFFFFF;
    std::uint32_t HighestEnd = 0;
    bool AnyDataAccepted = false;
    std::vector<bool> Written;  // an image byte some record has given
    CDataNote OutsideFlash;
    CDataNote GivenTwice;
};
