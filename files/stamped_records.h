// The HEX file's records with the unit's stamps in them: a data record that carries a stamp's
// bytes has them replaced (and its checksum made again); the stamp bytes no record of the file
// carries travel in records of their own, sent just before the end-of-file record. The load's
// image walk and the programming pass both read the records through it, so the image that
// READ_CRC checks is built from exactly the records the device is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "files/stamp.h"

class CStampedRecords {
  public:
    // Data bytes in each record of a stamp's own.
    static constexpr std::size_t kOwnRecordData = 16;

    // The stamps of the next load (nothing: the records go as the file holds them).
    void SetStamps(std::vector<CStampBytes> stamps);
    bool Empty() const { return Stamps.empty(); }

    // A pass over the file's records starts: base address 0, nothing carried yet.
    void StartPass();
    // Puts the stamps' bytes into a converted record (count bytes of it present) and makes its
    // checksum again; follows its extended address records as the image walk does.
    void Patch(std::uint8_t* record, std::size_t count);
    // After a whole pass: the records of the stamp bytes the file's data did not carry (an
    // extended linear address record before each run of them), in the order they are sent.
    std::vector<std::vector<std::uint8_t>> OwnRecords() const;

  private:
    struct CPlaced {
        CStampBytes Stamp;
        std::vector<bool> Carried;  // by a record of the file, in the last pass
    };

    std::vector<CPlaced> Stamps;
    std::uint32_t Base = 0;
};

// Makes a converted record (count, address, type, data, checksum).
std::vector<std::uint8_t> MakeHexRecord(std::uint8_t type, std::uint16_t address,
                                        const std::uint8_t* data, std::size_t size);
