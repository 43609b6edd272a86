#!/usr/bin/env bash
# The demonstration: installs what is missing, builds the default preset and flashes the sample
# firmware bundled with varnel-flash into the device simulator, on a pseudo-terminal of this
# machine. It ends with "MCU verification successfull" and exit status 0. Extra arguments go to
# varnel-flash (e.g. --algo FILE --data FILE, --trace FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default
cmake --build --preset default --target varnel-flash
exec build/default/bin/varnel-flash --simulate "$@"
