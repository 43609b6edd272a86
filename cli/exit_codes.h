// varnel-flash's exit codes: base/exit_codes.h, shared with varnel-bundle.
#pragma once

#include "base/exit_codes.h"
