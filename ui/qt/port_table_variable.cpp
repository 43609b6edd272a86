/*
 * Splits a ':'-separated list of device paths, dropping empty pieces.
 */
#include "ui/qt/port_table_variable.h"

std::optional<std::vector<std::string>> ParsePortTableVariable(const char* value) {
    if (value == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> paths;
    std::string piece;
    for (const char* c = value;; ++c) {
        // The terminator closes a piece as ':' does, so the last path needs none after it.
        // "/dev/pts/7::/dev/ttyUSB0" gives two paths, the second at index 1.
        if (*c == ':' || *c == '\0') {
            if (!piece.empty()) {
                paths.push_back(piece);
            }
            piece.clear();
            if (*c == '\0') {
                break;
            }
        } else {
            piece += *c;
        }
    }
    if (paths.empty()) {
        return std::nullopt;
    }
    return paths;
}
