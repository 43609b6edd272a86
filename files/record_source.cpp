// The file's data as runs, the records packed from it, and their reader.
#include "files/record_source.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "files/hex_file.h"

namespace {

constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
constexpr std::uint64_t kSegmentSize = 0x10000;  // what one extended linear address reaches

void AppendRecord(std::vector<std::uint8_t>& out, std::uint8_t type, std::uint16_t address,
                  const std::uint8_t* data, std::size_t count) {
    const std::size_t first = out.size();
    out.push_back(static_cast<std::uint8_t>(count));
    out.push_back(static_cast<std::uint8_t>(address >> 8));
    out.push_back(static_cast<std::uint8_t>(address & 0xFF));
    out.push_back(type);
    out.insert(out.end(), data, data + count);
    std::uint8_t sum = 0;
    for (std::size_t i = first; i < out.size(); ++i) {
        sum = static_cast<std::uint8_t>(sum + out[i]);
    }
    out.push_back(static_cast<std::uint8_t>(0x100 - sum));
}

}  // namespace

void CFileData::Add(std::uint32_t address, const std::uint8_t* data, std::size_t count) {
    const std::uint64_t end =
        std::min<std::uint64_t>(std::uint64_t{address} + count, kAddressSpace);
    if (end <= address) {
        return;
    }
    count = static_cast<std::size_t>(end - address);
    // The run that starts at or before the record and reaches it (or touches it) takes it; in a
    // file written in address order that is the run just before, extended in place.
    auto next = RunsByStart.upper_bound(address);
    auto target = next;
    if (next != RunsByStart.begin() &&
        std::prev(next)->first + std::uint64_t{std::prev(next)->second.size()} >= address) {
        target = std::prev(next);
    } else {
        target = RunsByStart.emplace_hint(next, address, std::vector<std::uint8_t>());
    }
    const std::uint64_t start = target->first;
    std::vector<std::uint8_t>& bytes = target->second;
    std::uint64_t runEnd = std::max<std::uint64_t>(start + bytes.size(), end);
    // Runs the record reaches or touches join it.
    auto joined = std::next(target);
    while (joined != RunsByStart.end() && joined->first <= runEnd) {
        runEnd =
            std::max<std::uint64_t>(runEnd, joined->first + std::uint64_t{joined->second.size()});
        ++joined;
    }
    bytes.resize(static_cast<std::size_t>(runEnd - start));
    for (auto run = std::next(target); run != joined;) {
        std::memcpy(bytes.data() + (run->first - start), run->second.data(), run->second.size());
        run = RunsByStart.erase(run);
    }
    // Last: the record's bytes win over what was there.
    std::memcpy(bytes.data() + (address - start), data, count);
}

std::uint64_t CFileData::ByteCount() const {
    std::uint64_t total = 0;
    for (const auto& run : RunsByStart) {
        total += run.second.size();
    }
    return total;
}

CPackedRecords PackRecords(const CFileData& data, unsigned maxDataBytes) {
    const unsigned longest =
        std::clamp(maxDataBytes, CRecordPacking::kLeastDataBytes, CRecordPacking::kMostDataBytes) &
        ~3u;
    CPackedRecords packed;
    packed.Bytes.reserve(static_cast<std::size_t>(data.ByteCount() + data.ByteCount() / 32 + 64));
    std::optional<std::uint64_t> segment;
    for (const auto& [start, bytes] : data.Runs()) {
        const std::uint64_t end = start + std::uint64_t{bytes.size()};
        std::uint64_t at = start;
        while (at < end) {
            // The word boundary the record may reach, never past the run or its 64 KiB.
            const std::uint64_t stop = std::min(
                {end, (at & ~std::uint64_t{3}) + longest, (at / kSegmentSize + 1) * kSegmentSize});
            if (segment != at / kSegmentSize) {
                segment = at / kSegmentSize;
                const std::uint8_t upper[2] = {static_cast<std::uint8_t>(*segment >> 8),
                                               static_cast<std::uint8_t>(*segment & 0xFF)};
                AppendRecord(packed.Bytes, kHexExtendedLinearAddressRecord, 0, upper, 2);
                ++packed.Count;
            }
            const auto count = static_cast<std::size_t>(stop - at);
            AppendRecord(packed.Bytes, kHexDataRecord,
                         static_cast<std::uint16_t>(at % kSegmentSize), bytes.data() + (at - start),
                         count);
            ++packed.Count;
            packed.LargestData = std::max(packed.LargestData, static_cast<std::uint8_t>(count));
            at = stop;
        }
    }
    AppendRecord(packed.Bytes, kHexEndOfFileRecord, 0, nullptr, 0);
    ++packed.Count;
    return packed;
}

void CPackedRecordReader::Assign(CPackedRecords records) {
    Records = std::move(records);
    Position = 0;
}

std::uint16_t CPackedRecordReader::Next(std::uint8_t* destination, std::size_t capacity) {
    constexpr std::size_t kRecordOverhead = 5;  // byte count, address (2), type, checksum
    if (Position >= Records.Bytes.size()) {
        return 0;
    }
    const std::size_t length = kRecordOverhead + Records.Bytes[Position];
    if (length > capacity || length > Records.Bytes.size() - Position) {
        return 0;
    }
    std::memcpy(destination, Records.Bytes.data() + Position, length);
    Position += length;
    return static_cast<std::uint16_t>(length);
}
