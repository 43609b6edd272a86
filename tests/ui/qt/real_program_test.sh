#!/usr/bin/env bash
# The real program under Xvfb, driven with the keyboard as a user would: the window shows with its
# caption (a screenshot is taken), "Load MCU File" picks a firmware file in the file dialog,
# "Update" flashes the device simulator on a pseudo-terminal, Escape and Yes end the program.
# Then: exit status 0, the trace (standard output) begins with the banner and holds the run, and
# the simulator's flash equals the file.
#
#   real_program_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source "$2/scripts/lib/xvfb_session.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-xvfb-test.XXXXXX")
varnel_pid=
cleanup() {
  if [[ -n "$varnel_pid" ]] && kill -0 "$varnel_pid" 2>/dev/null; then
    kill "$varnel_pid" 2>/dev/null || true
  fi
  xs_stop_all
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  xs_describe_screen >&2
  if [[ -n "$varnel_pid" ]] && ! kill -0 "$varnel_pid" 2>/dev/null; then
    local status=0
    wait "$varnel_pid" || status=$?
    echo "the program has ended, exit status $status" >&2
  fi
  # The dialog's trace tells which sentences and frames came, the simulator's what it received.
  for log in varnel.err trace.log devsim.err; do
    [[ -s "$work/$log" ]] && { echo "--- $log (last lines)" >&2; tail -n 20 "$work/$log" >&2; }
  done
  exit 1
}

# 20 KiB of firmware at the program flash's address.
yes "Varnel dialog test firmware" | head -c 20480 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"

xs_start_display 1024x640 "$work" || fail "no X display"
xs_start_devsim "$bin" "$work" --line-rate 460800 --no-fpga --version 3.1 \
  --dump-flash "$work/flash.bin" -v || fail "no simulator"

VARNEL_PORTS="$XS_PTY" "$bin/varnel" >"$work/trace.log" 2>"$work/varnel.err" &
varnel_pid=$!

caption="MAVO firmware updater V1.0"
dialog=$(xs_window "$caption" 30) && [[ -n "$dialog" ]] || fail "no window titled '$caption'"
import -window root "$work/screen.png"
colours=$(identify -format '%k' "$work/screen.png")
((colours > 16)) || fail "the screenshot shows next to nothing ($colours colours)"

# Each key press is checked by the line it leads to in the trace, and taken again once if a busy
# machine lost it.
xs_take_step "$work/trace.log" '^\[LoadHexFile_FW\] file HEX ready$' \
  xs_load_mcu_file "$dialog" "$work/firmware.hex" || fail "the firmware file was not loaded"
xs_take_step "$work/trace.log" '^\[SerialLink\] opened ' xs_press_update "$dialog" ||
  fail "\"Update\" did not open the port"
# RUN_APPLICATION (01 05 ...) reaches the device once the flash is verified.
application_started() { (($(xs_frames_received "01 05" "$work") >= 1)); }
xs_wait_until 60 application_started || fail "the update did not reach RUN_APPLICATION"

xs_focus "$dialog"
xdotool key Escape
confirmation_shown() { [[ "$(xs_active_title)" != "$caption" ]]; }
xs_wait_until 10 confirmation_shown || fail "no exit confirmation"
xdotool key y
for _ in $(seq 100); do
  kill -0 "$varnel_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$varnel_pid" 2>/dev/null && fail "the program did not end after Yes"
status=0
wait "$varnel_pid" || status=$?
varnel_pid=
((status == 0)) || fail "exit status $status"

banner="---------- Standard output to log file.------------"
[[ "$(head -n1 "$work/trace.log")" == "$banner" ]] || fail "the trace does not begin with the banner"
grep -q '^\[OnReceiveResponse\] <--- READ_CRC$' "$work/trace.log" || fail "no verified flash in the trace"

xs_stop_devsim
cmp -s "$work/firmware.bin" "$work/flash.bin" || fail "the device's flash differs from the file"

# The trace's reader is gone before the program writes (standard output a pipe nobody reads):
# the program still runs and ends with Enter and exit status 0.
(
  set +o pipefail
  VARNEL_PORTS="$XS_PTY" "$bin/varnel" 2>>"$work/varnel.err" | true
  echo "${PIPESTATUS[0]}" >"$work/pipe-status"
) &
piped=$!
dialog=$(xs_window "$caption" 30) && [[ -n "$dialog" ]] || fail "no window with a closed pipe"
xs_focus "$dialog"
xdotool key Return
wait "$piped" || true
[[ "$(cat "$work/pipe-status")" == 0 ]] ||
  fail "with nobody reading the trace the exit status is $(cat "$work/pipe-status")"

echo "PASS: window, file dialog, update, exit; $(wc -l <"$work/trace.log") trace lines"
