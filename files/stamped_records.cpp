/*
 * Overlays stamp bytes on HEX records as they stream past, and turns the bytes that met no record
 * into new ones. Each stamp keeps one flag per byte: Patch sets the flag when it writes the byte
 * into a record, and OwnRecords emits the bytes still unflagged. So the order is SetStamps, then
 * for each pass StartPass, Patch on the records in file order, and OwnRecords last.
 */
#include "files/stamped_records.h"

#include <algorithm>

#include "files/flash_image.h"
#include "files/hex_file.h"

namespace {

constexpr std::size_t kRecordHeaderSize = 4;

// Two's complement of the byte sum, so a whole record adds up to 0 modulo 256: 02 00 00 04 1D 00
// sums to 0x23 and gets 0xDD.
std::uint8_t Checksum(const std::uint8_t* bytes, std::size_t size) {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
        sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    return static_cast<std::uint8_t>(0x100 - sum);
}

}  // namespace

// The count field is one byte, so size must not exceed 255; the calls below pass 2 or at most
// kOwnRecordData.
std::vector<std::uint8_t> MakeHexRecord(std::uint8_t type, std::uint16_t address,
                                        const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> record;
    record.reserve(size + 5);
    record.push_back(static_cast<std::uint8_t>(size));
    record.push_back(static_cast<std::uint8_t>(address >> 8));
    record.push_back(static_cast<std::uint8_t>(address & 0xFF));
    record.push_back(type);
    record.insert(record.end(), data, data + size);
    record.push_back(Checksum(record.data(), record.size()));
    return record;
}

void CStampedRecords::SetStamps(std::vector<CStampBytes> stamps) {
    Stamps.clear();
    for (CStampBytes& stamp : stamps) {
        // Taken before the move, which hands the bytes over.
        const std::size_t size = stamp.Bytes.size();
        Stamps.push_back({std::move(stamp), std::vector<bool>(size, false)});
    }
    Base = 0;
}

// Flags left from an earlier pass would make OwnRecords omit bytes this pass never met.
void CStampedRecords::StartPass() {
    Base = 0;
    for (CPlaced& placed : Stamps) {
        std::fill(placed.Carried.begin(), placed.Carried.end(), false);
    }
}

void CStampedRecords::Patch(std::uint8_t* record, std::size_t count) {
    if (Stamps.empty()) {
        return;
    }
    if (count > kRecordHeaderSize && record[kHexRecordTypeIndex] == kHexDataRecord) {
        const std::size_t byteCount = record[0];
        // A record cut short is patched only in the bytes present.
        const std::size_t dataBytes = std::min(byteCount, count - kRecordHeaderSize);
        // 64-bit, so a record near the top of the address space cannot wrap its end.
        const std::uint64_t first = RecordImageAddress(record, Base);
        const std::uint64_t end = first + dataBytes;
        bool changed = false;
        for (CPlaced& placed : Stamps) {
            const std::uint64_t stampFirst = placed.Stamp.Address;
            const std::uint64_t stampEnd = stampFirst + placed.Stamp.Bytes.size();
            // Overlap of two half-open ranges, empty when from >= to. A 16-byte record at
            // 0x9D07FFE8 and a 4-byte stamp at 0x9D07FFF0 share FFF0 to FFF3, record indexes 12 to
            // 15.
            const std::uint64_t from = std::max(first, stampFirst);
            const std::uint64_t to = std::min(end, stampEnd);
            for (std::uint64_t address = from; address < to; ++address) {
                record[kRecordHeaderSize + (address - first)] =
                    placed.Stamp.Bytes[address - stampFirst];
                placed.Carried[address - stampFirst] = true;
                changed = true;
            }
        }
        // Placed by the declared count, so a cut record gets none; an untouched record keeps the
        // checksum it came with.
        const std::size_t checksumAt = kRecordHeaderSize + byteCount;
        if (changed && checksumAt < count) {
            record[checksumAt] = Checksum(record, checksumAt);
        }
    }
    Base = NextRecordBase(record, count, Base);
}

std::vector<std::vector<std::uint8_t>> CStampedRecords::OwnRecords() const {
    std::vector<std::vector<std::uint8_t>> records;
    // No 16-bit upper half equals this, so the first run gets an address record; later runs get
    // one only when the upper half changes.
    std::uint32_t upper = 0xFFFFFFFF;  // the extended address the records stand on, none yet
    for (const CPlaced& placed : Stamps) {
        const std::size_t size = placed.Stamp.Bytes.size();
        std::size_t i = 0;
        while (i < size) {
            if (placed.Carried[i]) {
                ++i;
                continue;
            }
            // A run of bytes not carried, cut at kOwnRecordData bytes and at 64 KiB boundaries.
            const std::uint32_t address = placed.Stamp.Address + static_cast<std::uint32_t>(i);
            std::size_t run = 0;
            // run == 0 lets a run begin on a boundary; without it the outer loop would never
            // advance. Twenty bytes at 0x9D07FFF8 become 8, then 12 under upper half 0x1D08.
            while (i + run < size && !placed.Carried[i + run] && run < kOwnRecordData &&
                   (run == 0 || ((address + run) & 0xFFFF) != 0)) {
                ++run;
            }
            // The physical (0x1D...) form, as the toolchains write PIC32 images.
            const std::uint32_t physical = address & 0x7FFFFFFFu;
            if ((physical >> 16) != upper) {
                upper = physical >> 16;
                const std::uint8_t field[2] = {static_cast<std::uint8_t>(upper >> 8),
                                               static_cast<std::uint8_t>(upper & 0xFF)};
                records.push_back(MakeHexRecord(kHexExtendedLinearAddressRecord, 0, field, 2));
            }
            records.push_back(MakeHexRecord(kHexDataRecord,
                                            static_cast<std::uint16_t>(physical & 0xFFFF),
                                            placed.Stamp.Bytes.data() + i, run));
            i += run;
        }
    }
    return records;
}
