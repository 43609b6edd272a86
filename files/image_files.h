// The firmware files: the MCU Intel HEX file (read record by record for programming, and walked
// once when it is loaded to summarise the flash image it describes: span and CRC) and the two VME
// files of the FPGA (served in chunks).
//
// Threads: the loaders run on the user-interface thread; the record and chunk reads run on
// whichever thread builds the frame (the worker, after the first frame). Every use of a stream,
// and the image's summary, holds StreamLock, so a load never replaces a stream while a read is
// using it. The counters that the progress display reads from another thread are atomics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/flash_image.h"
#include "files/hex_file.h"
#include "files/load_result.h"
#include "files/record_source.h"
#include "files/stamped_records.h"

// A span of the flash image and the CRC-16 the file gives it.
struct CImageSpanCrc {
    std::uint32_t Start = 0;
    std::uint32_t Length = 0;
    std::uint16_t Crc = 0;
    bool operator==(const CImageSpanCrc&) const = default;
};

// The flash image that the HEX file describes, summarised once when the file is loaded: its span
// with the CRC-16 over it, and the span cut as SplitImageSpan cuts it, each part with its CRC.
struct CImageSummary {
    CImageSpanCrc Span;
    std::vector<CImageSpanCrc> Parts;  // none without a HEX file
};

// What the loaded files amount to, read in one go: the flash image's span and CRC, the HEX file's
// line count, each VME file's size and the bytes served from it in full chunks, and the type of
// the file the last chunk request named.
struct CFileFigures {
    CImageSpanCrc Image;
    std::int32_t HexLineCount = 0;
    // The records a programming pass sends: the progress total (the line count, or the records
    // packed from the file's data).
    std::int32_t RecordsToSend = 0;
    std::int32_t AlgoSize = 0;
    std::int32_t AlgoBytesServed = 0;
    std::int32_t DataSize = 0;
    std::int32_t DataBytesServed = 0;
    char LastVmeType = 0;
};

class CImageFiles {
  public:
    static constexpr std::uint32_t kFlashImageSize = 0x500000;  // 5 MiB at 0x9D000000
    static constexpr std::uint32_t kFlashImageBase = 0x9D000000;
    static constexpr int kHexLineBufferSize = 1000;
    // The programming reader's capacity of one line read; the image walk and the load check read
    // lines the same way, so all three see the same records.
    static constexpr int kHexRecordCapacity = 995;
    // The longest line (without its line end) that one read of that capacity takes whole.
    static constexpr std::size_t kMaxHexLineLength = kHexRecordCapacity - 2;
    // The room ReadNextRecord needs at its destination: the bytes of the longest line.
    static constexpr std::size_t kRecordRoom = kMaxHexLineLength / 2;
    // How a comparison of the device's flash with the file cuts the span (SplitImageSpan).
    static constexpr std::uint32_t kMaxCompareParts = 16;
    static constexpr std::uint32_t kMinComparePart = 256;

    CImageFiles();
    ~CImageFiles();
    CImageFiles(const CImageFiles&) = delete;
    CImageFiles& operator=(const CImageFiles&) = delete;

    // The stamps of the next HEX file loaded: its image and its records carry them (nothing: the
    // file as it is). The file on disk is never changed.
    void SetStamps(std::vector<CStampBytes> stamps);

    // HEX file. A refused file is not kept: nothing of it can be programmed. A file that loads
    // has its flash image summarised at once.
    CLoadResult LoadHexFile(const std::string& path);
    std::uint16_t ReadNextHexRecord(std::uint8_t* destination, std::int32_t capacity);
    bool RewindHexFile();

    // The records of a programming pass, from one place: the HEX file's records as they stand
    // (ReadNextHexRecord), or, once SetRecordPacking asked for it before the load, the records
    // packed from the file's data (PackRecords). destination has kRecordRoom bytes; 0 at the end
    // of the pass. RewindRecords starts a pass; false without a HEX file.
    std::uint16_t ReadNextRecord(std::uint8_t* destination);
    bool RewindRecords();
    // Records of up to maxDataBytes data bytes packed from the data of the files loaded from now
    // on; 0: the file's records as they stand.
    void SetRecordPacking(unsigned maxDataBytes) { RecordPacking = maxDataBytes; }
    // True while the HEX file held is sent as packed records.
    bool PacksRecords() const;
    // Closes the HEX file: nothing of it is programmed any more.
    void ForgetHexFile();
    // Flash image span and CRC, as the load summarised them (zeros without a HEX file).
    void GetImageCrc(std::uint32_t& startAddress, std::uint32_t& length, std::uint16_t& crc) const;
    // The same span cut as SplitImageSpan cuts it, each part with its CRC. Empty without a HEX
    // file.
    std::vector<CImageSpanCrc> GetImagePartCrcs() const;

    // VME files ('a' algo, 'd' data). An empty algo file is refused; an empty data file loads
    // (Count 0), the front end decides.
    CLoadResult LoadHexFile_vme(char type, const std::string& path);
    std::uint16_t GetNextHexRecord_vme(std::uint8_t* out, char type_file, std::uint32_t offset,
                                       std::uint16_t to_read);
    void ReopenVmeFiles();

    // Read-only views for the engine and the progress display.
    std::int32_t GetHexLineCount() const { return HexLineCount.load(); }
    // Records delivered since the pass began, of GetRecordsToSend.
    std::int32_t GetHexRecordsRead() const { return HexRecordsRead.load(); }
    std::int32_t GetRecordsToSend() const { return RecordsToSend.load(); }
    std::int32_t GetAlgoSize() const { return HexTotalData_FPGA_algo.load(); }
    std::int32_t GetDataSize() const { return HexTotalData_FPGA_data.load(); }
    std::int32_t GetAlgoBytesServed() const { return AlgoBytesServed.load(); }
    std::int32_t GetDataBytesServed() const { return DataBytesServed.load(); }
    char GetLastVmeType() const { return LastVmeType.load(); }
    CFileFigures GetFigures() const;
    std::string GetHexFilePath() const;
    std::string GetAlgoFilePath() const;
    std::string GetDataFilePath() const;
    bool IsHexOpen() const;

  private:
    // The line count shown as the progress total counts pieces of this many characters.
    static constexpr std::size_t kLineCountPiece = 254;

    // Opens a file for reading in binary mode, without stdio buffering: every read then sees the
    // file as it is now (a buffered stream can serve bytes of a file that has since changed), and
    // the HEX reader buffers in large blocks itself. nullptr (with the system's reason) when it
    // cannot be opened.
    static std::FILE* OpenForReading(const std::string& path, std::string& reason);
    // Closes the held stream, if any, and holds the replacement instead.
    static void ReplaceStream(std::FILE*& held, std::FILE* replacement);
    // The next of PendingRecords (StreamLock held).
    std::uint16_t TakePendingRecord(std::uint8_t* destination, std::size_t maxBytes);
    // The span, CRC and parts of the image that walk has built in FlashImage.
    CImageSummary SummariseImage(const CFlashImageWalk& walk) const;
    // CRC-16 of [startAddress, startAddress + length) of the built image.
    std::uint16_t ImageCrc(std::uint32_t startAddress, std::uint32_t length) const;

    mutable std::mutex StreamLock;  // guards the paths, the streams, the line buffer, the summary

    std::string HexFilePath;
    std::FILE* HexStream = nullptr;
    std::string AlgoFilePath;
    std::FILE* AlgoStream = nullptr;
    std::string DataFilePath;
    std::FILE* DataStream = nullptr;
    std::atomic<std::int32_t> HexLineCount{0};
    std::atomic<std::int32_t> HexRecordsRead{0};
    std::atomic<std::int32_t> RecordsToSend{0};
    std::atomic<unsigned> RecordPacking{0};
    std::atomic<std::int32_t> HexTotalData_FPGA_algo{0};
    std::atomic<std::int32_t> AlgoBytesServed{0};
    std::atomic<std::int32_t> HexTotalData_FPGA_data{0};
    std::atomic<std::int32_t> DataBytesServed{0};
    std::atomic<char> LastVmeType{0};
    bool HexEndRecordRead = false;  // the programming pass has delivered the end-of-file record

    std::array<char, kHexLineBufferSize> HexLineBuffer{};
    CHexLineReader HexReader;           // the only reader of HexStream once loaded
    CImageSummary ImageSummary;         // of the HEX file held
    CStampedRecords NextStamps;         // for the next load
    CStampedRecords ProgrammingStamps;  // the programming pass's, of the file held
    // The stamp bytes the file's records do not carry, in records of their own; and, once the
    // programming pass has met the end-of-file record, what is left to send up to and with it.
    std::vector<std::vector<std::uint8_t>> OwnStampRecords;
    std::vector<std::vector<std::uint8_t>> PendingRecords;
    CHexLineReader HexReader;                    // the only reader of HexStream once loaded
    CImageSummary ImageSummary;                  // of the HEX file held
    CPackedRecordReader PackedRecords;           // of the HEX file held, when packed
    std::unique_ptr<std::uint8_t[]> FlashImage;  // allocated once per holder; the loader's
};

// How a comparison of the device's flash with the file cuts the image's span [start, start +
// length): into as many equal parts as kMinComparePart bytes fit, at most kMaxCompareParts, each
// on a four-byte boundary from start, the last taking what is left. A CRC-16 tells a part that
// differs by chance only 1 time in 65,536, and differences spread over the image fall in several
// parts, each of which must coincide for the comparison to pass.
std::vector<CImageSpanCrc> SplitImageSpan(std::uint32_t start, std::uint32_t length);
