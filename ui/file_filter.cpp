/*
 * Cuts a '|'-separated filter into description and patterns pairs, and titles the dialog after the
 * first pair.
 */
#include "ui/file_filter.h"

std::vector<CFileFilterEntry> ParseFileFilter(const std::string& filter) {
    std::vector<std::string> pieces;
    std::string::size_type start = 0;
    // A closing '|' puts start at the filter's size, so no empty last piece is added. An empty
    // piece in the middle is kept, which holds the pairs in step.
    while (start < filter.size()) {
        const std::string::size_type bar = filter.find('|', start);
        const std::string::size_type end = bar == std::string::npos ? filter.size() : bar;
        pieces.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::vector<CFileFilterEntry> entries;
    for (std::size_t i = 0; i + 1 < pieces.size(); i += 2) {
        entries.push_back({pieces[i], pieces[i + 1]});
    }
    return entries;
}

std::string FileDialogTitle(const std::string& filter) {
    const std::vector<CFileFilterEntry> entries = ParseFileFilter(filter);
    std::string description = entries.empty() ? std::string("file") : entries.front().Description;
    const std::string::size_type bracket = description.find('(');
    // A description that opens with '(' stays whole, since cutting it would leave nothing.
    if (bracket != std::string::npos && bracket > 0) {
        description.erase(bracket);
        while (!description.empty() && description.back() == ' ') {
            description.pop_back();
        }
    }
    return "Open " + description;
}
