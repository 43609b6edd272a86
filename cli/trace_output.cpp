#include "cli/trace_output.h"

#include <cerrno>
#include <system_error>

#include "base/version.h"

namespace {

// Stays installed after the program's own sinks are gone: a late line has somewhere to go.
CNullTraceSink gFinalSink;

}  // namespace

CTraceOutput::CTraceOutput() {
    SetTraceSink(&Dropped);
}

CTraceOutput::~CTraceOutput() {
    SetTraceSink(&gFinalSink);
    if (File != nullptr) {
        std::fclose(File);
    }
}

bool CTraceOutput::Finish(std::string& reason) {
    SetTraceSink(&Dropped);
    if (File == nullptr) {
        return true;
    }
    errno = 0;
    int error = FileSink.FirstError();
    if (std::fflush(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (std::fclose(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    File = nullptr;
    FileSink = CFileTraceSink(nullptr);
    if (error != 0) {
        reason = std::error_code(error, std::generic_category()).message();
        return false;
    }
    return true;
}

bool CTraceOutput::OpenFile(const std::string& path, std::string& reason) {
    std::FILE* file = std::fopen(path.c_str(), "wb");  // the same bytes on every system
    if (file == nullptr) {
        reason = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    File = file;
    FileSink = CFileTraceSink(File);
    SetTraceSink(&FileSink);
    // Every trace opens with the dialog's banner, so a trace file reads the same from either.
    Log("---------- Standard output to log file.------------\n");
    Log("[varnel-flash] version %s\n", VarnelVersion());
    return true;
}
