/*
 * Gives one unit a value for each of its stamps, as bytes for the image and as text for the
 * record. Counters and lists go first, in one locked pass over the state file: read it, work out
 * the values, replace the file, and only then hand them over. Programs run after that, with the
 * lock let go, and the values are finally put back in the stamps' order. The check before a run
 * reads the lists and the state with the same functions, but takes no lock, runs no program and
 * writes nothing.
 */
#include "runner/stamp_values.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "ports/child_program.h"
#include "ports/shared_state_file.h"

namespace {

// Asks for "not a command", so a new kind of source would need a state file until this test is
// changed.
bool NeedsState(const CStamp& stamp) {
    return stamp.Source.Kind != EStampSource::Command;
}

// One line of the state file per counter or list, keyed by its kind and its stamp's address.
struct CStampState {
    // The value to hand out next, with the step already added.
    std::map<std::uint32_t, std::uint64_t> CounterNext;
    // The count doubles as the index of the next value; the file's path is kept to notice that the
    // stamp was given another list.
    std::map<std::uint32_t, std::pair<std::uint64_t, std::string>> ListUsed;  // count, file
};

// Reads the state file's text; the fault's sentence in error.
std::optional<CStampState> ParseState(const std::string& text, std::string& error) {
    CStampState state;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Skipped lines are still counted, so the number in an error is the line an editor shows.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string kind, address, label, count;
        words >> kind >> address >> label >> count;
        const auto at = ParseStampNumber(address);
        const auto value = ParseStampNumber(count);
        std::string rest;
        // Takes the rest of the line whole, so a list's path may hold spaces: "list 0x9D07FF00
        // used 5 /lab/my macs.txt" gives the count 5 and the path "/lab/my macs.txt".
        std::getline(words >> std::ws, rest);
        // The range is checked before the cast below: a wider address would be cut to 32 bits and
        // land on another stamp's key. A counter's line must end after its value.
        if (at && value && *at <= 0xFFFFFFFFu && kind == "counter" && label == "next" &&
            rest.empty()) {
            state.CounterNext[static_cast<std::uint32_t>(*at)] = *value;
        } else if (at && value && *at <= 0xFFFFFFFFu && kind == "list" && label == "used" &&
                   !rest.empty()) {
            state.ListUsed[static_cast<std::uint32_t>(*at)] = {*value, rest};
        } else {
            // One bad line refuses the whole state. Skipping it would make its counter or list
            // look new, and values already handed out would be given again.
            error = "line " + std::to_string(number) + " is not a counter's or a list's state: \"" +
                    line + "\"";
            return std::nullopt;
        }
    }
    return state;
}

// Writes what ParseState reads back. Entries of stamps that are not in this job are written too,
// so jobs with other addresses can share the file; comments added by hand are not kept.
std::string StateText(const CStampState& state) {
    std::string text =
        "# varnel-flash stamp state: each counter's next value, each list's lines used\n";
    for (const auto& [address, next] : state.CounterNext) {
        text += "counter " + StampAddressText(address) + " next " + std::to_string(next) + "\n";
    }
    for (const auto& [address, used] : state.ListUsed) {
        text += "list " + StampAddressText(address) + " used " + std::to_string(used.first) + " " +
                used.second + "\n";
    }
    return text;
}

// The state file read (an empty state when there is none); the fault in error.
std::optional<CStampState> ReadState(const std::string& path, std::string& error) {
    std::string reason;
    const std::optional<std::string> text = ReadSharedFile(path, reason);
    if (!text) {
        // No text and no reason means there is no file yet, as on a first run. A failed read must
        // not pass for that, or the counters would begin again at their start.
        if (!reason.empty()) {
            error = "cannot read it: " + reason;
            return std::nullopt;
        }
        return CStampState{};
    }
    return ParseState(*text, error);
}

// A list file's values: its lines that are not empty, without their line ends.
std::optional<std::vector<std::string>> ReadListValues(const std::string& path,
                                                       std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot be read";
        return std::nullopt;
    }
    std::vector<std::string> values;
    std::string line;
    while (std::getline(file, line)) {
        // The file is opened as binary, so the '\r' of a Windows line end is taken off here on
        // every system.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Empty lines take no place in the count: "A", "", "B" gives A as value 1 and B as value
        // 2. Adding a value above the used ones shifts those after it, and the count in the state
        // file would then point at another line.
        if (!line.empty()) {
            values.push_back(line);
        }
    }
    // Reaching the end also stops the loop, so only bad() tells a read error. Without this test a
    // list read in part would look like a short one.
    if (file.bad()) {
        error = "cannot be read";
        return std::nullopt;
    }
    return values;
}

// The value as the record tells it: a number in decimal, a text as it is, bytes as hex pairs.
std::string ValueText(const CStampFormat& format, const std::vector<std::uint8_t>& bytes,
                      std::uint64_t number, const std::string& text) {
    if (format.IsNumber()) {
        return std::to_string(number);
    }
    if (format.Kind == EStampFormat::Ascii) {
        return text;
    }
    std::string hex;
    // Two hex digits and the closing zero; the bytes 0A FF become "0AFF".
    char pair[3];
    for (std::uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02X", byte);
        hex += pair;
    }
    return hex;
}

// A value given as text (a list line, a program's line) to the stamp's bytes and its record.
bool GiveText(const CStamp& stamp, const std::string& text, CStampTake& take, std::string& error) {
    // Encoded before anything is added, so a text that does not fit leaves the take as it was.
    const auto bytes = EncodeStampText(stamp.Format, text, error);
    if (!bytes) {
        return false;
    }
    // A number is recorded by its value and not as it was written: "0x10" is told as 16.
    const std::uint64_t number = stamp.Format.IsNumber() ? ParseStampNumber(text).value_or(0) : 0;
    // Given and Bytes grow together, one entry each: TakeStampValues pairs them by index when it
    // sorts them.
    take.Given.push_back(
        {stamp.Address, stamp.Format.Name(), ValueText(stamp.Format, *bytes, number, text)});
    take.Bytes.push_back({stamp.ImageAddress(), *bytes});
    return true;
}

std::string StampName(const CStamp& stamp) {
    return "the stamp at " + StampAddressText(stamp.Address);
}

// The counters' and lists' values, under the state file's lock; the state replaced before they
// are kept. Nothing is kept when one of them cannot be had.
void TakeStateValues(const std::vector<CStamp>& stamps, const std::string& statePath,
                     CStampTake& take) {
    std::string reason;
    // Held until the function returns, over the read, the choice and the replacing. Let go
    // earlier, another program could read the same next value.
    const std::unique_ptr<CSharedFileLock> lock = CSharedFileLock::Acquire(statePath, reason);
    if (!lock) {
        take.Failure = "state file: cannot lock it: " + reason;
        return;
    }
    std::optional<CStampState> state = ReadState(statePath, reason);
    if (!state) {
        take.Failure = "state file " + statePath + ": " + reason;
        return;
    }
    // Values gather here and the state changes only in memory. A return on failure drops both, so
    // the file still offers the same values to the next unit.
    CStampTake taken;
    for (const CStamp& stamp : stamps) {
        const std::uint32_t key = stamp.ImageAddress();
        if (stamp.Source.Kind == EStampSource::Counter) {
            const auto found = state->CounterNext.find(key);
            // The later of the stored value and the start wins. With 1003 stored, a start of 2000
            // jumps ahead to 2000, while a start of 1 still gives 1003, so lowering the start
            // repeats nothing.
            const std::uint64_t value = found != state->CounterNext.end()
                                            ? std::max(found->second, stamp.Source.Start)
                                            : stamp.Source.Start;
            // Compared by subtraction, as value + Step could wrap round to a small number. With a
            // step of 1 the largest 64-bit value itself is refused, because no next value could be
            // stored after it.
            if (value > std::numeric_limits<std::uint64_t>::max() - stamp.Source.Step) {
                take.Failure =
                    StampName(stamp) + ": the counter has run out at " + std::to_string(value);
                return;
            }
            const auto bytes = EncodeStampNumber(stamp.Format, value, reason);
            if (!bytes) {
                take.Failure = StampName(stamp) + ": the counter's next value " + reason;
                return;
            }
            taken.Given.push_back({stamp.Address, stamp.Format.Name(),
                                   ValueText(stamp.Format, *bytes, value, std::to_string(value))});
            taken.Bytes.push_back({key, *bytes});
            // Stores the next value, not the one given: 1000 with a step of 3 leaves 1003.
            state->CounterNext[key] = value + stamp.Source.Step;
        } else if (stamp.Source.Kind == EStampSource::List) {
            const auto values = ReadListValues(stamp.Source.Path, reason);
            if (!values) {
                take.Failure = StampName(stamp) + ": list " + stamp.Source.Path + " " + reason;
                return;
            }
            // A reference into the state, so the changes below reach the file. A new address
            // starts with a count of 0 and an empty path.
            auto& used = state->ListUsed[key];
            if (used.second != stamp.Source.Path) {
                used = {0, stamp.Source.Path};  // another list at this address starts afresh
            }
            // With 5 used, the next value is at index 5, the sixth. Testing >= also catches a list
            // that was shortened below its count.
            if (used.first >= values->size()) {
                take.Failure = StampName(stamp) + ": list " + stamp.Source.Path +
                               " has no value left (" + std::to_string(values->size()) + " used)";
                return;
            }
            const std::string& line = (*values)[used.first];
            if (!GiveText(stamp, line, taken, reason)) {
                take.Failure = StampName(stamp) + ": list " + stamp.Source.Path + " value " +
                               std::to_string(used.first + 1) + ": " + reason;
                return;
            }
            ++used.first;
        }
    }
    // Must come before the values are handed over: if the run stops in between, some numbers are
    // left out, but none is given twice. When the replacing fails, the unit gets none of them.
    if (!ReplaceSharedFile(statePath, StateText(*state), reason)) {
        take.Failure = "state file: cannot write it: " + reason;
        return;
    }
    take.Given = std::move(taken.Given);
    take.Bytes = std::move(taken.Bytes);
}

}  // namespace

CStampTake TakeStampValues(const std::vector<CStamp>& stamps,
                           const std::optional<std::string>& statePath, const CStampUnit& unit) {
    CStampTake take;
    if (std::any_of(stamps.begin(), stamps.end(), NeedsState)) {
        if (!statePath) {
            take.Failure = "--stamp-state is not given";
            return take;
        }
        // Done before any program runs, so a state that fails costs no program's run, and a slow
        // program does not keep others waiting for the lock.
        TakeStateValues(stamps, *statePath, take);
        if (!take.Complete()) {
            return take;
        }
    }
    const std::vector<std::pair<std::string, std::string>> environment = {
        {"VARNEL_PORT", unit.Port},
        {"VARNEL_USB_SERIAL", unit.UsbSerial},
        {"VARNEL_UNIT", std::to_string(unit.Number)},
    };
    for (const CStamp& stamp : stamps) {
        if (stamp.Source.Kind != EStampSource::Command) {
            continue;
        }
        const CProgramLine line =
            RunProgramForLine(stamp.Source.Path, environment, kStampCommandTimeout);
        // Holds the program's own reason; GiveText puts its fault here instead when the program
        // succeeded but its line does not fit.
        std::string reason = line.Reason;
        if (!line.Succeeded || !GiveText(stamp, line.Line, take, reason)) {
            take.Failure = StampName(stamp) + ": command " + stamp.Source.Path + " " +
                           (line.Succeeded ? "printed a value that does not fit: " : "") + reason;
            // Values taken so far stay in the take, because the state file has already moved past
            // them.
            return take;
        }
    }
    // In the order of the stamps as given, whatever their source.
    std::vector<CGivenStamp> ordered;
    std::vector<CStampBytes> orderedBytes;
    for (const CStamp& stamp : stamps) {
        // Turns "states first, programs after" into the job's order: for a command at A and a
        // counter at B, the take holds B, A and becomes A, B. Matching is by address, so the
        // stamps' addresses must differ.
        for (std::size_t i = 0; i < take.Given.size(); ++i) {
            if (take.Given[i].Address == stamp.Address) {
                ordered.push_back(take.Given[i]);
                orderedBytes.push_back(take.Bytes[i]);
            }
        }
    }
    take.Given = std::move(ordered);
    take.Bytes = std::move(orderedBytes);
    return take;
}

std::string CheckStampJob(const std::vector<CStamp>& stamps,
                          const std::optional<std::string>& statePath) {
    if (const std::string fault = CheckStampPlaces(stamps); !fault.empty()) {
        return "--stamp: " + fault;
    }
    if (std::any_of(stamps.begin(), stamps.end(), NeedsState) && !statePath) {
        return "--stamp: a counter: or list: source needs --stamp-state FILE, where its values "
               "are kept so that none is handed out twice";
    }
    for (const CStamp& stamp : stamps) {
        if (stamp.Source.Kind != EStampSource::List) {
            continue;
        }
        std::string reason;
        const auto values = ReadListValues(stamp.Source.Path, reason);
        if (!values) {
            return "--stamp: list " + stamp.Source.Path + " " + reason;
        }
        // Goes through the whole list, used lines included, so a bad line near its end is found
        // before the first unit and not in the middle of a run.
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (!EncodeStampText(stamp.Format, (*values)[i], reason)) {
                return "--stamp: list " + stamp.Source.Path + " value " + std::to_string(i + 1) +
                       " (" + stamp.Format.Name() + "): " + reason;
            }
        }
    }
    if (statePath && std::any_of(stamps.begin(), stamps.end(), NeedsState)) {
        std::string reason;
        // Only the fault matters here, the state read is dropped. A file that does not exist yet
        // passes, since ReadState takes it as empty.
        if (!ReadState(*statePath, reason)) {
            return "--stamp-state " + *statePath + ": " + reason;
        }
    }
    return {};
}

std::string StampsText(const std::vector<CGivenStamp>& stamps) {
    std::string text;
    for (const CGivenStamp& stamp : stamps) {
        // Appended piece by piece: the 32-bit and 64-bit MinGW compilers warn on a temporary
        // string built from a literal here.
        if (!text.empty()) {
            // Goes before each entry but the first, so nothing trails the last one; no stamps give
            // an empty text.
            text += ';';
        }
        text += StampAddressText(stamp.Address);
        text += '=';
        text += stamp.Format;
        text += ':';
        text += stamp.Value;
    }
    return text;
}
