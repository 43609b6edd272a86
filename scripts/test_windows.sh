#!/usr/bin/env bash
# The Windows programs: installs the cross compiler and wine if missing, builds the `mingw` preset
# (varnel-flash.exe, varnel.exe) and the native simulator, and runs them under a fresh wine prefix
# against the simulator: the command line's end-to-end table (also run natively, for comparison)
# and the dialog under Xvfb. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh windows

cmake --preset default
cmake --build --preset default --target varnel-devsim varnel-flash
cmake --preset mingw
cmake --build --preset mingw

bash tests/win32/flash_table.sh build/default/bin build/mingw/bin .
bash tests/win32/dialog_under_wine.sh build/default/bin build/mingw/bin . \
  build/mingw/varnel-windows-dialog.png
