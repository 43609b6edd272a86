#!/usr/bin/env bash
# The Windows update's time against the native one: the 16 KiB sample firmware flashed into the
# line-paced device simulator (460800 bit/s) by the native varnel-flash and by varnel-flash.exe
# under wine, RUNS times each; prints the median of each and their ratio. Wine's start-up (the
# median time of `varnel-flash.exe --help` in the same prefix) is taken off the Windows figure.
#
#   bench/windows_update_time.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR SOURCE_DIR [RUNS]
set -euo pipefail
native_bin=$(readlink -f "$1")
windows_bin=$(readlink -f "$2")
source "$3/scripts/lib/wine_session.sh"
source "$3/scripts/lib/xvfb_session.sh"  # its simulator helpers
runs=${4:-7}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-wine-bench.XXXXXX")
cleanup() {
  xs_stop_all
  ws_stop_prefix
  rm -rf "$work"
}
trap cleanup EXIT

yes "Varnel Windows bench firmware" | head -c 16384 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"

start_devsim() {
  rm -f "$work/devsim.in" "$work/devsim.out"
  xs_start_devsim "$native_bin" "$work" --line-rate 460800 --no-fpga || exit 1
  pty=$XS_PTY
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# Milliseconds of one run of "$@" (which must succeed).
timed() {
  local start
  start=$(now_ms)
  local status=0
  if [[ -n "${XS_DEVSIM_STDIN:-}" ]]; then
    "$@" >/dev/null 2>&1 {XS_DEVSIM_STDIN}>&- || status=$?
  else
    "$@" >/dev/null 2>&1 || status=$?
  fi
  ((status == 0)) || { echo "failed: $*" >&2; exit 1; }
  echo $(($(now_ms) - start))
}

ws_start_prefix "$work"
wine_exe="$windows_bin/varnel-flash.exe"
hex_windows=$(ws_windows_path "$work/firmware.hex")
wine "$wine_exe" --help >/dev/null 2>&1 || true  # the first start loads more

native=() windows=() startup=()
for ((i = 0; i < runs; i++)); do
  start_devsim
  native+=("$(timed "$native_bin/varnel-flash" --port "$pty" --hex "$work/firmware.hex")")
  xs_stop_devsim
  start_devsim
  ws_map_com_port 12 "$pty"
  windows+=("$(timed wine "$wine_exe" --port COM12 --hex "$hex_windows")")
  xs_stop_devsim
  startup+=("$(timed wine "$wine_exe" --help)")
done

native_ms=$(printf '%s\n' "${native[@]}" | median)
windows_ms=$(printf '%s\n' "${windows[@]}" | median)
startup_ms=$(printf '%s\n' "${startup[@]}" | median)
update_ms=$((windows_ms - startup_ms))
echo "16 KiB update, median of $runs: native ${native_ms} ms; under wine ${windows_ms} ms," \
  "of which wine's start-up ${startup_ms} ms -> ${update_ms} ms"
awk -v w="$update_ms" -v n="$native_ms" 'BEGIN {printf "Windows / native: %.2f (goal <= 1.50)\n", w / n}'
