/*
 * Writes a port's trace to a file and chooses the names such files get. Open puts the banner and
 * the version line at the top before other threads may write, and Finish flushes, closes and tells
 * the first error met since then. Names come from the port or the unit's serial, made distinct by
 * a number where they would clash. The program's trace sink is set here too, so that it points at
 * a living object even while the program ends.
 */
#include "runner/trace_output.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/clock.h"
#include "base/file_names.h"
#include "base/version.h"

namespace {

// Stays installed after the program's own sinks are gone: a late line has somewhere to go.
CNullTraceSink gFinalSink;

std::string SystemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Only Windows takes a backslash as a separator; elsewhere it may be part of a file's name.
bool IsSeparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// Cuts at both slashes on every system: "/dev/ttyUSB0" gives "ttyUSB0". A path that ends in a
// slash leaves nothing, hence "port".
std::string LastPathElement(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? "port" : name;
}

}  // namespace

CTraceOutput::CTraceOutput() {
    SetTraceSink(&Dropped);
}

// Dropped goes away with this object, so the global pointer must be moved to a sink that outlives
// it.
CTraceOutput::~CTraceOutput() {
    SetTraceSink(&gFinalSink);
}

// Closes a file that Finish was not called for, and any error is lost. Finish clears File, so
// nothing is closed twice.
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
    if (File == nullptr) {
        return true;
    }
    // Cleared so that an old errno is not taken for the reason of a failed flush or close; if
    // neither sets one, EIO stands in.
    errno = 0;
    int error = Sink.FirstError();
    if (std::fflush(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    // The call comes first in the test, so the file is closed even after an earlier error, and
    // that earlier error is the one kept.
    if (std::fclose(File) != 0 && error == 0) {
        error = errno != 0 ? errno : EIO;
    }
    // A FILE is gone after fclose even when that fails. With the pointer cleared, a second Finish
    // returns true and the destructor does nothing.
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
    // Several ports always mean a folder. For one port, a path that ends in a separator or is
    // already a folder means one; a path that does not exist is taken as a file's name.
    const bool folder = ports.size() > 1 || (!path.empty() && IsSeparator(path.back())) ||
                        fs::is_directory(path, error);
    if (!folder) {
        return std::vector<std::string>{path};
    }
    fs::create_directories(path, error);
    // Tests the error and not the return value, which is also false when the folder was already
    // there.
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

std::vector<std::string> TraceFileNames(const std::vector<std::string>& ports) {
    std::map<std::string, int> uses;
    for (const std::string& port : ports) {
        ++uses[LastPathElement(port)];
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const std::string base = LastPathElement(ports[i]);
        // Only names used more than once get a number, and it is the port's place in the list:
        // /dev/a/tty0, /dev/b/tty1 and /dev/c/tty0 give 1-tty0, tty1 and 3-tty0.
        names.push_back(
            TraceFileName((uses[base] > 1 ? std::to_string(i + 1) + "-" : std::string()) + base));
    }
    return names;
}

namespace {

std::string UnitTraceStem(const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time) {
    std::string name = serialOrPort.empty() ? std::string("unit") : serialOrPort;
    for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char above 127 can have.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) == 0 && c != '.' && c != '-' && c != '_') {
            c = '_';
        }
    }
    // The part of a second that strftime cannot print: 5123 ms since the epoch leaves 123, written
    // ".123Z".
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() %
        1000;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
    const std::tm utc = UtcTime(time);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &utc);
    return name + "-" + stamp + fraction;
}

}  // namespace

std::string UnitTraceName(const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time) {
    return TraceFileName(UnitTraceStem(serialOrPort, time));
}

std::string UnitTracePath(const std::string& folder, const std::string& serialOrPort,
                          std::chrono::system_clock::time_point time) {
    namespace fs = std::filesystem;
    const std::string stem = UnitTraceStem(serialOrPort, time);
    fs::path path = fs::path(folder) / TraceFileName(stem);
    // Two units of one name within a millisecond: the second gets a number.
    std::error_code error;
    // The plain name is tried first, then "-2", "-3" and so on. With the error argument a failed
    // lookup counts as "not there" and ends the loop instead of throwing.
    for (int n = 2; fs::exists(path, error); ++n) {
        path = fs::path(folder) / TraceFileName(stem + "-" + std::to_string(n));
    }
    return path.string();
}

std::string TraceFileName(const std::string& stem) {
    return DeviceSafeFileName(stem, "trace", ".log");
}
