#include "files/load_result.h"

#include "files/image_files.h"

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
            return line + " does not begin with ':', file rejected";
        case ELoadFault::NoRecordBytes:
            return line + " holds no record bytes, file rejected";
        case ELoadFault::LineTooLong:
            return line + " is longer than " + std::to_string(CImageFiles::kMaxHexLineLength) +
                   " characters, file rejected";
        case ELoadFault::ReadError:
            return "read error near " + line + ", file rejected";
        case ELoadFault::SizeUnknown:
            return "its size cannot be measured";
        case ELoadFault::UnknownType:
            return "not an FPGA file type";
        case ELoadFault::NoFlashData:
            return "no data for the device's flash, file rejected";
    }
    return {};
}
