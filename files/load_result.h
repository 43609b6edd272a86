// What loading a firmware file found: loaded (with its size), or why not, and for a HEX file on
// which line. The loaders return it; front ends print its reason instead of reading the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ELoadFault {
    None,           // loaded
    NothingChosen,  // no file was chosen (the user cancelled)
    CannotOpen,     // the file cannot be opened for reading
    EmptyFile,      // nothing to load: a HEX file without a character, an empty FPGA file
    NotARecord,     // a HEX line that does not begin with ':'
    NoRecordBytes,  // a HEX line with nothing after its ':'
    LineTooLong,    // a HEX line longer than one read of the programming reader takes
    ReadError,      // reading failed part way
    SizeUnknown,    // an FPGA file whose size cannot be measured
    UnknownType,    // a file type other than the VME algo ('a') and data ('d') files
    NoFlashData,    // a HEX file none of whose data lands in the device's flash image
    // The Intel HEX rules, checked on every record line before the end-of-file record. Stated and
    // Actual carry the record's own figures, as noted.
    NotAHexDigit,       // Stated: the character; Actual: its column (1 is the ':')
    OddDigitCount,      // Actual: the number of digits after the ':'
    RecordTooShort,     // Actual: the bytes the line holds (a record has at least 5)
    ByteCountMismatch,  // Stated: the byte count; Actual: the data bytes the line holds
    BadChecksum,        // Stated: the checksum; Actual: the checksum the record adds up to
    UnknownRecordType,  // Stated: the record type (not 00 to 05)
    BadAddressRecord,   // Stated: the type (02 or 04); Actual: its data bytes (it takes 2)
    NoEndOfFileRecord,  // Line: the last line that holds a record (0: none does)
    // A record after the end-of-file record (two files joined with cat). Line: that record's;
    // Stated: the end-of-file record's line.
    DataAfterEndOfFile,
    // The file ends in the middle of a record line, without its line end (a download or copy
    // cut short). Line: that line.
    CutOffMidLine,
    // The first line begins with a UTF-8 byte-order mark (an editor's), not with ':'.
    ByteOrderMark,
    // The file's lines end with CR alone: its first line holds CR then ':' (Line: that line).
    CarriageReturnLineEnds,
};

// Addresses [First, End) of a HEX file's data, as the file gives them.
struct CAddressRange {
    std::uint32_t First = 0;
    std::uint32_t End = 0;
    bool operator==(const CAddressRange&) const = default;
};

// Data bytes of a HEX file that a load takes by its rules but that may not be what the user
// meant: how many, and where (the first few ranges, adjacent ones merged).
struct CDataNote {
    static constexpr std::size_t kMaxRanges = 4;
    std::uint64_t Bytes = 0;
    std::vector<CAddressRange> Ranges;  // at most kMaxRanges
    std::uint32_t MoreRanges = 0;       // ranges beyond those

    // Counts count bytes at address, merged with the last range when they follow it.
    void Add(std::uint32_t address, std::uint32_t count);
    // "0x1FC00000-0x1FC0000F, 0x9D500000-0x9D50001F and 2 more ranges".
    std::string DescribeRanges() const;
};

struct CLoadResult {
    ELoadFault Fault = ELoadFault::None;
    // HEX file: its line count up to the end-of-file record (the progress total); for a refused
    // file, up to the line refused. VME file: its size in bytes.
    std::int32_t Count = 0;
    // The 1-based line of a HEX file the fault was found on; 0 when the fault names no line.
    std::int32_t Line = 0;
    // A record fault's figures (see ELoadFault).
    std::uint32_t Stated = 0;
    std::uint32_t Actual = 0;
    // HEX file: the lines after its end-of-file record, which are not read (blank ones aside).
    std::int32_t IgnoredLines = 0;
    // CannotOpen: the system's reason ("No such file or directory").
    std::string SystemReason;
    // HEX file, loaded: data outside the device's flash, left out; the same address given again
    // with other data, the later kept.
    CDataNote OutsideFlash;
    CDataNote GivenTwice;

    bool IsLoaded() const { return Fault == ELoadFault::None; }
    explicit operator bool() const { return IsLoaded(); }

    // The reason in words, e.g. "line 212: record checksum 9F, the record adds up to 9E"; "" when
    // loaded.
    std::string Describe() const;
    // What the load took by its rules but the user should know, one sentence each: "48 data
    // bytes lie outside the device's flash and are left out: 0x1FC00000-0x1FC0002F"; none when
    // there is nothing to say.
    std::vector<std::string> DescribeNotes() const;
};
