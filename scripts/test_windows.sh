#!/usr/bin/env bash
# The Windows programs and packages: installs what is missing (cross compilers, wine, the
# packaging tools), builds both architectures once (the `mingw` and `mingw-i686` presets, through
# scripts/package_windows.sh, which also makes the zips, the installers and the winget manifest
# in build/packages/) and the native simulator, then checks:
#   - the packages as files (tests/win32/package_contents.sh): contents, processor, DLLs, the
#     winget manifest, the same zips when packaged again;
#   - under a fresh wine prefix against the simulator, for each architecture this machine can run:
#     the command line's end-to-end table and the dialog under Xvfb;
#   - the installers' install, upgrade, update and removal cycle under a fresh wine prefix, both
#     architectures (tests/win32/install_cycle.sh);
#   - signing with a throwaway certificate (tests/win32/signing.sh).
# Exits non-zero on any failure; prints how long each part took.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/i386_support.sh

# timed LABEL COMMAND...: runs it and says how long it took.
timed() {
  local label=$1 started=$SECONDS
  shift
  "$@"
  echo "== $label: $((SECONDS - started)) s"
}

bash scripts/deps.sh windows

cmake --preset default >/dev/null
timed "native simulator and varnel-flash" \
  cmake --build --preset default --target varnel-devsim varnel-flash
timed "both architectures built and packaged" bash scripts/package_windows.sh
# The probes the checks read the programs with (the programs themselves are built already).
timed "the probes" bash -c 'cmake --build --preset mingw && cmake --build --preset mingw-i686'

timed "the packages as files" bash tests/win32/package_contents.sh . build/packages

for preset in mingw mingw-i686; do
  if [[ $preset == mingw-i686 ]] && { [[ ! -x /usr/lib/wine/wine ]] || ! kernel_runs_i386; }; then
    echo "== mingw-i686: this machine runs no 32-bit programs (no wine32): the 32-bit programs are" \
      "checked as files and installed, not run"
    continue
  fi
  timed "$preset: the command line's table under wine" \
    bash tests/win32/flash_table.sh build/default/bin "build/$preset/bin" .
  timed "$preset: the dialog under wine" \
    bash tests/win32/dialog_under_wine.sh build/default/bin "build/$preset/bin" . \
    "build/$preset/varnel-windows-dialog.png"
done

timed "the installers' cycle under wine" \
  bash tests/win32/install_cycle.sh build/packages build/default/bin build/mingw/bin .
timed "signing" bash tests/win32/signing.sh . build/packages
