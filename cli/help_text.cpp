/*
 * Holds the help texts of both systems and lays out the whole help page from them and from the
 * options the CLI11 parser knows. CLI11 calls make_help, which writes the description, the usage
 * forms, the options group by group through OptionEntry, and the footer. Running text goes through
 * WrapText, which splits it with Paragraphs and fills lines up to the given width. HelpWidth finds
 * a width that suits the terminal; the formatter uses the one passed to its constructor as it is.
 */
#include "cli/help_text.h"

#include <algorithm>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// The texts fill the fields of CPlatformHelp by position, so their order must follow the struct.
// Neighbouring literals join into one string and only a comma ends a field: a lost comma would
// merge two texts, shift the later ones up by one and leave the last pointer null, and it would
// still compile. The "\n\n" inside a text is where Paragraphs splits it.
const CPlatformHelp kLinuxHelp = {
    "Updates the device's firmware over a serial port: erases, programs and verifies the MCU from "
    "an Intel HEX file, starts the application and, with --algo and --data, serves it the two "
    "FPGA files.\n\n"
    "PORT is a device path (/dev/ttyUSB0), 'all' (every port but the system console), a glob over "
    "device paths ('/dev/serial/by-id/*FTDI*'), serial:GLOB (the USB adapter's serial number) or "
    "usb:VID:PID (hex), or a port on a serial server: rfc2217://HOST:PORT (RFC 2217: the rate "
    "and 8N1 set through the server) or socket://HOST:PORT (raw TCP: the line as the server has "
    "it), HOST an address, [IPv6] or a name (not with --watch). --port may be given several "
    "times: the devices are updated in parallel, each line of output names its port, and a "
    "summary table ends the run. A port chosen by its USB identity is checked again right before "
    "it is opened.\n\n"
    "Ctrl-C or SIGTERM stops the run: nothing more is sent, the ports are closed, the traces "
    "written and every result told (a second Ctrl-C ends it at once; with --watch see there). The "
    "port is asked for low "
    "latency when it is opened, and a hint on standard error tells when a USB-serial adapter holds "
    "the device's answers back and how to fix it.",

    "Exit status: 0 success (every port; with --watch every unit, or none came), 1 a device "
    "failed, 2 usage or input file error (nothing sent), 3 a port cannot be opened (with --wait: "
    "a --port that matched none in time, the others flashed), 130 or 143 interrupted by Ctrl-C or "
    "SIGTERM (with --watch: the second one, which cuts the running units). --doctor: 0 when "
    "nothing stands in the way, 1 when it "
    "found something.",

    "List the serial ports of this machine with their USB identity and stable /dev/serial/by-id "
    "name (the system console marked)",

    "Flash a simulated device on a pseudo-terminal (the built-in sample firmware without --hex)",

    "Check this machine for what stands in the way of an update through the --port given (or "
    "every port): access to the port, another program holding it, ModemManager, brltty, the "
    "adapter's driver and latency timer; each finding with its fix. A serial server's URL is "
    "connected to: whether it answers and takes the --baud rate, and its round trip",

    "Windows, as administrator: set the FTDI driver's latency timer of the one --port to MS (1 to "
    "255; 1 answers soonest); it takes effect when the port is next opened",

    "Write the diagnostic trace to FILE; a FOLDER (one that exists, or a path ending in '/', made "
    "if missing) gets one file per port (PORT.log), and so does the path with several ports; with "
    "--watch always a folder, one file per unit named by its USB serial number (or port) and the "
    "time",

    "Station: stay running and flash every unit that --port matches as it is plugged in (or "
    "present at the start, or plugged again), several at once; a device reached by several names "
    "is one unit. The files are read once, at the start (a refused one ends the run, exit 2), and "
    "every unit gets what was read. Ctrl-C or SIGTERM: no new units, the running ones finish; a "
    "second one interrupts them (exit 130 or 143); then the summary of the session; one line per "
    "unit as "
    "it ends",

    "With --bundle: flash it only when one of these public keys signed it (repeat for several); "
    "every *.pub in /etc/varnel/trusted.d is trusted too, and with any trusted key an unsigned "
    "bundle, or one signed by another key, is refused",
};

// Same order of fields as kLinuxHelp; a text added to one table needs its counterpart in the
// other. Backslashes are doubled for the compiler: "\\\\.\\COM12" is shown as \\.\COM12.
const CPlatformHelp kWindowsHelp = {
    "Updates the device's firmware over a serial (COM) port: erases, programs and verifies the MCU "
    "from an Intel HEX file, starts the application and, with --algo and --data, serves it the two "
    "FPGA files.\n\n"
    "PORT is a COM port as Device Manager names it under Ports (COM & LPT): COM3, COM12 (or "
    "\\\\.\\COM12); 'all' (every COM port Windows lists), a glob over COM names ('COM1?'), "
    "serial:GLOB (the USB adapter's serial number), usb:VID:PID (hex), or a port on a serial "
    "server: rfc2217://HOST:PORT (RFC 2217) or socket://HOST:PORT (raw TCP), not with --watch. "
    "--port may be given several times: the devices are updated in parallel, each line of output "
    "names its port, and "
    "a summary table ends the run. A port chosen by its USB identity is checked again right "
    "before it is opened.\n\n"
    "Ctrl-C or Ctrl-Break stops the run: nothing more is sent, the ports are closed, the traces "
    "written and every result told (a second Ctrl-C ends it at once; with --watch see there). A "
    "hint on standard error "
    "tells when a USB-serial adapter holds the device's answers back (an FTDI adapter's latency "
    "timer) and how to fix it.",

    "Exit status: 0 success (every port; with --watch every unit, or none came), 1 a device "
    "failed, 2 usage or input file error (nothing sent), 3 a port cannot be opened (with --wait: "
    "a --port that matched none in time, the others flashed), 130 interrupted by Ctrl-C or "
    "Ctrl-Break (with --watch: the second one, which cuts the running units). --doctor: 0 when "
    "nothing stands in the way, 1 when it "
    "found something.",

    "List the COM ports Windows has, with the names Device Manager gives them, their USB identity "
    "and an FTDI adapter's latency timer",

    "Flash a simulated device: only in the Linux build, which has the device simulator",

    "Check this machine for what stands in the way of an update through the --port given (or "
    "every port): the port missing from Windows' list, another program holding it, the FTDI "
    "driver's latency timer; each finding with its fix. A serial server's URL is connected to: "
    "whether it answers and takes the --baud rate, and its round trip",

    "As administrator: set the FTDI driver's latency timer of the one --port to MS (1 to 255; 1 "
    "answers soonest); it takes effect when the port is next opened",

    "Write the diagnostic trace to FILE; a FOLDER (one that exists, or a path ending in '\\', "
    "made if missing) gets one file per port (COM12.log; COM5-trace.log for COM1 to COM9, which "
    "Windows keeps as device names), and so does the path with several ports; with --watch always "
    "a folder, one file per unit named by its USB serial number (or port) and the time",

    "Station: stay running and flash every unit that --port matches as it is plugged in (or "
    "present at the start, or plugged again), several at once; a device reached by several names "
    "is one unit. The files are read once, at the start (a refused one ends the run, exit 2), and "
    "every unit gets what was read. Ctrl-C or Ctrl-Break: no new units, the running ones finish; a "
    "second one interrupts them (exit 130); then the summary of the session; one line per unit as "
    "it ends",

    "With --bundle: flash it only when one of these public keys signed it (repeat for several); "
    "every *.pub in %ProgramData%\\Varnel\\trusted is trusted too, and with any trusted key an "
    "unsigned bundle, or one signed by another key, is refused",
};

// Where an option's text begins when its name leaves room.
constexpr std::size_t kTextColumn = 24;
constexpr std::size_t kOptionIndent = 2;

// Gives at least one paragraph: an empty text yields one empty string, and so does whatever
// follows a "\n\n" at the very end. OptionEntry relies on this, since WrapText then returns an
// indented line even for an option without a description.
std::vector<std::string> Paragraphs(const std::string& text) {
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\n\n", start);
        // The second argument is a length, and npos as a length takes the rest. For "ab\n\ncd" the
        // break is found at 2, giving "ab"; the search goes on from 4 and gives "cd".
        paragraphs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return paragraphs;
}

}  // namespace

// Takes the system as an argument, so either table can be had in any build. The reference is to a
// constant that lasts as long as the program.
const CPlatformHelp& PlatformHelp(EHelpPlatform platform) {
    return platform == EHelpPlatform::Windows ? kWindowsHelp : kLinuxHelp;
}

const CPlatformHelp& ThisPlatformHelp() {
#ifdef _WIN32
    return PlatformHelp(EHelpPlatform::Windows);
#else
    return PlatformHelp(EHelpPlatform::Linux);
#endif
}

// Fills each line with as many words as fit; single line breaks in the text count as spaces. With
// width 10 and indent 2, "aaa bbb ccc ddd" takes "aaa bbb" (7 columns), a third word would make
// 11, so the next line starts with two spaces and becomes "  ccc ddd" (9). The result ends with a
// line break.
std::string WrapText(const std::string& text, std::size_t width, std::size_t indent,
                     std::size_t firstIndent) {
    std::string wrapped;
    for (const std::string& paragraph : Paragraphs(text)) {
        if (!wrapped.empty()) {
            wrapped += "\n";
        }
        std::istringstream words(paragraph);
        std::string word;
        std::string line(firstIndent, ' ');
        bool lineEmpty = true;
        while (words >> word) {
            // The 1 is the space before the word. A line without words is not ended here, so a
            // word longer than the width goes onto it and no blank line comes out before it.
            if (!lineEmpty && line.size() + 1 + word.size() > width) {
                wrapped += line + "\n";
                line.assign(indent, ' ');
                lineEmpty = true;
            }
            line += (lineEmpty ? "" : " ") + word;
            lineEmpty = false;
        }
        wrapped += line + "\n";
    }
    return wrapped;
}

std::size_t HelpWidth() {
    std::size_t columns = 0;
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Fails when standard output is not a console, which leaves columns at 0. Both window edges
    // are inclusive, hence the 1: from 0 to 79 are 80 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        columns = size.ws_col;
    }
#endif
    // Zero means no width was found and has to be tested before the clamp, which would turn it
    // into 60. A terminal of 40 columns gives 60, one of 200 gives 120.
    return columns == 0 ? 80 : std::clamp<std::size_t>(columns, 60, 120);
}

CHelpFormatter::CHelpFormatter(std::vector<std::string> usage, std::string footer,
                               std::size_t width)
    : Usage(std::move(usage)), Footer(std::move(footer)), Width(width) {}

// Asks the parser for all names of the option, short and long, and puts the value's type after
// them. The description goes beside or below, depending on how long that head is.
std::string CHelpFormatter::OptionEntry(const CLI::Option* option) const {
    std::string name = option->get_name(false, true);
    // The parser adds what its checks accept after a ':' ("SECONDS:SECONDS from 0.1 to 86400");
    // the option's own text says so in words.
    const std::string type = option->get_type_name().substr(0, option->get_type_name().find(':'));
    // A type size of 0 marks an option that takes no value, so its name stands alone.
    if (option->get_type_size() != 0 && !type.empty()) {
        name += " " + type;
    }
    std::string head(kOptionIndent, ' ');
    head += name;
    // Keeps at least two spaces between name and text. "--port PORT" makes a head of 13 and fits;
    // a name with type of 21 characters makes 23, and its text starts on the next line.
    if (head.size() + 2 <= kTextColumn) {
        // The text begins on the name's line.
        const std::string text =
            WrapText(option->get_description(), Width, kTextColumn, kTextColumn);
        // The wrapped text begins with 24 spaces and head has at most 22 characters here, so the
        // cut removes only spaces and the text still starts at column 24.
        return head + text.substr(head.size());
    }
    return head + "\n" + WrapText(option->get_description(), Width, kTextColumn, kTextColumn);
}

std::string CHelpFormatter::make_help(const CLI::App* app, std::string /*name*/,
                                      CLI::AppFormatMode /*mode*/) const {
    // The usage lines as GNU programs write them, which help2man makes the manual's synopsis.
    std::string help = WrapText(app->get_description(), Width) + "\n";
    // Both prefixes are 7 characters wide, so the forms line up below each other.
    for (std::size_t i = 0; i < Usage.size(); ++i) {
        help += (i == 0 ? "Usage: " : "  or:  ") + Usage[i] + "\n";
    }
    // The order comes from kHelpGroups, not from the parser. The group names must match exactly:
    // an option whose group is not in that list does not appear in the help.
    for (const std::string& group : kHelpGroups) {
        const std::vector<const CLI::Option*> options = app->get_options(
            [&group](const CLI::Option* option) { return option->get_group() == group; });
        if (options.empty()) {
            continue;
        }
        help += "\n" + group + ":\n";
        for (const CLI::Option* option : options) {
            help += OptionEntry(option);
        }
    }
    // An empty footer would still come out of WrapText as a blank line.
    if (!Footer.empty()) {
        help += "\n" + WrapText(Footer, Width);
    }
    return help;
}
