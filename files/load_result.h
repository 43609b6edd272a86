// What loading a firmware file found: loaded (with its size), or why not, and for a HEX file on
// which line. The loaders return it; front ends print its reason instead of reading the trace.
#pragma once

#include <cstdint>
#include <string>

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

    bool IsLoaded() const { return Fault == ELoadFault::None; }
    explicit operator bool() const { return IsLoaded(); }

    // The reason in words, e.g. "line 212: record checksum 9F, the record adds up to 9E"; "" when
    // loaded.
    std::string Describe() const;
};
