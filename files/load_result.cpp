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

}  // namespace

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
        case ELoadFault::NoEndOfFileRecord:
            return Line == 0 ? "no end-of-file record: the file holds no record"
                             : "no end-of-file record: the file looks cut off after " + line;
    }
    return {};
}
