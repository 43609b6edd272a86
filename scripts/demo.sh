#!/usr/bin/env bash
# The demonstration: installs what is missing, builds the default preset and flashes the sample
# firmware bundled with varnel-flash into the device simulator, on a pseudo-terminal of this
# machine. It ends with "MCU verification successfull" and exit status 0. Extra arguments go to
# varnel-flash (e.g. --algo FILE --data FILE, --trace FILE).
#
# With --dialog it starts the simulator and the dialog instead, with the simulator's port as COM1
# in the port list and a sample firmware file ready to load; the trace is kept in a file.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake --preset default

if [[ "${1:-}" == "--dialog" ]]; then
  shift
  cmake --build --preset default --target varnel varnel-devsim
  if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "demo.sh --dialog: no desktop session here (DISPLAY is not set); run it on a desktop" >&2
    exit 1
  fi
  root=$PWD
  source scripts/lib/xvfb_session.sh
  work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-demo.XXXXXX")
  trap 'xs_stop_all' EXIT
  yes "Varnel sample firmware" | head -c 65536 >"$work/firmware.bin" || true
  objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" \
    "$work/sample-firmware.hex"
  # The simulated device answers at the line rate of a real cable; its application asks for no
  # FPGA files (the dialog serves none). Extra arguments go to varnel-devsim.
  xs_start_devsim "$root/build/default/bin" "$work" --line-rate 460800 --no-fpga "$@"
  echo "Simulated device on $XS_PTY: COM1 in the port list."
  echo "Press \"Load MCU File\", choose $work/sample-firmware.hex, then press \"Update\"."
  (cd "$work" && VARNEL_PORTS="$XS_PTY" "$root/build/default/bin/varnel" >"$work/trace.log") || true
  echo "The diagnostic trace of the run: $work/trace.log"
  exit 0
fi

cmake --build --preset default --target varnel-flash
exec build/default/bin/varnel-flash --simulate "$@"
