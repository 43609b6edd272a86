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

// Where an option's text begins when its name leaves room.
constexpr std::size_t kTextColumn = 24;
constexpr std::size_t kOptionIndent = 2;

std::vector<std::string> Paragraphs(const std::string& text) {
    std::vector<std::string> paragraphs;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find("\n\n", start);
        paragraphs.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
    }
    return paragraphs;
}

}  // namespace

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
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
        columns = static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    }
#else
    winsize size{};
    if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) {
        columns = size.ws_col;
    }
#endif
    return columns == 0 ? 80 : std::clamp<std::size_t>(columns, 60, 120);
}

CHelpFormatter::CHelpFormatter(std::vector<std::string> usage, std::string footer,
                               std::size_t width)
    : Usage(std::move(usage)), Footer(std::move(footer)), Width(width) {}

std::string CHelpFormatter::OptionEntry(const CLI::Option* option) const {
    std::string name = option->get_name(false, true);
    // The parser adds what its checks accept after a ':' ("SECONDS:SECONDS from 0.1 to 86400");
    // the option's own text says so in words.
    const std::string type = option->get_type_name().substr(0, option->get_type_name().find(':'));
    if (option->get_type_size() != 0 && !type.empty()) {
        name += " " + type;
    }
    std::string head(kOptionIndent, ' ');
    head += name;
    if (head.size() + 2 <= kTextColumn) {
        // The text begins on the name's line.
        const std::string text =
            WrapText(option->get_description(), Width, kTextColumn, kTextColumn);
        return head + text.substr(head.size());
    }
    return head + "\n" + WrapText(option->get_description(), Width, kTextColumn, kTextColumn);
}

std::string CHelpFormatter::make_help(const CLI::App* app, std::string /*name*/,
                                      CLI::AppFormatMode /*mode*/) const {
    // The usage lines as GNU programs write them, which help2man makes the manual's synopsis.
    std::string help = WrapText(app->get_description(), Width) + "\n";
    for (std::size_t i = 0; i < Usage.size(); ++i) {
        help += (i == 0 ? "Usage: " : "  or:  ") + Usage[i] + "\n";
    }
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
    if (!Footer.empty()) {
        help += "\n" + WrapText(Footer, Width);
    }
    return help;
}
