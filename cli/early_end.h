// A run that ends before any port is used (an input file refused, a trace that cannot be made, a
// port list that cannot be used): the reason on standard error and, with --json, an error event
// and the result on standard output, so a program reading the events always gets its last line.
#pragma once

#include <string>

#include "cli/console_streams.h"

// Tells the end and returns code.
int EndBeforeStart(CConsoleStreams& streams, bool json, int code, const std::string& text);
