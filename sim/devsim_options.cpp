/*
 * Turns the command line into a CDevsimOptions in two passes. CLI11 first stores plain numbers and
 * paths straight into the caller's options and keeps compound values such as CMD:K:MS as text.
 * That text is then split at its colons, range-checked and written into the same CDeviceConfig,
 * after which the named files are loaded. The first problem found ends the run with
 * EParseResult::Error and a message, and by then the options may be partly filled, so they are
 * meant for use only after EParseResult::Run.
 */
#include "sim/devsim_options.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "sim/flash_model.h"

namespace {

// Base 0 lets the prefix choose the radix: "16", "0x10" and "020" all give 16. On failure *value
// keeps what it held, so callers can preload it with a default.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
    if (text.empty()) {
        return false;
    }
    // stoul throws on text with no number and on overflow; both end up as a plain false.
    try {
        std::size_t used = 0;
        const unsigned long parsed = std::stoul(text, &used, 0);
        // stoul stops at the first character it can't use, so "12ms" parses as 12 with used at 2.
        // Comparing used with the length refuses such leftovers.
        if (used != text.size() || parsed > max) {
            return false;
        }
        *value = parsed;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Keeps empty fields, because the callers judge a value by its number of fields: "run:1:" gives
// "run", "1" and "". Non-empty text gives at least one part, empty text gives none.
std::vector<std::string> SplitColons(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ':')) {
        parts.push_back(part);
    }
    // getline reports no field after a final colon, so that one is added by hand.
    if (!text.empty() && text.back() == ':') {
        parts.emplace_back();
    }
    return parts;
}

// Replaces what *bytes held. An empty file is a success with no bytes; a file that can't be opened
// leaves the vector as it was.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// The records of an Intel HEX file, packed as PROGRAM_FLASH carries them, each checked as the
// bootloader checks a frame's records. False with the reason for the first line that is no
// record (blank lines are skipped).
bool ReadHexRecords(const std::string& path, std::vector<std::uint8_t>* records,
                    std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    // A scratch model used for its verdict alone; it goes away on return, and the bytes reach the
    // caller through *records.
    CFlashModel check;
    std::string line;
    // The count advances on blank lines too, so the number in an error is the line's real place in
    // the file.
    for (unsigned number = 1; std::getline(file, line); ++number) {
        // Also takes off the carriage return that getline leaves on lines ending in CR LF.
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        std::vector<std::uint8_t> record;
        std::string reason;
        // ParseHexBytes skips spaces and commas, which a HEX record may not contain, so they are
        // refused before it is called. A lone ":" decodes to no bytes and is caught by the empty
        // check.
        if (line[0] != ':' || line.find_first_of(" ,", 1) != std::string::npos ||
            !ParseHexBytes(line.substr(1), &record) || record.empty()) {
            reason = "not an Intel HEX record";
        } else if (!check.ProgramRecords(record.data(), record.size(), &reason)) {
            // The added words make reason non-empty whatever the model wrote, and the test below
            // relies on that to tell a failure.
            reason = "a faulty record (" + reason + ")";
        }
        if (!reason.empty()) {
            *error = path + " line " + std::to_string(number) + ": " + reason;
            return false;
        }
        // Stored without the colon and appended straight after the previous record. When a later
        // line fails, the records before it stay in *records.
        records->insert(records->end(), record.begin(), record.end());
    }
    return true;
}

// Reads optional field i of a split value. A missing field gives the fallback, but a field that is
// there and empty is malformed, since ParseNumber refuses empty text. *ok is only ever cleared, so
// several calls can share one flag and a check made earlier by the caller survives.
unsigned Arg(const std::vector<std::string>& rest, std::size_t i, unsigned fallback, bool* ok) {
    unsigned long value = fallback;
    if (i < rest.size() && !ParseNumber(rest[i], 0xFFFFFFFFul, &value)) {
        *ok = false;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

// Separators are dropped before the digits are paired, so "01 0A", "01,0A" and "010A" all give the
// bytes 01 0A. An odd number of digits or another character, including the x of "0x", fails and
// leaves *bytes alone. Empty text succeeds with no bytes.
bool ParseHexBytes(const std::string& text, std::vector<std::uint8_t>* bytes) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            digits += c;
        } else if (c != ' ' && c != ',') {
            return false;
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    bytes->clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        bytes->push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Splits "program:2:50" into the PROGRAM_FLASH code, times 2 and rest {"50"}; the meaning of rest
// is left to the option's own code. On failure *command may already have been written, so the
// outputs count only after true.
bool ParseFaultOption(const std::string& text, std::uint8_t* command, unsigned* times,
                      std::vector<std::string>* rest, std::string* error) {
    // Names are tried first; other text must be a number up to 0xFF, so commands without a name
    // here can be hit as well.
    static const std::map<std::string, std::uint8_t> kNames = {
        {"any", kAnyCommand},         {"boot-info", kReadBootInfo}, {"erase", kEraseFlash},
        {"program", kProgramFlash},   {"read-crc", kReadCrc},       {"run", kRunApplication},
        {"request", kRequestDataFpga}};
    const std::vector<std::string> parts = SplitColons(text);
    if (parts.size() < 2) {
        *error = "'" + text + "': expected CMD:K";
        return false;
    }
    unsigned long value = 0;
    if (const auto named = kNames.find(parts[0]); named != kNames.end()) {
        *command = named->second;
    } else if (ParseNumber(parts[0], 0xFF, &value)) {
        *command = static_cast<std::uint8_t>(value);
    } else {
        *error = "'" + parts[0] + "' is no command";
        return false;
    }
    if (parts[1] == "always") {
        *times = kAlways;
    } else if (ParseNumber(parts[1], 0xFFFFFFFFul, &value)) {
        *times = static_cast<unsigned>(value);
    } else {
        *error = "'" + parts[1] + "' is no count";
        return false;
    }
    // The size check at the top guarantees two parts, so begin() + 2 is at worst the end and rest
    // comes out empty.
    rest->assign(parts.begin() + 2, parts.end());
    return true;
}

// Exit means *message holds text such as the help, for a normal end; Error means it holds the
// reason. On Run it is left untouched. The defaults already in *options serve both as the values
// shown in the help and as the fallbacks for omitted fields.
EParseResult ParseDevsimOptions(int argc, const char* const* argv, CDevsimOptions* options,
                                std::string* message) {
    // A reference, so the options bound to its fields below write directly into the caller's
    // configuration during app.parse.
    CDeviceConfig& c = options->Config;
    CLI::App app{
        "varnel-devsim: plays the updater's device (bootloader and FPGA-loading application) on a "
        "new pseudo-terminal, whose path it prints, or on a serial port.\n"
        "Fault options: CMD is a code or boot-info|erase|program|read-crc|run|request|any; K is "
        "how "
        "many of its first frames are hit, or 'always'."};
    // These locals receive the values that need parsing or loading of their own. CLI11 keeps
    // references to them, so they must live until app.parse has run.
    std::string version;
    std::string dataPath;
    std::string algoPath;
    std::string flashFromPath;
    // Vectors, so that each of these options can be given more than once.
    std::vector<std::string> silent, late, duplicate, corrupt, split, garbage;
    std::string fpgaError, oversize, unknownType, shortRequest;
    bool noFpga = false;

    app.add_option("--port", options->Port, "Serve this serial port instead of a new pty");
    app.add_option("--baud", options->Baud, "Speed of --port")->capture_default_str();
    app.add_option("--version", version, "Bootloader version MAJOR.MINOR (default 1.0)");
    app.add_option("--erase-delay", c.EraseDelayMs, "Erase time, ms")->capture_default_str();
    app.add_option("--program-delay", c.ProgramDelayMs, "Time per PROGRAM_FLASH block, ms")
        ->capture_default_str();
    app.add_flag("--answer-bad-records", c.AnswerBadRecords,
                 "Answer PROGRAM_FLASH even when a record is faulty");
    app.add_option("--flash-from", flashFromPath,
                   "Start with this Intel HEX file in flash, as an earlier update left it");
    app.add_option("--reset-after", c.ResetAfterMs,
                   "Back in the bootloader MS ms after RUN_APPLICATION, flash kept, as a unit "
                   "that is reset (0: never)")
        ->type_name("MS")
        ->capture_default_str();
    app.add_flag("--no-fpga", noFpga, "The application pulls no FPGA files");
    app.add_option("--data", dataPath, "VME data file the answers are checked against");
    app.add_option("--algo", algoPath, "VME algo file the answers are checked against");
    app.add_option("--chunk-size", c.ChunkSize, "Bytes per data request")->capture_default_str();
    app.add_option("--app-start-delay", c.AppStartDelayMs,
                   "ms from RUN_APPLICATION to the "
                   "first request")
        ->capture_default_str();
    app.add_option("--request-timeout", c.RequestTimeoutMs, "ms before a request is repeated")
        ->capture_default_str();
    app.add_option("--request-retries", c.RequestRetries, "Repeats before giving up")
        ->capture_default_str();
    app.add_option("--line-rate", c.LineBaud,
                   "Pace bytes both ways as on a line of this baud "
                   "rate (0: off)")
        ->capture_default_str();
    app.add_option("--adapter-latency", c.AdapterLatencyMs,
                   "A USB-serial adapter between device and host: what the device sends waits "
                   "for its latency timer's tick (MS, FTDI's default 16) or a full 62-byte "
                   "packet; the timer ticks every 1 ms once the host asks for low latency "
                   "(0: no adapter)")
        ->capture_default_str();
    std::string noise;
    app.add_option("--noise", noise,
                   "RATE[:SEED]  bit errors on the line, both ways: each data bit crossing it is "
                   "flipped with probability RATE (for example 2e-5); SEED (default 1) replays "
                   "the same errors")
        ->type_name("RATE[:SEED]");
    bool refusesLowLatency = false;
    app.add_flag("--adapter-refuses-low-latency", refusesLowLatency,
                 "The adapter's driver refuses the host's low-latency request");
    app.add_option("--silent", silent,
                   "CMD:K  ignore the first K frames of CMD (any: of every command, counted "
                   "together)");
    app.add_option("--late", late, "CMD:K:MS  answer the first K frames of CMD MS ms late");
    app.add_option("--duplicate", duplicate, "CMD:K[:GAP_MS]  send those answers twice");
    app.add_option("--corrupt-crc", corrupt, "CMD:K  send those answers with a wrong CRC");
    app.add_option("--split", split,
                   "CMD:K[:BURST[:GAP_MS]]  send those answers in bursts of "
                   "BURST bytes (0 or absent: cut right after the first DLE)");
    app.add_option("--garbage", garbage, "CMD:K[:HEX]  noise bytes before those answers");
    app.add_option("--wrong-read-crc", c.ReadCrcXor, "XOR this mask into READ_CRC answers");
    app.add_option("--fpga-error", fpgaError,
                   "CODE:N  send ERROR_DATA_FPGA with CODE after N "
                   "answers");
    app.add_option("--oversize-request", oversize,
                   "AT[:COUNT]  request AT asks for COUNT "
                   "(default 1000) bytes");
    app.add_option("--unknown-type-request", unknownType,
                   "AT[:TYPE]  request AT names stream "
                   "type TYPE (a character, default x)");
    app.add_option("--short-request", shortRequest,
                   "AT[:LEN]  the first copy of request AT carries only LEN (default 5) of its 8 "
                   "payload bytes");
    app.add_option("--unplug-after", c.UnplugAfterFrames,
                   "Close the line on receiving this many "
                   "frames");
    app.add_option("--dump-flash", options->DumpFlashPath,
                   "Write the programmed flash span to "
                   "this file at the end");
    app.add_flag("--exit-on-stdin-eof", options->ExitOnStdinEof, "Also stop when stdin closes");
    app.add_flag("-v,--verbose", options->Verbose, "Trace every frame on stderr");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        std::ostringstream out;
        // CLI11 reports a request for help through the same exception as a mistake; exit returns 0
        // for the former. Both of its streams go to out, so the caller decides where the text is
        // printed.
        const int code = app.exit(e, out, out);
        *message = out.str();
        return code == 0 ? EParseResult::Exit : EParseResult::Error;
    }

    // Returns the result as well as setting the message, so a check can end with return fail(...).
    auto fail = [&](const std::string& text) {
        *message = "varnel-devsim: " + text + "\n";
        return EParseResult::Error;
    };
    // The switches are worded as negatives while the configuration fields are positive, hence the
    // inversion here and on the next line.
    c.PullFpgaFiles = !noFpga;
    c.AdapterTakesLowLatency = !refusesLowLatency;
    // A latency of 0 means no adapter, so there would be nothing to do the refusing.
    if (refusesLowLatency && c.AdapterLatencyMs == 0) {
        return fail("--adapter-refuses-low-latency needs --adapter-latency");
    }
    if (!noise.empty()) {
        const std::vector<std::string> parts = SplitColons(noise);
        // Starts from the configured seed, so a RATE alone keeps it.
        unsigned long seed = c.NoiseSeed;
        // -1 marks a rate that could not be read; it lies outside 0 to 1, so the range check below
        // refuses it with the same message.
        double rate = -1;
        try {
            std::size_t used = 0;
            rate = std::stod(parts[0], &used);
            if (used != parts[0].size()) {
                rate = -1;
            }
        } catch (const std::exception&) {
            rate = -1;
        }
        // Written as a negated "in range" because stod accepts "nan", for which both comparisons
        // are false. "2e-5:7" passes with seed 7, while "2e-5:" fails on its empty seed.
        if (parts.size() > 2 || !(rate >= 0 && rate <= 1) ||
            (parts.size() == 2 && !ParseNumber(parts[1], 0xFFFFFFFFul, &seed))) {
            return fail("--noise wants RATE[:SEED], RATE from 0 to 1 (for example 2e-5)");
        }
        c.NoiseBitErrorRate = rate;
        c.NoiseSeed = seed;
    }
    if (!version.empty()) {
        unsigned long major = 0;
        unsigned long minor = 0;
        const auto dot = version.find('.');
        // The cut is at the first dot, so "1.10" is minor 10, and "1.2.3" fails because "2.3" is
        // no whole number.
        if (dot == std::string::npos || !ParseNumber(version.substr(0, dot), 255, &major) ||
            !ParseNumber(version.substr(dot + 1), 255, &minor)) {
            return fail("--version wants MAJOR.MINOR, each 0 to 255");
        }
        c.VersionMajor = static_cast<std::uint8_t>(major);
        c.VersionMinor = static_cast<std::uint8_t>(minor);
    }
    if (!dataPath.empty()) {
        // The optional is set before reading, so an empty file still counts as a given file,
        // unlike an option left out.
        c.DataFile.emplace();
        if (!ReadWholeFile(dataPath, &*c.DataFile)) {
            return fail("cannot read " + dataPath);
        }
    }
    if (!algoPath.empty()) {
        c.AlgoFile.emplace();
        if (!ReadWholeFile(algoPath, &*c.AlgoFile)) {
            return fail("cannot read " + algoPath);
        }
    }

    std::string error;
    if (!flashFromPath.empty() && !ReadHexRecords(flashFromPath, &c.InitialFlashRecords, &error)) {
        return fail("--flash-from " + error);
    }
    // Scratch space that each fault value overwrites, shared by the loop below and the frameFault
    // lambda.
    std::uint8_t command = 0;
    unsigned times = 0;
    std::vector<std::string> rest;
    // Collects the verdict on the request and FPGA error options further down, which is tested
    // once after the last of them.
    bool ok = true;
    for (const std::string& value : silent) {
        if (!ParseFaultOption(value, &command, &times, &rest, &error)) {
            return fail("--silent " + error);
        }
        // Counts are kept per command: "erase:1" and "run:2" both hold, while a second value for
        // the same command replaces the first.
        c.SilentFirst[command] = times;
    }
    // Each fault option: CMD:K, then the fields of its own kind.
    using Extras = std::function<bool(const std::vector<std::string>&)>;
    // Each kind of fault has a single CFrameFault, so when its option is repeated the last value
    // sets Command and Times. With no values the loop is skipped and the configured fault stays.
    // On failure error already names the option.
    auto frameFault = [&](const std::vector<std::string>& values, const char* name,
                          CFrameFault* fault, const Extras& extras) {
        for (const std::string& value : values) {
            if (!ParseFaultOption(value, &command, &times, &rest, &error)) {
                error = std::string(name) + " " + error;
                return false;
            }
            fault->Command = command;
            fault->Times = times;
            if (!extras(rest)) {
                error = std::string(name) + " '" + value + "' has a malformed value";
                return false;
            }
        }
        return true;
    };
    auto noExtras = [](const std::vector<std::string>& extra) { return extra.empty(); };
    // The && chain stops at the first malformed option, so error still describes that one when it
    // is reported.
    const bool faultsOk =
        frameFault(late, "--late", &c.LateAnswer,
                   [&](const std::vector<std::string>& extra) {
                       // MS is required. Without it good starts false, and Arg, which can only
                       // clear it, returns a fallback that goes unused.
                       bool good = extra.size() == 1;
                       c.LateAnswer.DelayMs = Arg(extra, 0, 0, &good);
                       return good;
                   }) &&
        frameFault(duplicate, "--duplicate", &c.DuplicateAnswer,
                   [&](const std::vector<std::string>& extra) {
                       bool good = extra.size() <= 1;
                       // Without GAP_MS the gap already in the configuration is kept.
                       c.DuplicateAnswer.GapMs = Arg(extra, 0, c.DuplicateAnswer.GapMs, &good);
                       return good;
                   }) &&
        frameFault(corrupt, "--corrupt-crc", &c.CorruptAnswerCrc, noExtras) &&
        frameFault(split, "--split", &c.SplitAnswer,
                   [&](const std::vector<std::string>& extra) {
                       bool good = extra.size() <= 2;
                       // A missing BURST sets 0, the cut after the first DLE, while a missing gap
                       // keeps the configured one. "any:1:5:20" means bursts of 5 bytes with a gap
                       // of 20 ms.
                       c.SplitAnswer.BurstBytes = Arg(extra, 0, 0, &good);
                       c.SplitAnswer.GapMs = Arg(extra, 1, c.SplitAnswer.GapMs, &good);
                       return good;
                   }) &&
        frameFault(
            garbage, "--garbage", &c.GarbageBeforeAnswer,
            [&](const std::vector<std::string>& extra) {
                // Without HEX the configured noise bytes stay in use.
                return extra.empty() ||
                       (extra.size() == 1 && ParseHexBytes(extra[0], &c.GarbageBeforeAnswer.Bytes));
            });
    if (!faultsOk) {
        return fail(error);
    }
    if (!fpgaError.empty()) {
        const auto parts = SplitColons(fpgaError);
        c.FpgaError.emplace();
        c.FpgaError->Code = static_cast<std::uint8_t>(Arg(parts, 0, 0, &ok));
        c.FpgaError->AfterAnswers = Arg(parts, 1, 0, &ok);
        // Both fields are required: for "3" alone Arg fills in 0 answers without complaint, and
        // the part count is what refuses it. "3:2" sends code 3 after 2 answers.
        ok = ok && parts.size() == 2 && c.FpgaError->Code != 0;
    }
    if (!oversize.empty()) {
        const auto parts = SplitColons(oversize);
        c.OversizeRequest.emplace();
        c.OversizeRequest->AtRequest = Arg(parts, 0, 0, &ok);
        // "4" alone makes request 4 ask for 1000 bytes.
        c.OversizeRequest->Count = static_cast<std::uint16_t>(Arg(parts, 1, 1000, &ok));
    }
    if (!unknownType.empty()) {
        const auto parts = SplitColons(unknownType);
        c.UnknownTypeRequest.emplace();
        c.UnknownTypeRequest->AtRequest = Arg(parts, 0, 0, &ok);
        if (parts.size() > 1) {
            // TYPE is taken as a character and not as a number, so "4:1" names the type '1'.
            ok = ok && parts[1].size() == 1;
            // The 'x' for an empty TYPE is never used in a run, since ok is already false by then.
            c.UnknownTypeRequest->StreamType =
                static_cast<std::uint8_t>(parts[1].empty() ? 'x' : parts[1][0]);
        }
    }
    if (!shortRequest.empty()) {
        const auto parts = SplitColons(shortRequest);
        c.ShortRequest.emplace();
        c.ShortRequest->AtRequest = Arg(parts, 0, 0, &ok);
        c.ShortRequest->Count = static_cast<std::uint16_t>(Arg(parts, 1, 5, &ok));
        // At least one byte and fewer than the full 8 must remain for the request to be a short
        // one; "2" alone gives 5.
        ok = ok && parts.size() <= 2 && c.ShortRequest->Count >= 1 && c.ShortRequest->Count < 8;
    }
    if (!ok) {
        return fail("a fault option has a malformed value (see --help)");
    }
    return EParseResult::Run;
}
