// The two VME files of the FPGA (algo 'a', data 'd'): loading, chunk reads, reopening.
#include <climits>
#include <optional>

#include "base/log.h"
#include "files/image_files.h"

namespace {

bool IsVmeType(char type) {
    return type == 'a' || type == 'd';
}

const char* TraceNameOf(char type) {
    return type == 'a' ? "ALGO" : "DATA";
}

// The size of an open binary stream, leaving it at its end; -1 when it cannot be measured or does
// not fit the 32-bit size field.
long MeasureSize(std::FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) {
        return -1;
    }
    const long size = std::ftell(stream);
    return size <= INT32_MAX ? size : -1;
}

void WriteChunkLength(std::uint8_t* out, std::uint16_t length) {
    out[0] = static_cast<std::uint8_t>(length & 0xFF);
    out[1] = static_cast<std::uint8_t>(length >> 8);
}

}  // namespace

CLoadResult CImageFiles::LoadHexFile_vme(char type, const std::string& path) {
    CLoadResult result;
    if (!IsVmeType(type)) {
        result.Fault = ELoadFault::UnknownType;
        return result;
    }

    // Opened and measured before it is handed over: the worker never sees a half-loaded stream.
    std::FILE* stream = OpenForReading(path, result.SystemReason);
    long measured = 0;
    if (stream == nullptr) {
        result.Fault = ELoadFault::CannotOpen;
    } else {
        measured = MeasureSize(stream);
        if (measured < 0) {
            Log("[LoadHexFile_vme] file %s size cannot be measured\n", TraceNameOf(type));
            result.Fault = ELoadFault::SizeUnknown;
            std::fclose(stream);
            stream = nullptr;
        }
    }
    {
        std::lock_guard<std::mutex> guard(StreamLock);
        std::FILE*& held = type == 'a' ? AlgoStream : DataStream;
        (type == 'a' ? AlgoFilePath : DataFilePath) = path;
        ReplaceStream(held, stream);
        if (stream == nullptr) {
            return result;
        }
        const auto measuredSize = static_cast<std::int32_t>(measured);
        if (type == 'a') {
            HexTotalData_FPGA_algo = measuredSize;
            AlgoBytesServed = 0;
        } else {
            HexTotalData_FPGA_data = measuredSize;
            DataBytesServed = 0;
        }
    }

    result.Count = static_cast<std::int32_t>(measured);
    Log("[LoadHexFile_vme] file %s size is %d bytes [hex 0x%4x]\n", TraceNameOf(type), result.Count,
        static_cast<unsigned>(result.Count));
    // An empty algo file is refused here; an empty data file is left for the front end to refuse.
    if (type == 'a' && result.Count == 0) {
        result.Fault = ELoadFault::EmptyFile;
    }
    return result;
}

std::uint16_t CImageFiles::GetNextHexRecord_vme(std::uint8_t* out, char type_file,
                                                std::uint32_t offset, std::uint16_t to_read) {
    if (out == nullptr) {
        return 0;
    }
    Log("[GetNextHexRecord_vme] type_file '%c' offset 0x%x to_read %d ", type_file, offset,
        to_read);
    if (!IsVmeType(type_file)) {
        Log("Error type_file '%c'\n", type_file);
        WriteChunkLength(out, 0);
        return 0;
    }
    LastVmeType = type_file;

    std::lock_guard<std::mutex> guard(StreamLock);
    std::FILE* stream = type_file == 'a' ? AlgoStream : DataStream;
    if (stream == nullptr) {
        Log("Error in stream type_file '%c' ***\n", type_file);
        WriteChunkLength(out, 0);
        return 0;
    }
    if (offset > static_cast<std::uint32_t>(LONG_MAX) ||
        std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0) {
        Log(" *** EOF ***\n");
        WriteChunkLength(out, 0);
        return 0;
    }
    if (to_read == 0) {
        WriteChunkLength(out, 0);
        return 0;
    }

    // A read error must not poison every later chunk: each read starts from a clean state.
    std::clearerr(stream);
    const std::size_t readCount = std::fread(out + 2, 1, to_read, stream);
    if (std::ferror(stream) != 0) {
        Log(" *** ferror in file '%c' ***\n", type_file);
        WriteChunkLength(out, 0);
        return 0;
    }
    // The length is what was really read: a file that shrank after loading sends no stale bytes.
    const auto length = static_cast<std::uint16_t>(readCount);
    if (length == to_read) {
        (type_file == 'a' ? AlgoBytesServed : DataBytesServed) += length;
        Log("readed %d\n", length);
    } else if (length != 0) {
        Log("last readed %d\n", length);
    } else {
        Log(" *** eof ***\n");
    }
    WriteChunkLength(out, length);
    return length;
}

void CImageFiles::ReopenVmeFiles() {
    std::lock_guard<std::mutex> guard(StreamLock);
    // fopen leaves each new stream at the start of its file.
    std::string ignored;
    ReplaceStream(AlgoStream, OpenForReading(AlgoFilePath, ignored));
    ReplaceStream(DataStream, OpenForReading(DataFilePath, ignored));
}
