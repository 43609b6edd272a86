// --report FILE: one CSV line per unit, appended and flushed to the disk as soon as the unit ends,
// so that a crash or a power cut loses at most the units still running. A new (or empty) file
// begins with the header:
//   time,port,usb_serial,ok,failure,exit_code,seconds,bytes,hex_file,hex_crc,product,version,signer
//   2026-12-16T21:09:54Z,/dev/ttyUSB3,A10K3XYZ,true,,0,3.41,65536,fw.hex,0x3f2a,,,
// time: when the unit ended (ISO 8601, UTC); failure: the name the JSON result gives (empty when
// ok); hex_crc: the CRC-16 of the image the device was shown to hold (empty when it was not);
// hex_file: the MCU file, or the bundle; product, version and signer: the bundle's release and
// its signing key (empty without a bundle, or for an unsigned one).
// Fields that hold a comma, a quote or a line end are quoted as CSV quotes them.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "runner/unit_record.h"

class CUnitReport {
  public:
    static constexpr const char* kHeader =
        "time,port,usb_serial,ok,failure,exit_code,seconds,bytes,hex_file,hex_crc,stamps,product,"
        "version,signer";

    CUnitReport() = default;
    ~CUnitReport();
    CUnitReport(const CUnitReport&) = delete;
    CUnitReport& operator=(const CUnitReport&) = delete;

    // Opens path for appending (made when missing, with the header). False, with the reason,
    // when it cannot be opened or written, or when its header is not this program's.
    bool Open(const std::string& path, std::string& reason);
    // Appends the unit's line and flushes it to the disk. Any thread. False, with the reason,
    // when the line could not be written whole.
    bool Append(const CUnitRecord& record, std::string& reason);
    const std::string& GetPath() const { return Path; }

  private:
    bool WriteDurably(const std::string& text, std::string& reason);

    std::mutex Lock;
    std::string Path;
    std::FILE* File = nullptr;
};

// The unit's CSV line, without its line end.
std::string FormatUnitLine(const CUnitRecord& record);
// ISO 8601 in UTC to the second, e.g. "2026-12-16T21:09:54Z".
std::string FormatUtcTime(std::chrono::system_clock::time_point time);
// A CSV field: as it stands, or quoted with its quotes doubled when it holds ',', '"' or a line
// end.
std::string CsvField(const std::string& text);
