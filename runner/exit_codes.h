// How a unit ends, as a number: the exit code of varnel-flash with one port (base/exit_codes.h,
// shared with varnel-bundle).
#pragma once

#include "base/exit_codes.h"
