/*
 * Manages where trace output goes: the process-wide sink, the trace file of a single port, and the
 * names of those files. A CTraceFile is opened with a header, written through its Sink, and closed
 * by Finish, which reports the first error met.
 */
#include "cli/trace_output.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/file_names.h"
#include "base/version.h"

namespace {

// Stays installed after the program's own sinks are gone: a late line has somewhere to go.
CNullTraceSink gFinalSink;

std::string SystemReason(int error) {
    // The generic category, because errno holds POSIX codes, which on Windows differ from the
    // system's own.
    return std::error_code(error, std::generic_category()).message();
}

bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

std::string LastPathElement(const std::string& path) {
    // Both separators count on every system, unlike in IsSeparator; a name that ends in one leaves
    // nothing and becomes "port".
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "port" : name;
}

}  // namespace

CTraceOutput::CTraceOutput() {
    SetTraceSink(&Dropped);
}

CTraceOutput::~CTraceOutput() {
    // Dropped is about to go with this object, so the global sink must stop pointing to it.
    SetTraceSink(&gFinalSink);
}

// Closes a file that Finish has not closed; errors are not reported on this path.
CTraceFile::~CTraceFile() {
    if (File != nullptr) {
        std::fclose(File);
    }
}

bool CTraceFile::Open(const std::string& path, const std::string& port, std::string& reason) {
    Path = path;
    File = std::fopen(path.c_str(), "wb");  // the same bytes on every system
    if (File == nullptr) {
        reason = SystemReason(errno);
        return false;
    }
    Sink = CFileTraceSink(File);
    // Written before any thread uses the sink.
    Sink.Write(kTraceBanner, sizeof kTraceBanner - 1);
    const std::string version =
        "[varnel-flash] version " + std::string(VarnelVersion()) + " port " + port + "\n";
    Sink.Write(version.data(), version.size());
    return true;
}

bool CTraceFile::Finish(std::string& reason) {
    // Never opened, or already finished: nothing can have failed.
    if (File == nullptr) {
        return true;
    }
    // Cleared so that a flush or close that fails without setting errno gives EIO, not a stale
    // code.
    errno = 0;
    int error = Sink.FirstError();
    if (std::fflush(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    // Closed even after a failed flush; an earlier error is kept as the one to report.
    if (std::fclose(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    File = nullptr;
    Sink = CFileTraceSink(nullptr);
    if (error != 0) {
        reason = SystemReason(error);
        return false;
    }
    return true;
}

std::optional<std::vector<std::string>> TraceFilePaths(const std::string& path,
                                                       const std::vector<std::string>& ports,
                                                       std::string& reason) {
    namespace fs = std::filesystem;
    std::error_code error;
    // A single port with a path that does not exist and has no separator at its end gets a plain
    // file.
    const bool folder = ports.size() > 1 || (!path.empty() && IsSeparator(path.back())) ||
                        fs::is_directory(path, error);
    if (!folder) {
        return std::vector<std::string>{path};
    }
    fs::create_directories(path, error);
    if (error) {
        reason = error.message();
        return std::nullopt;
    }
    std::vector<std::string> files;
    const std::string separator = IsSeparator(path.back()) ? "" : "/";
    for (const std::string& name : TraceFileNames(ports)) {
        files.push_back(path + separator + name);
    }
    return files;
}

// Counts the base names first, then numbers just those used more than once, by position in the
// list: /dev/a, /tmp/a and /dev/b give the bases "1-a", "2-a" and "b". The result keeps the order
// of the ports.
std::vector<std::string> TraceFileNames(const std::vector<std::string>& ports) {
    std::map<std::string, int> uses;
    for (const std::string& port : ports) {
        ++uses[LastPathElement(port)];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string base = LastPathElement(ports[i]);
        names.push_back(DeviceSafeFileName(
            (uses[base] > 1 ? std::to_string(i + 1) + "-" : std::string()) + base, "trace",
            ".log"));
    }
    return names;
}
