// The C interface (include/varnel/varnel.h): handles around the library's C++ values, and the
// edge where nothing passes: every call catches what its C++ parts could throw.
#include "varnel/varnel.h"

#include <cstdlib>
#ifdef __GLIBCXX__
#include <cxxabi.h>
#endif
#include <cstring>
#include <new>

#include "base/version.h"
#include "capi/library_run.h"
#include "ports/port_source.h"

// The setters fill Job without judging its values; that waits for varnel_run, which only reads the
// job, so one job can serve several runs.
struct varnel_job {
    CLibraryJob Job;
};

// A run holds a pointer to Stop, so the handle must not be freed before the varnel_run that uses
// it has returned.
struct varnel_cancel {
    CStopRequest Stop;
};

// Owns the text behind the pointers the varnel_result_ getters return.
struct varnel_result {
    CLibraryResult Result;
};

namespace {

// Runs a setter's change; the status it ends with.
template <typename Change>
int Guarded(varnel_job* job, Change change) {
    // Each setter comes through here, so a null job gives VARNEL_EINVAL before the change is
    // tried, and no exception crosses into the C caller.
    if (job == nullptr) {
        return VARNEL_EINVAL;
    }
    try {
        change(job->Job);
        return VARNEL_OK;
    } catch (...) {
        return VARNEL_ENOMEM;  // a string's copy: nothing else here can throw
    }
}

// Null means "not given" and differs from "": an empty string is kept as a path that was given,
// and CheckLibraryJob then treats it as one.
std::optional<std::string> OptionalText(const char* text) {
    return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
}

// A copy the caller frees with std::free, or nullptr.
char* CopyText(const std::string& text) {
    // One byte more than the text for its closing zero: "abc" takes 4 bytes. An empty text still
    // gets a block of its own, so nullptr here means only that memory ran out.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

// Also takes a port that was only partly filled: std::free does nothing on a null text.
void FreePort(varnel_port* port) {
    if (port == nullptr) {
        return;
    }
    for (const char* text :
         {port->path, port->com_name, port->device, port->stable_name, port->usb_vid, port->usb_pid,
          port->serial, port->manufacturer, port->product, port->driver}) {
        std::free(const_cast<char*>(text));
    }
    std::free(port);
}

// The port as the C interface gives it, or nullptr when out of memory.
varnel_port* PortOf(const CPortInfo& info) {
    auto* port = static_cast<varnel_port*>(std::calloc(1, sizeof(varnel_port)));
    if (port == nullptr) {
        return nullptr;
    }
    port->path = CopyText(info.Path);
    port->com_name = CopyText(info.ComName);
    port->device = CopyText(info.Device);
    port->stable_name = CopyText(info.StableName);
    port->usb_vid = CopyText(info.VendorId);
    port->usb_pid = CopyText(info.ProductId);
    port->serial = CopyText(info.SerialNumber);
    port->manufacturer = CopyText(info.Manufacturer);
    port->product = CopyText(info.Product);
    port->driver = CopyText(info.Driver);
    // A port without a latency timer value is given as -1.
    port->latency_timer_ms = info.LatencyTimerMs.value_or(-1);
    port->console = info.Console ? 1 : 0;
    port->present = info.Present ? 1 : 0;
    // All ten copies are tried first and looked at together afterwards. One that failed gives up
    // the whole port, so the caller gets no port with a null text in it.
    for (const char* text :
         {port->path, port->com_name, port->device, port->stable_name, port->usb_vid, port->usb_pid,
          port->serial, port->manufacturer, port->product, port->driver}) {
        if (text == nullptr) {
            FreePort(port);
            return nullptr;
        }
    }
    return port;
}

// The string at index of a result's list, or NULL past its end.
const char* At(const varnel_result* result, const std::vector<std::string> CLibraryResult::*list,
               std::size_t index) {
    // The pointer to member lets one bounds check serve both sentences and hints. In a list of 2,
    // indexes 0 and 1 are good and 2 gives nullptr.
    if (result == nullptr || index >= (result->Result.*list).size()) {
        return nullptr;
    }
    return (result->Result.*list)[index].c_str();
}

// The same bounds check for stamps, whose three texts are handed out by separate getters.
const CLibraryStamp* StampAt(const varnel_result* result, std::size_t index) {
    if (result == nullptr || index >= result->Result.Stamps.size()) {
        return nullptr;
    }
    return &result->Result.Stamps[index];
}

}  // namespace

extern "C" {

const char* varnel_version(void) {
    return VarnelVersion();
}

int varnel_api_version(void) {
    return VARNEL_API_VERSION;
}

int varnel_list_ports(varnel_port*** ports, size_t* count) {
    if (ports == nullptr || count == nullptr) {
        return VARNEL_EINVAL;
    }
    *ports = nullptr;
    *count = 0;
    try {
        const std::vector<CPortInfo> found = SystemPorts().ListPorts();
        // One slot more than there are ports, zeroed by calloc: the null after the last port is
        // where varnel_ports_free stops. With no port found the list is still a real block,
        // holding just that null.
        auto** list =
            static_cast<varnel_port**>(std::calloc(found.size() + 1, sizeof(varnel_port*)));
        if (list == nullptr) {
            return VARNEL_ENOMEM;
        }
        for (std::size_t i = 0; i < found.size(); ++i) {
            list[i] = PortOf(found[i]);
            if (list[i] == nullptr) {
                // The list can be freed half filled: if the second of three ports fails, slot 0 is
                // freed and the null in slot 1 ends the walk. The caller's pointer is set only
                // once the list is complete.
                varnel_ports_free(list);
                return VARNEL_ENOMEM;
            }
        }
        *ports = list;
        *count = found.size();
        return VARNEL_OK;
    } catch (...) {
        return VARNEL_ENOMEM;
    }
}

void varnel_ports_free(varnel_port** ports) {
    if (ports == nullptr) {
        return;
    }
    // The walk goes by the closing null, not by the count, so a caller that puts a null in a slot
    // would hide the ports after it from being freed.
    for (varnel_port** port = ports; *port != nullptr; ++port) {
        FreePort(*port);
    }
    std::free(ports);
}

varnel_job* varnel_job_new(void) {
    // The nothrow form gives a null pointer when memory runs out, where plain new would throw.
    return new (std::nothrow) varnel_job();
}

void varnel_job_free(varnel_job* job) {
    delete job;
}

int varnel_job_set_hex(varnel_job* job, const char* path) {
    // A null path is stored as an empty one. It is no error yet: CheckLibraryJob refuses it at the
    // run as "no MCU file".
    return Guarded(job, [&](CLibraryJob& j) { j.HexPath = path != nullptr ? path : ""; });
}

// Sets both paths at once, so two nulls take back files set earlier. One path without the other is
// accepted here and refused when the job is run.
int varnel_job_set_fpga(varnel_job* job, const char* algoPath, const char* dataPath) {
    return Guarded(job, [&](CLibraryJob& j) {
        j.AlgoPath = OptionalText(algoPath);
        j.DataPath = OptionalText(dataPath);
    });
}

int varnel_job_set_baud(varnel_job* job, uint32_t rate) {
    return Guarded(job, [&](CLibraryJob& j) { j.BaudRate = rate; });
}

int varnel_job_set_check(varnel_job* job, int check) {
    return Guarded(job, [&](CLibraryJob& j) { j.Check = check; });
}

int varnel_job_set_fpga_timeout_ms(varnel_job* job, uint32_t milliseconds) {
    return Guarded(job, [&](CLibraryJob& j) { j.FpgaTimeoutMs = milliseconds; });
}

int varnel_job_set_trace(varnel_job* job, const char* path) {
    return Guarded(job, [&](CLibraryJob& j) { j.TracePath = OptionalText(path); });
}

int varnel_job_add_stamp(varnel_job* job, const char* stamp) {
    // Adds to the stamps already there, where the other setters replace their value. The text is
    // parsed only at the run; a null is kept as an empty stamp and goes to the parser like the
    // rest.
    return Guarded(job,
                   [&](CLibraryJob& j) { j.Stamps.emplace_back(stamp != nullptr ? stamp : ""); });
}

int varnel_job_set_stamp_state(varnel_job* job, const char* path) {
    return Guarded(job, [&](CLibraryJob& j) { j.StampState = OptionalText(path); });
}

varnel_cancel* varnel_cancel_new(void) {
    return new (std::nothrow) varnel_cancel();
}

void varnel_cancel_request(varnel_cancel* cancel) {
    // A lock-free atomic and nothing else: safe in a signal handler.
    if (cancel != nullptr) {
        // The signal's number is the request itself: not being 0, it is what
        // varnel_cancel_requested and RunLibraryJob look for. No call of this interface takes a
        // request back.
        cancel->Stop.Request(CancelSignal());
    }
}

int varnel_cancel_requested(const varnel_cancel* cancel) {
    return cancel != nullptr && cancel->Stop.Signal() != 0 ? 1 : 0;
}

void varnel_cancel_free(varnel_cancel* cancel) {
    delete cancel;
}

void varnel_callbacks_init(varnel_callbacks* callbacks) {
    if (callbacks != nullptr) {
        *callbacks = varnel_callbacks VARNEL_CALLBACKS_INIT;
    }
}

// VARNEL_OK says that a result was made, not that the unit was flashed: a refused job or a failed
// run also returns it, and the result tells which. With any other status the result pointer stays
// null.
int varnel_run(const varnel_job* job, const char* port, const varnel_callbacks* callbacks,
               varnel_result** result) {
    if (result == nullptr) {
        return VARNEL_EINVAL;
    }
    *result = nullptr;
    if (job == nullptr) {
        return VARNEL_EINVAL;
    }
    try {
        // The version is compared before cancel is read, since callbacks of another version may be
        // laid out differently. RunLibraryJob refuses such callbacks, so leaving stop null loses
        // nothing.
        const CStopRequest* stop = callbacks != nullptr &&
                                           callbacks->version == VARNEL_CALLBACKS_VERSION &&
                                           callbacks->cancel != nullptr
                                       ? &callbacks->cancel->Stop
                                       : nullptr;
        // Held by a unique_ptr while the job runs, so an exception frees it; release then hands it
        // to the caller, who gives it back with varnel_result_free.
        auto made = std::make_unique<varnel_result>();
        made->Result = RunLibraryJob(job->Job, port != nullptr ? port : "", callbacks, stop);
        *result = made.release();
        return VARNEL_OK;
#ifdef __GLIBCXX__
    } catch (abi::__forced_unwind&) {
        throw;  // the thread is being ended (pthread_exit, a cancel): it must unwind whole
#endif
    } catch (const std::bad_alloc&) {
        return VARNEL_ENOMEM;
    } catch (const std::exception& e) {
        // Nothing the library runs should get here; if it does, the caller is told, not killed.
        auto made = new (std::nothrow) varnel_result();
        if (made == nullptr) {
            return VARNEL_ENOMEM;
        }
        // The fields not set here keep their defaults: neither ok nor refused, an empty port and
        // no sentences, even if some were told to the callbacks before the exception.
        made->Result.Failure = "internal";
        made->Result.ExitCode = 1;
        made->Result.Reason = std::string("internal error: ") + e.what();
        *result = made;
        return VARNEL_OK;
    } catch (...) {
        return VARNEL_ENOMEM;
    }
}

int varnel_result_ok(const varnel_result* result) {
    return result != nullptr && result->Result.Ok ? 1 : 0;
}

int varnel_result_refused(const varnel_result* result) {
    return result != nullptr && result->Result.Refused ? 1 : 0;
}

const char* varnel_result_failure(const varnel_result* result) {
    // The text belongs to the result and ends with it. A null result gives "" here, while the
    // getters that take an index give a null pointer.
    return result != nullptr ? result->Result.Failure.c_str() : "";
}

const char* varnel_result_reason(const varnel_result* result) {
    return result != nullptr ? result->Result.Reason.c_str() : "";
}

int varnel_result_exit_code(const varnel_result* result) {
    // Without a result the code is 1, not 0, so that a null is not taken for success.
    return result != nullptr ? result->Result.ExitCode : 1;
}

const char* varnel_result_port(const varnel_result* result) {
    return result != nullptr ? result->Result.Port.c_str() : "";
}

double varnel_result_seconds(const varnel_result* result) {
    return result != nullptr ? result->Result.Seconds : 0.0;
}

uint64_t varnel_result_bytes_written(const varnel_result* result) {
    return result != nullptr ? result->Result.BytesWritten : 0;
}

int varnel_result_crc(const varnel_result* result, uint16_t* crc) {
    // Whether there is a CRC is told by the return value, because 0 is also a possible CRC. When
    // there is none, the caller's variable is left untouched.
    if (result == nullptr || !result->Result.Crc) {
        return 0;
    }
    // A null crc is allowed, for a caller that only asks whether there is one.
    if (crc != nullptr) {
        *crc = *result->Result.Crc;
    }
    return 1;
}

int varnel_result_firmware_current(const varnel_result* result) {
    return result != nullptr && result->Result.FirmwareCurrent ? 1 : 0;
}

size_t varnel_result_sentence_count(const varnel_result* result) {
    return result != nullptr ? result->Result.Sentences.size() : 0;
}

const char* varnel_result_sentence(const varnel_result* result, size_t index) {
    return At(result, &CLibraryResult::Sentences, index);
}

size_t varnel_result_hint_count(const varnel_result* result) {
    return result != nullptr ? result->Result.Hints.size() : 0;
}

const char* varnel_result_hint(const varnel_result* result, size_t index) {
    return At(result, &CLibraryResult::Hints, index);
}

size_t varnel_result_stamp_count(const varnel_result* result) {
    return result != nullptr ? result->Result.Stamps.size() : 0;
}

const char* varnel_result_stamp_address(const varnel_result* result, size_t index) {
    const CLibraryStamp* stamp = StampAt(result, index);
    return stamp != nullptr ? stamp->Address.c_str() : nullptr;
}

const char* varnel_result_stamp_format(const varnel_result* result, size_t index) {
    const CLibraryStamp* stamp = StampAt(result, index);
    return stamp != nullptr ? stamp->Format.c_str() : nullptr;
}

const char* varnel_result_stamp_value(const varnel_result* result, size_t index) {
    const CLibraryStamp* stamp = StampAt(result, index);
    return stamp != nullptr ? stamp->Value.c_str() : nullptr;
}

void varnel_result_free(varnel_result* result) {
    // Ends every string the getters handed out for this result; a null result is fine, as delete
    // does nothing with it.
    delete result;
}

}  // extern "C"
