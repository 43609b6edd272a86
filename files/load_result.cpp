#include "files/load_result.h"

#include <cstdio>

#include "files/image_files.h"

namespace {

// A byte as the file writes it: two upper-case hexadecimal digits.
std::string HexByte(std::uint32_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value & 0xFF));
    return text;
}

// A character of the file as the user can find it: 'G', or its code when it does not print.
std::string QuotedCharacter(std::uint32_t value) {
    if (value >= 0x20 && value < 0x7F) {
        return std::string("'") + static_cast<char>(value) + "'";
    }
    return "character 0x" + HexByte(value);
}

// "1 byte", "3 bytes".
std::string Bytes(std::uint32_t count, const char* what = "byte") {
    return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

std::string Address(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

}  // namespace

void CDataNote::Add(std::uint32_t address, std::uint32_t count) {
    if (count == 0) {
        return;
    }
    Bytes += count;
    if (!Ranges.empty() && Ranges.back().End == address) {
        Ranges.back().End = address + count;
    } else if (Ranges.size() < kMaxRanges) {
        Ranges.push_back({address, address + count});
    } else {
        ++MoreRanges;
    }
}

std::string CDataNote::DescribeRanges() const {
    std::string text;
    for (const CAddressRange& range : Ranges) {
        text += (text.empty() ? "" : ", ") + Address(range.First) + "-" + Address(range.End - 1);
    }
    if (MoreRanges > 0) {
        text += " and " + std::to_string(MoreRanges) + " more range" + (MoreRanges == 1 ? "" : "s");
    }
    return text;
}

std::vector<std::string> CLoadResult::DescribeNotes() const {
    std::vector<std::string> notes;
    if (OutsideFlash.Bytes > 0) {
        notes.push_back(std::to_string(OutsideFlash.Bytes) + " data byte" +
                        (OutsideFlash.Bytes == 1 ? " lies" : "s lie") +
                        " outside the device's flash and " +
                        (OutsideFlash.Bytes == 1 ? "is" : "are") +
                        " left out: " + OutsideFlash.DescribeRanges());
    }
    if (GivenTwice.Bytes > 0) {
        notes.push_back(
            std::to_string(GivenTwice.Bytes) + " data byte" +
            (GivenTwice.Bytes == 1 ? " is" : "s are") +
            " given twice with different data, the later kept: " + GivenTwice.DescribeRanges());
    }
    return notes;
}

std::string CLoadResult::Describe() const {
    const std::string line = "line " + std::to_string(Line);
    switch (Fault) {
        case ELoadFault::None:
            return {};
        case ELoadFault::NothingChosen:
            return "no file chosen";
        case ELoadFault::CannotOpen:
            return SystemReason.empty() ? "cannot be opened" : "cannot be opened: " + SystemReason;
        case ELoadFault::EmptyFile:
            return "the file is empty";
        case ELoadFault::NotARecord:
            return line + ": does not begin with ':'";
        case ELoadFault::NoRecordBytes:
            return line + ": nothing after the ':'";
        case ELoadFault::LineTooLong:
            return line + ": longer than " + std::to_string(CImageFiles::kMaxHexLineLength) +
                   " characters";
        case ELoadFault::ReadError:
            return "read error near " + line + ", file rejected";
        case ELoadFault::SizeUnknown:
            return "its size cannot be measured";
        case ELoadFault::UnknownType:
            return "not an FPGA file type";
        case ELoadFault::NoFlashData:
            return "no data for the device's flash, file rejected";
        case ELoadFault::NotAHexDigit:
            return line + ": " + QuotedCharacter(Stated) + " (column " + std::to_string(Actual) +
                   ") is not a hexadecimal digit";
        case ELoadFault::OddDigitCount:
            return line + ": an odd number of hexadecimal digits (" + std::to_string(Actual) +
                   "), a record is made of pairs";
        case ELoadFault::RecordTooShort:
            return line + ": " + Bytes(Actual) + ", too short for a record";
        case ELoadFault::ByteCountMismatch:
            return line + ": byte count " + HexByte(Stated) + " says " +
                   Bytes(Stated, "data byte") + ", the line holds " + std::to_string(Actual);
        case ELoadFault::BadChecksum:
            return line + ": record checksum " + HexByte(Stated) + ", the record adds up to " +
                   HexByte(Actual);
        case ELoadFault::UnknownRecordType:
            return line + ": unknown record type " + HexByte(Stated);
        case ELoadFault::BadAddressRecord:
            return line + ": " +
                   (Stated == 2 ? "extended segment address" : "extended linear address") +
                   " record (type " + HexByte(Stated) + ") with " + Bytes(Actual) + ", it takes 2";
        case ELoadFault::DataAfterEndOfFile:
            return line + ": data after the end-of-file record at line " + std::to_string(Stated) +
                   ": join HEX files with srec_cat, not cat";
        case ELoadFault::CutOffMidLine:
            return line + ": cut off: the file ends in the middle of this record";
        case ELoadFault::ByteOrderMark:
            return line +
                   ": begins with a UTF-8 byte-order mark, not ':' (save the file without "
                   "it)";
        case ELoadFault::CarriageReturnLineEnds:
            return line +
                   ": the lines end with CR alone, not LF or CR LF (save the file with "
                   "LF or CR LF line ends)";
        case ELoadFault::NoEndOfFileRecord:
            return Line == 0 ? "no end-of-file record: the file holds no record"
                             : "no end-of-file record: the file looks cut off after " + line;
    }
    return {};
}
