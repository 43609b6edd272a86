#!/usr/bin/env bash
# Takes the README's picture of the dialog, docs/varnel-dialog.png: the real program on a private X
# display (Xvfb with a window manager), halfway through flashing 256 KiB into the device simulator.
# The file is chosen through the file dialog and "Update" pressed from the keyboard, as a user
# would.
#
#   bash scripts/screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
output=${1:-docs/varnel-dialog.png}

bash scripts/deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target varnel varnel-devsim
bin=build/default/bin
source scripts/lib/xvfb_session.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-screenshot.XXXXXX")
varnel_pid=
cleanup() {
  [[ -n "$varnel_pid" ]] && kill "$varnel_pid" 2>/dev/null || true
  xs_stop_all
  rm -rf "$work"
}
trap cleanup EXIT

# 256 KiB: 16,384 HEX lines, so the bar counts sixteen thousands of lines.
yes "Varnel sample firmware" | head -c 262144 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"
blocks=$(((16384 + 10) / 11))

xs_start_display 1024x640 "$work"
xs_start_devsim "$bin" "$work" --line-rate 460800 --no-fpga --version 1.4 -v
VARNEL_PORTS="$XS_PTY" "$bin/varnel" >"$work/trace.log" 2>"$work/varnel.err" &
varnel_pid=$!

dialog=$(xs_window "MAVO firmware updater V1.0" 30)
[[ -n "$dialog" ]] || { echo "screenshot.sh: the dialog did not show" >&2; exit 1; }
xs_take_step "$work/trace.log" '^\[LoadHexFile_FW\] file HEX ready$' \
  xs_load_mcu_file "$dialog" "$work/firmware.hex"
xs_take_step "$work/trace.log" '^\[SerialLink\] opened ' xs_press_update "$dialog"
half_programmed() { (($(xs_frames_received "01 03" "$work") >= blocks / 2)); }
xs_wait_until 180 half_programmed || { echo "screenshot.sh: programming did not get halfway" >&2; exit 1; }
sleep 0.7  # two ticks of the progress timer
mkdir -p "$(dirname "$output")"
import -window "$dialog" -frame "$output"
identify "$output"
