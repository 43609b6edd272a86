/*
 * Turns the command line into a filled CFlashOptions, or into an exit code when the run ends here.
 * ParseFlashOptions describes the options to CLI11, states which of them exclude or need each
 * other, and parses; rules that depend on values or on several options at once are then checked by
 * hand. A broken rule is thrown as a CLI11 error, so it leaves through the same catch blocks as
 * the parser's own errors, help and version. Parsed values sit in local variables first and are
 * copied to the options after the checks, which is why the copying code can rely on them.
 */
#include "cli/flash_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "base/version.h"
#include "cli/help_text.h"
#include "cli/json_line.h"
#include "files/record_source.h"
#include "runner/exit_codes.h"
#include "serial/network_address.h"
#include "serial/port_table.h"

namespace {

// The rate's place in kStandardBaudRates. An unknown rate gives the table's size, one past the
// last valid index, and the check after parsing uses that to refuse it.
int BaudIndexOf(std::uint32_t rate) {
    const auto found = std::find(kStandardBaudRates.begin(), kStandardBaudRates.end(), rate);
    return static_cast<int>(found - kStandardBaudRates.begin());
}

// The FPGA time-out, in seconds: from a tenth of a second to a day.
constexpr double kShortestFpgaTimeout = 0.1;
// Also the upper limit of --wait. The messages and type names below spell out 0.1 and 86400 as
// text, so a new limit has to be changed there too.
constexpr double kLongestFpgaTimeout = 86400.0;

// Built from the table, so the help of --baud and its error message follow when a rate is added.
std::string RateList() {
    std::string list;
    for (std::uint32_t rate : kStandardBaudRates) {
        list += (list.empty() ? "" : ", ") + std::to_string(rate);
    }
    return list;
}

std::string NotARate(const std::string& given) {
    return "'" + given + "' is not one of " + RateList();
}

// A time in seconds that is no number at all ("abc"): said as such, not as out of range.
std::string NotANumber(const std::string& given, const char* range) {
    return "Value " + given + " is not a number of seconds (" + range + ")";
}

// The arguments before "--", which ends the options.
std::vector<std::string> OptionArguments(int argc, const char* const* argv) {
    // Starts at 1 to leave out the program's name. "varnel-flash --port X -- --json" gives
    // "--port" and "X", so a later search for "--json" does not find the one after the separator.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        arguments.emplace_back(argv[i]);
    }
    return arguments;
}

// An option that takes a value, followed by another option instead ("--port --hex f"): the value
// is missing. The parser would take the next option and complain of something else.
void CheckValuesGiven(const std::vector<std::string>& arguments,
                      const std::vector<const CLI::Option*>& valued) {
    // Writing i + 1 < size() keeps an empty list from wrapping round and leaves out the last
    // argument, which has no follower; a value missing there is for the parser to report.
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        for (const CLI::Option* option : valued) {
            // Only the separate form is compared: "--port=--hex" is one argument and matches no
            // name. A value that starts with a single dash passes as well.
            if (arguments[i] == option->get_name() && arguments[i + 1].rfind("--", 0) == 0) {
                throw CLI::ArgumentMismatch::TypedAtLeast(option->get_name(), 1,
                                                          option->get_type_name());
            }
        }
    }
}

// --pack-records' N: a whole number of data bytes from 4 (one word) to 255.
unsigned ParsePackRecords(const std::string& text) {
    // Three digits at most keep std::stoul from overflowing, and the digit test keeps it from
    // throwing on letters or taking a sign.
    const bool digits = !text.empty() && text.size() <= 3 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    // Text that is no number becomes 0, which lies below the least size, so one range test refuses
    // both kinds: "16" gives 16, while "1000" and "abc" become 0 and "3" stays 3, and all three
    // are refused.
    const unsigned value = digits ? static_cast<unsigned>(std::stoul(text)) : 0;
    if (value < CRecordPacking::kLeastDataBytes || value > CRecordPacking::kMostDataBytes) {
        throw CLI::ValidationError("--pack-records",
                                   "'" + text + "' is not a number of data bytes from " +
                                       std::to_string(CRecordPacking::kLeastDataBytes) + " to " +
                                       std::to_string(CRecordPacking::kMostDataBytes));
    }
    return value;
}

}  // namespace

// Returns nothing when the run should go on with options, or the exit code when it ends here.
// After an exit code options must not be used: PackRecords may already be set when a later check
// fails.
std::optional<int> ParseFlashOptions(int argc, const char* const* argv, CFlashOptions& options,
                                     std::FILE* out, std::FILE* err) {
    const CPlatformHelp& words = ThisPlatformHelp();
    CLI::App app(words.Description, "varnel-flash");
    // The usage lines are written by hand and not derived from the options, so a new mode needs
    // its line here.
    app.formatter(std::make_shared<CHelpFormatter>(
        std::vector<std::string>{
            "varnel-flash --port PORT... --hex FILE [OPTIONS]",
            "varnel-flash --port PORT... --bundle FILE [--trust KEY...] [OPTIONS]",
            "varnel-flash --port PORT... --hex FILE --watch [--report FILE] [OPTIONS]",
            "varnel-flash --list-ports | --simulate [OPTIONS] | --doctor [--port PORT]",
            "varnel-flash --version | --help"},
        words.ExitStatus, HelpWidth()));
    app.set_help_flag("-h,--help", "Print this help and exit")->group("Diagnostics");
    // CLI11 holds references to these variables and writes to them while parsing, so they must
    // live until parse() has returned. An option that is not given leaves its variable as it is,
    // which makes the values set here the defaults.
    std::vector<std::string> ports;
    std::string hex;
    std::string algo;
    std::string data;
    std::string trace;
    std::uint32_t baud = 460800;
    double fpgaTimeoutSeconds = 30.0;

    app.set_version_flag("--version", std::string("varnel-flash ") + VarnelVersion(),
                         "Print the version and exit")
        ->group("Diagnostics");
    // Each --port takes exactly one value; allow_extra_args(false) keeps the list from swallowing
    // further words, so "--port A B" does not make B a second port.
    auto* portOption =
        app.add_option("--port", ports,
                       "The port of a device to flash (see PORT above); repeat it for several "
                       "devices at once")
            ->type_name("PORT")
            ->group("Ports")
            ->allow_extra_args(false)
            ->check(CLI::Validator(
                [](std::string& text) {
                    // CLI11 takes an empty string from a validator as accepted and any other text
                    // as the error message. The parsed selector is dropped here and made again
                    // once the mode is known.
                    std::string reason;
                    if (!ParsePortSelector(text, reason)) {
                        return reason;
                    }
                    // A serial server's port: its scheme and address are checked here, before
                    // anything is opened.
                    if (IsPortUrl(text) && !ParseNetworkAddress(text, reason)) {
                        return text + ": " + reason;
                    }
                    return std::string();
                },
                ""));
    bool listPorts = false;
    bool simulate = false;
    auto* listOption = app.add_flag("--list-ports", listPorts, words.ListPorts)->group("Ports");
    auto* simulateOption = app.add_flag("--simulate", simulate, words.Simulate)->group("Job");
    bool doctor = false;
    auto* doctorOption = app.add_flag("--doctor", doctor, words.Doctor)->group("Diagnostics");
    int latencyMs = 0;
    auto* latencyOption = app.add_option("--set-latency", latencyMs, words.SetLatency)
                              ->type_name("MS")
                              ->group("Diagnostics")
                              ->check(CLI::Range(1, 255));
    auto* hexOption =
        app.add_option("--hex", hex,
                       "MCU firmware (Intel HEX), checked whole before anything is sent")
            ->type_name("FILE")
            ->group("Firmware files");
    std::string bundle;
    auto* bundleOption =
        app.add_option("--bundle", bundle,
                       "A firmware bundle (NAME.varnel, made by varnel-bundle) instead of --hex, "
                       "--algo and --data: its manifest, signature and every file checked whole "
                       "before any port is used; a refused bundle ends the run with exit 2 and "
                       "the reason")
            ->type_name("NAME.varnel")
            ->group("Firmware files");
    std::vector<std::string> trust;
    // Without allow_extra_args(false), unlike --port, so one --trust can be followed by several
    // keys.
    auto* trustOption = app.add_option("--trust", trust, words.Trust)
                            ->type_name("KEY.pub")
                            ->group("Firmware files");
    auto* algoOption = app.add_option("--algo", algo, "FPGA VME algo file (with --data)")
                           ->type_name("FILE")
                           ->group("Firmware files");
    auto* dataOption = app.add_option("--data", data, "FPGA VME data file (with --algo)")
                           ->type_name("FILE")
                           ->group("Firmware files");
    // IsMember wants a container of its own to look in, so the table is copied into a vector.
    std::vector<std::uint32_t> rates(kStandardBaudRates.begin(), kStandardBaudRates.end());
    auto* baudOption =
        app.add_option("--baud", baud, "Line speed: one of " + RateList() + " (default 460800)")
            ->type_name("N")
            ->group("Job")
            ->check(CLI::Validator(
                [](std::string& text) {
                    // Runs before the member check to give letters a readable message: "abc" is
                    // refused here, "12345" passes as digits and is left to IsMember. Empty text
                    // passes too and is caught after parsing by its missing index.
                    const bool digits =
                        !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
                    return digits || text.empty() ? std::string() : NotARate(text);
                },
                ""))
            ->check(CLI::IsMember(rates));
    auto* traceOption =
        app.add_option("--trace", trace, words.Trace)->type_name("FILE|FOLDER")->group("Output");
    auto* timeoutOption =
        app.add_option("--fpga-timeout", fpgaTimeoutSeconds,
                       "With --algo and --data: give up when the device asks for no FPGA data for "
                       "this long (default 30); a port that hangs up ends the run at once")
            ->type_name("SECONDS")
            ->group("Job")
            ->check(CLI::Validator(
                [](std::string& text) {
                    double seconds = 0;
                    // The conversion is tried here first so that the two mistakes get different
                    // messages: "abc" is not a number of seconds, "0.05" is a number but out of
                    // range.
                    if (!CLI::detail::lexical_cast(text, seconds)) {
                        return NotANumber(text, "0.1 to 86400");
                    }
                    // NaN fails both comparisons, so it is refused with the rest.
                    const bool inRange =
                        seconds >= kShortestFpgaTimeout && seconds <= kLongestFpgaTimeout;
                    return inRange ? std::string()
                                   : "Value " + text + " not in range 0.1 to 86400 (seconds)";
                },
                "SECONDS from 0.1 to 86400"));

    bool verify = false;
    bool skipIfCurrent = false;
    bool json = false;
    auto* verifyOption = app.add_flag("--verify", verify,
                                      "Only compare (the file's span in up to 16 parts, each by "
                                      "the CRC-16 the device reads): "
                                      "exit 0 when the device holds the MCU file, 1 when not; "
                                      "nothing is erased, programmed or "
                                      "started (not with --skip-if-current or the FPGA files)")
                             ->group("Job");
    auto* skipOption = app.add_flag("--skip-if-current", skipIfCurrent,
                                    "Compare first: when the device already holds the MCU file, "
                                    "start it without erasing "
                                    "or programming")
                           ->group("Job");
    auto* jsonOption =
        app.add_flag("--json", json,
                     "Print one JSON object per line (events and the result) on standard output; "
                     "with --version, the version as one such object")
            ->group("Output");

    // Kept as text because the value may be left out: expected(0, 1) accepts the option alone, and
    // an empty string then has to be told from a number. ParsePackRecords does the conversion
    // after parsing.
    std::string packText;
    auto* packOption =
        app.add_option("--pack-records", packText,
                       "Send the MCU image as records of up to N data bytes (4 to 255, default " +
                           std::to_string(CRecordPacking::kDefaultDataBytes) +
                           "), word-aligned, as many a frame as the device's 1000-byte buffer "
                           "takes: for a bootloader that takes long records (see README)")
            ->expected(0, 1)
            ->type_name("[N]")
            ->group("Job");

    double waitSeconds = 0;
    auto* waitOption =
        app.add_option("--wait", waitSeconds,
                       "Wait up to SECONDS for a port that each --port matches (one line says what "
                       "it waits for) instead of failing at once (not with --watch)")
            ->type_name("SECONDS")
            ->group("Ports")
            ->check(CLI::Validator(
                [](std::string& text) {
                    double seconds = 0;
                    if (!CLI::detail::lexical_cast(text, seconds)) {
                        return NotANumber(text, "0 to 86400");
                    }
                    // Zero is allowed here, unlike for --fpga-timeout. NaN fails the first
                    // comparison and is refused.
                    const bool inRange = seconds >= 0 && seconds <= kLongestFpgaTimeout;
                    return inRange ? std::string()
                                   : "Value " + text + " not in range 0 to 86400 (seconds)";
                },
                "SECONDS from 0 to 86400"));
    bool watch = false;
    auto* watchOption = app.add_flag("--watch", watch, words.Watch)->group("Station");
    std::string report;
    auto* reportOption =
        app.add_option("--report", report,
                       "Append one CSV line per unit to FILE as each ends (flushed to the disk; a "
                       "header when the file is new; a file with another header is refused): time, "
                       "port, usb_serial, ok, failure, exit_code, seconds, bytes, hex_file, "
                       "hex_crc, stamps")
            ->type_name("FILE")
            ->group("Output");

    std::vector<std::string> stampTexts;
    auto* stampOption =
        app.add_option("--stamp", stampTexts,
                       "Write one value into every unit (repeatable): ADDRESS (0x9D... or "
                       "0x1D..., inside the flash), FORMAT (u8, u16le, u16be, u32le, u32be, u64le, "
                       "u64be, ascii:N, bytes:N), SOURCE (counter:START[:STEP], list:FILE, "
                       "command:PROGRAM, run without a shell with VARNEL_PORT, VARNEL_USB_SERIAL "
                       "and VARNEL_UNIT set, its first line the value); each value is handed out "
                       "once, ever (not with --verify or --skip-if-current)")
            ->type_name("ADDRESS,FORMAT,SOURCE")
            ->group("Stamps")
            ->allow_extra_args(false)
            ->check(CLI::Validator(
                [](std::string& text) {
                    // Only the error matters at this point; the stamp itself is parsed again when
                    // options is filled.
                    std::string error;
                    return ParseStamp(text, error) ? std::string() : error;
                },
                "ADDRESS,FORMAT,SOURCE"));
    std::string stampState;
    auto* stampStateOption =
        app.add_option("--stamp-state", stampState,
                       "The file that keeps each counter's next value and each list's lines used "
                       "(needed with counter: and list:), locked while a value is taken and "
                       "replaced whole before the unit's first frame")
            ->type_name("FILE")
            ->group("Stamps");

    // The modes and what each takes besides itself; any other option of the command line is
    // refused with it. Without one of them varnel-flash flashes the --port it is given, with any
    // option a mode does not claim for itself.
    const std::vector<CLI::Option*> job = {
        hexOption,  baudOption,  traceOption,      timeoutOption, verifyOption,
        skipOption, jsonOption,  reportOption,     algoOption,    dataOption,
        packOption, stampOption, stampStateOption, bundleOption,  trustOption};
    // Watching is the same job on real ports, so it adds --port; --wait stays refused.
    std::vector<CLI::Option*> station = job;
    station.push_back(portOption);
    // Takes lists what a mode allows, not what it forbids, so a new option is refused by the modes
    // until it is added to their lists. No list names another mode, so two modes always exclude
    // each other.
    const struct {
        CLI::Option* Mode;
        std::vector<CLI::Option*> Takes;
    } modes[] = {
        {listOption, {}},
        {simulateOption, job},
        {doctorOption, {portOption, baudOption}},
        {latencyOption, {portOption}},
        {watchOption, station},
    };
    // The loop below only sees options named here. One that is missing would be accepted silently
    // together with every mode.
    const std::vector<CLI::Option*> all = {
        portOption,       listOption, simulateOption, doctorOption, latencyOption, hexOption,
        algoOption,       dataOption, baudOption,     traceOption,  timeoutOption, verifyOption,
        skipOption,       jsonOption, waitOption,     watchOption,  reportOption,  stampOption,
        stampStateOption, packOption, bundleOption,   trustOption};
    for (const auto& mode : modes) {
        for (CLI::Option* option : all) {
            if (option != mode.Mode &&
                std::find(mode.Takes.begin(), mode.Takes.end(), option) == mode.Takes.end()) {
                // CLI11 records an exclusion on both options, so the order on the command line
                // does not matter. For example, --doctor takes --port and --baud, so "--doctor
                // --json" is refused.
                mode.Mode->excludes(option);
            }
        }
    }
    // Within the job: a comparison alone changes nothing, so it serves no FPGA files either.
    verifyOption->excludes(skipOption, algoOption, dataOption);
    // A bundle brings its own files; the keys only matter to a bundle.
    bundleOption->excludes(hexOption, algoOption, dataOption);
    // Unlike an exclusion, a need goes one way: keys need a bundle, but a bundle can come without
    // keys. The algo and data files need each other, so both directions are written out.
    trustOption->needs(bundleOption);
    algoOption->needs(dataOption);
    dataOption->needs(algoOption);
    // Naming the algo file is enough, because that option in turn needs the data file.
    timeoutOption->needs(algoOption);
    latencyOption->needs(portOption);
    stampStateOption->needs(stampOption);

    const std::vector<std::string> arguments = OptionArguments(argc, argv);
    try {
        // Must come before parse(), which would take the following option as the value.
        // --pack-records is not in the list, since "--pack-records --json" is valid and means the
        // default size.
        CheckValuesGiven(arguments, {portOption, hexOption, algoOption, dataOption, baudOption,
                                     traceOption, timeoutOption, waitOption, reportOption,
                                     stampOption, stampStateOption, bundleOption, trustOption});
        app.parse(argc, argv);
        // --watch and --set-latency do not count as a choice here, because both work on a --port
        // that has to be given with them.
        if (portOption->count() == 0 && listOption->count() == 0 && simulateOption->count() == 0 &&
            doctorOption->count() == 0) {
            throw CLI::RequiredError("one of --port, --list-ports, --simulate or --doctor");
        }
        // The size is tested first, so front() is only read when there is one port. The word for
        // all ports is refused too, as it can stand for several.
        if (latencyOption->count() != 0 &&
            (ports.size() != 1 || ports.front() == CFlashOptions::kAllPorts)) {
            throw CLI::ValidationError("--set-latency", "takes exactly one --port");
        }
        // After the exclusions the parser checks, so that "--simulate --port X" is told that
        // they exclude each other. --doctor and --set-latency take a port without a file.
        const bool portChecked = doctorOption->count() != 0 || latencyOption->count() != 0;
        // --watch comes through here as well and needs a file like a plain run. The FPGA files
        // alone are not enough: "--port X --algo A --data D" is refused for want of --hex.
        if (portOption->count() != 0 && !portChecked && hexOption->count() == 0 &&
            bundleOption->count() == 0) {
            throw CLI::RequiresError("--port", "--hex (or --bundle)");
        }
        // A serial server's port is reached by its URL alone: nothing on this machine tells when
        // it comes or goes, and its adapter's timer is the server's to set.
        const auto url = std::find_if(ports.begin(), ports.end(), IsPortUrl);
        if (url != ports.end() && watchOption->count() != 0) {
            throw CLI::ValidationError("--watch", "watches this machine's ports; " + *url +
                                                      " is a serial server's port: flash it "
                                                      "without --watch");
        }
        if (url != ports.end() && latencyOption->count() != 0) {
            throw CLI::ValidationError("--set-latency", "sets a local adapter's timer; " + *url +
                                                            " is a serial server's port");
        }
        if (packOption->count() != 0) {
            // Alone it asks for the default size; "--pack-records=" names no size at all.
            const bool namedEmpty =
                std::find(arguments.begin(), arguments.end(), "--pack-records=") != arguments.end();
            // The three cases: "--pack-records" alone leaves the text empty and gets the default
            // size, "--pack-records 16" gives 16, and "--pack-records=" passes the empty text on,
            // which is refused.
            options.PackRecords = ParsePackRecords(
                packText.empty() && !namedEmpty ? std::to_string(CRecordPacking::kDefaultDataBytes)
                                                : packText);
        }
        // A comparison checks the device against the file; a stamped unit holds more than the
        // file, so it would never match, and a comparison that skipped the stamps' bytes would
        // say nothing of them.
        if (stampOption->count() != 0 && (verifyOption->count() != 0 || skipOption->count() != 0)) {
            throw CLI::ValidationError(
                "--stamp", std::string("cannot go with ") +
                               (verifyOption->count() != 0 ? "--verify" : "--skip-if-current") +
                               ": every stamped unit holds its own values besides the file, so "
                               "the device is never compared with it; flash without the "
                               "comparison");
        }
        // An empty value passes the member check without naming a rate.
        if (static_cast<std::size_t>(BaudIndexOf(baud)) >= kStandardBaudRates.size()) {
            // The message quotes the raw text from the command line, because the converted number
            // no longer shows what was typed.
            const std::string given =
                baudOption->results().empty() ? std::string() : baudOption->results().front();
            throw CLI::ValidationError("--baud", NotARate(given));
        }
    } catch (const CLI::CallForVersion& e) {
        // The exception can end parsing before the json variable is set, so the arguments
        // themselves are searched. This finds --json on either side of --version.
        if (std::find(arguments.begin(), arguments.end(), "--json") != arguments.end()) {
            std::fprintf(out, "%s\n",
                         CJsonLine("version").AddString("version", VarnelVersion()).Text().c_str());
        } else {
            std::fprintf(out, "%s\n", e.what());
        }
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        // CLI11 writes to C++ streams while the caller gave C files, so the text is collected in
        // strings and then copied. Help goes to the first stream, error messages to the second.
        std::ostringstream outText;
        std::ostringstream errText;
        const int code = app.exit(e, outText, errText);
        std::fputs(outText.str().c_str(), out);
        std::fputs(errText.str().c_str(), err);
        // CLI11 has a separate number for each kind of error; they all become the one usage code.
        // Help arrives here as an exception too, with code 0, and counts as success.
        return code == 0 ? kExitSuccess : kExitUsage;
    }

    // The exclusions leave at most one of these set, so the order of the tests does not decide
    // between modes.
    if (listOption->count() != 0) {
        options.Mode = EFlashMode::ListPorts;
    } else if (simulateOption->count() != 0) {
        options.Mode = EFlashMode::Simulate;
    } else if (doctorOption->count() != 0) {
        options.Mode = EFlashMode::Doctor;
        // An empty PortPaths is how this mode says that no port was singled out.
        for (const std::string& port : ports) {
            if (port != CFlashOptions::kAllPorts) {
                options.PortPaths.push_back(port);  // 'all' or nothing: every port
            }
        }
    } else if (latencyOption->count() != 0) {
        options.Mode = EFlashMode::SetLatency;
        options.PortPaths = ports;
        options.PortPath = ports.front();
        options.LatencyMs = latencyMs;
    } else {
        // What remains is a run with at least one --port, checked above, so front() has an
        // element. --watch is no mode of its own here: it is this mode with options.Watch set.
        options.Mode = EFlashMode::FlashPort;
        options.PortPaths = ports;
        options.PortPath = ports.front();
        for (const std::string& text : ports) {
            std::string reason;
            // ParsePortSelector gives an empty result on bad text, so taking its value relies on
            // the option's validator having accepted the same text.
            options.Selectors.push_back(*ParsePortSelector(text, reason));  // checked above
        }
    }
    // --verify and --skip-if-current exclude each other, so testing verify first hides nothing.
    options.Check = verify          ? EFirmwareCheck::VerifyOnly
                    : skipIfCurrent ? EFirmwareCheck::SkipIfCurrent
                                    : EFirmwareCheck::None;
    options.Json = json;
    // From here on count() tells an option that was given from one left out; a field whose option
    // is absent keeps the value options came with.
    if (hexOption->count() != 0) {
        options.HexPath = hex;
    }
    if (algoOption->count() != 0) {
        options.AlgoPath = algo;
        // Copied without a test of its own, because the algo file cannot be given without the data
        // file.
        options.DataPath = data;
    }
    if (bundleOption->count() != 0) {
        options.BundlePath = bundle;
        options.TrustKeys = trust;
    }
    if (traceOption->count() != 0) {
        options.TracePath = trace;
    }
    if (waitOption->count() != 0) {
        // Rounded to the nearest millisecond, so 1.5 gives 1500 and 0.0004 gives 0. The
        // validator's range has already kept out NaN and values too large for std::llround.
        options.Wait = std::chrono::milliseconds(std::llround(waitSeconds * 1000.0));
    }
    options.Watch = watch;
    if (reportOption->count() != 0) {
        options.ReportPath = report;
    }
    for (const std::string& text : stampTexts) {
        std::string error;
        // As with the selectors, the value can be taken only because the validator parsed this
        // text successfully.
        options.Stamps.push_back(*ParseStamp(text, error));  // checked above
    }
    if (stampStateOption->count() != 0) {
        options.StampStatePath = stampState;
    }
    // Set in every mode, with 460800 when --baud is absent, as is the FPGA time-out, whose 30.0
    // seconds become 30000 ms.
    options.BaudRate = baud;
    options.BaudIndex = BaudIndexOf(baud);
    options.FpgaTimeout = std::chrono::milliseconds(std::llround(fpgaTimeoutSeconds * 1000.0));
    return std::nullopt;
}
