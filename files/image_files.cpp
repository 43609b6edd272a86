// The firmware file holder: construction, destruction and the read-only views.
#include "files/image_files.h"

#include <cerrno>
#include <new>
#include <system_error>

// Once per holder, never per load; a failed allocation leaves GetImageCrc answering 0, 0, 0.
CImageFiles::CImageFiles() : FlashImage(new (std::nothrow) std::uint8_t[kFlashImageSize]) {}

// Takes the lock because ReplaceStream expects its caller to hold it; a stream that was never
// opened is nullptr and is passed over.
CImageFiles::~CImageFiles() {
    std::lock_guard<std::mutex> guard(StreamLock);
    ReplaceStream(HexStream, nullptr);
    ReplaceStream(AlgoStream, nullptr);
    ReplaceStream(DataStream, nullptr);
}

std::FILE* CImageFiles::OpenForReading(const std::string& path, std::string& reason) {
    if (path.empty()) {
        reason = "no path";
        return nullptr;
    }
    std::FILE* stream = std::fopen(path.c_str(), "rb");
    if (stream == nullptr) {
        // errno is read straight after the failed fopen, before another library call can overwrite
        // it.
        reason = std::error_code(errno, std::generic_category()).message();
        return nullptr;
    }
    // setvbuf has to come before the first read or seek on the stream.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

void CImageFiles::ReplaceStream(std::FILE*& held, std::FILE* replacement) {
    // Handing in the stream already held leaves it open; without the second test it would be
    // closed and then kept as a dangling pointer.
    if (held != nullptr && held != replacement) {
        std::fclose(held);
    }
    held = replacement;
}

// The copy is made before the guard releases the lock, so a load cannot change the string halfway
// through.
std::string CImageFiles::GetHexFilePath() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return HexFilePath;
}

std::string CImageFiles::GetAlgoFilePath() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return AlgoFilePath;
}

std::string CImageFiles::GetDataFilePath() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return DataFilePath;
}

bool CImageFiles::IsHexOpen() const {
    std::lock_guard<std::mutex> guard(StreamLock);
    return HexStream != nullptr;
}

CFileFigures CImageFiles::GetFigures() const {
    CFileFigures figures;
    {
        // Start, Length and Crc must come from the same load, hence the lock; the counters below
        // are atomics and need none.
        std::lock_guard<std::mutex> guard(StreamLock);
        figures.Image = ImageSummary.Span;
    }
    figures.HexLineCount = HexLineCount.load();
    figures.RecordsToSend = RecordsToSend.load();
    figures.AlgoSize = HexTotalData_FPGA_algo.load();
    figures.AlgoBytesServed = AlgoBytesServed.load();
    figures.DataSize = HexTotalData_FPGA_data.load();
    figures.DataBytesServed = DataBytesServed.load();
    figures.LastVmeType = LastVmeType.load();
    return figures;
}
