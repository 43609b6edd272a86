/*
 * Turns a signal number into text; an unlisted one keeps its number, "signal 1".
 */
#include "base/stop_request.h"

#include <csignal>

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}
