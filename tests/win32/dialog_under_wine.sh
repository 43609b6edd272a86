#!/usr/bin/env bash
# varnel.exe under wine and Xvfb, driven with the mouse and keyboard as a user would, against the
# native device simulator on a pseudo-terminal (COM1 of a fresh wine prefix): the window opens
# with its caption and the controls' initial states, the port list finds the ports added after
# the start in number order when it opens, the system menu's last item (and F1) opens the About
# box, "Load MCU File" refuses a firmware file cut short (the reason follows "MCU file loading
# failed" in the log box) and then picks the whole file in the file dialog, "Update" through COM2,
# which leads nowhere, shows "Unable to open COM port" with the reason in a user's words while the
# trace (a line at a time) already holds the port's line, and changes nothing; "Update" through
# COM12 flashes it (the log box ends with the workflow's sentences, a screenshot is
# saved), Escape asks "Confirm exit?" (No keeps the window, Yes ends it). Then: exit status 0, the
# trace (standard output) starts with the banner and holds the run, the device's flash equals the
# file. A second start ends at once on Enter. A third, halfway through programming a slow device:
# Enter (the OK command) asks whether to leave a device without complete firmware (No keeps the
# update going), Escape asks the same, and Yes ends the program. The controls are read with
# varnel-dialog-probe.exe, a Win32 program in the same session.
#
#   dialog_under_wine.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR SOURCE_DIR [SCREENSHOT.png]
set -euo pipefail
native_bin=$(readlink -f "$1")
windows_bin=$(readlink -f "$2")
source "$3/scripts/lib/wine_session.sh"
source "$3/scripts/lib/xvfb_session.sh"
screenshot=${4:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-wine-dialog.XXXXXX")
varnel_pid=
cleanup() {
  if [[ -n "$varnel_pid" ]] && kill -0 "$varnel_pid" 2>/dev/null; then
    kill "$varnel_pid" 2>/dev/null || true
  fi
  xs_stop_devsim
  ws_stop_prefix
  xs_stop_all
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  if [[ -n "$screenshot" && -n "${DISPLAY:-}" ]]; then
    import -window root "${screenshot%.png}-failure.png" 2>/dev/null &&
      echo "the screen: ${screenshot%.png}-failure.png" >&2
  fi
  for log in probe.out varnel.err devsim.err; do
    [[ -s "$work/$log" ]] && { echo "--- $log (last lines)" >&2; tail -n 12 "$work/$log" >&2; }
  done
  exit 1
}
# Wine's services, started by any program, outlive it: none of them gets the simulator's stdin.
probe() {
  if [[ -n "${XS_DEVSIM_STDIN:-}" ]]; then
    wine "$windows_bin/varnel-dialog-probe.exe" "$@" {XS_DEVSIM_STDIN}>&- 2>/dev/null | tr -d '\r'
  else
    wine "$windows_bin/varnel-dialog-probe.exe" "$@" 2>/dev/null | tr -d '\r'
  fi
}
click() {
  local at
  at=$(probe center "$@") && [[ -n "$at" ]] || fail "no control $* to click"
  # shellcheck disable=SC2086  # "X Y"
  xdotool mousemove $at click 1
}
log_has() {
  probe log >"$work/probe.out" && grep -qxF -- "$1" "$work/probe.out"
}
port_list_is() {
  probe state | grep -qxF -- "$1"
}
window_open() {
  xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1
}
# Gives the visible window of that caption the keyboard focus (no window manager does it).
focus() {
  local window
  window=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
  [[ -n "$window" ]] && xdotool windowfocus --sync "$window" 2>/dev/null
}
window_closed() {
  ! window_open "$1"
}

caption="MAVO firmware updater V1.0"

# Waits up to TENTHS tenths of a second for varnel.exe to end, with exit status 0.
program_ends() {
  local tenths=$1 what=$2 status=0
  for _ in $(seq "$tenths"); do kill -0 "$varnel_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$varnel_pid" 2>/dev/null && fail "the program did not end $what"
  wait "$varnel_pid" || status=$?
  varnel_pid=
  [[ $status == 0 ]] || fail "exit status $status $what"
}

# "Load MCU File": the file dialog, the path typed in.
# "Load MCU File": the file dialog, the path typed in.
choose_mcu_file() {
  click 1000
  xs_wait_until 20 window_open "Open MCU file" || fail "no file dialog"
  xs_wait_until 10 focus "Open MCU file" || fail "the file dialog takes no focus"
  xdotool type --delay 5 -- "$(ws_windows_path "$1")"
  xdotool key Return
  xs_wait_until 20 window_closed "Open MCU file" || fail "the file dialog stays open"
}
load_firmware() {
  choose_mcu_file "$work/firmware.hex"
  xs_wait_until 10 log_has "MCU file loaded successfully" || fail "the file was not loaded"
}

# 16 KiB of firmware at the program flash's address.
yes "Varnel Windows dialog test firmware" | head -c 16384 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"
# The same file as an interrupted download leaves it: no end-of-file record.
head -n 100 "$work/firmware.hex" >"$work/cut.hex"

# A display of its own, without a window manager (wine draws the captions itself).
: >"$work/display"
Xvfb -displayfd 3 -screen 0 1024x640x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$work/xvfb.log" 2>&1 &
XS_PIDS+=($!)
xs_wait_until 20 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

started=$SECONDS
ws_start_prefix "$work" || fail "no wine prefix"
echo "wine prefix ready in $((SECONDS - started)) s"

xs_start_devsim "$native_bin" "$work" --line-rate 460800 --no-fpga --version 3.1 \
  --dump-flash "$work/flash.bin" || fail "no simulator"
ws_map_com_port 1 "$XS_PTY"

# The dialog, with the trace on standard output.
(cd "$work" && exec wine "$windows_bin/varnel.exe" >"$work/trace.log" 2>"$work/varnel.err") \
  {XS_DEVSIM_STDIN}>&- &
varnel_pid=$!
opened=$SECONDS
xs_wait_until 30 probe state || fail "the dialog did not open"
echo "dialog open after $((SECONDS - opened)) s"

# The initial states.
probe state >"$work/state"
cat >"$work/state.expected" <<STATE
caption: $caption
port-list: enabled=1 selected=COM1 entries=COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9
baud-list: enabled=0 selected=460800 entries=9600,19200,38400,57600,115200,230400,460800
load-mcu: enabled=1 text=Load MCU File
load-fpga: enabled=0 text=Load FPGA files
update: enabled=0 text=Update
progress: range=0..100 position=0
STATE
grep -v '^log:\|^focus:' "$work/state" >"$work/state.controls"
diff -u "$work/state.expected" "$work/state.controls" >&2 || fail "initial states differ"
grep -qx 'log: characters=0 read-only=1' "$work/state" || fail "the log box is not empty and read-only"
window_open "$caption" || fail "no X window with the caption '$caption'"

# The port list looks for ports again each time it opens: two ports appear above COM9 (wine has
# no device manager entries for them, so each shows its COM name alone), listed in number order
# after COM9, not sorted as text. COM12 is the simulator too; the update below goes through it, so
# the entry chosen opens the port it names.
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest12' /d COM12 /f >/dev/null 2>&1
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest10' /d COM10 /f >/dev/null 2>&1
ws_map_com_port 12 "$XS_PTY"
probe state | grep -qx 'port-list: enabled=1 selected=COM1 entries=COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9' ||
  fail "the port list changed before it was opened"
click 1007
listed='port-list: enabled=1 selected=COM1 entries=COM1,COM2,COM3,COM4,COM5,COM6,COM7,COM8,COM9,COM10,COM12'
xs_wait_until 10 port_list_is "$listed" ||
  fail "the opened port list is not COM1 to COM9, COM10, COM12: $(probe state | grep port-list)"
click 1007  # closes the list; the box keeps the focus
xdotool key End
xs_wait_until 10 port_list_is "${listed/selected=COM1 /selected=COM12 }" ||
  fail "End did not select COM12: $(probe state | grep port-list)"

# About, the last item of the system menu (wine draws the caption: its icon opens the menu).
read -r left top < <(probe origin)
xdotool mousemove $((left + 10)) $((top + 10)) click 1
sleep 0.5
xdotool key Up Return
xs_wait_until 10 window_open "About" || fail "the system menu's last item opens no About box"
click 1 box "About"
xs_wait_until 10 window_closed "About" || fail "OK does not close the About box"
# F1 opens it too.
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key F1
xs_wait_until 10 window_open "About" || fail "F1 opens no About box"
click 1 box "About"
xs_wait_until 10 window_closed "About" || fail "OK does not close the About box"

cut_reason="no end-of-file record: the file looks cut off after line 100"
choose_mcu_file "$work/cut.hex"
xs_wait_until 10 log_has "$cut_reason" || fail "the cut file's refusal does not say why"
probe state | grep -qx 'update: enabled=0 text=Update' || fail "Update is enabled after a refusal"
load_firmware
probe state | grep -qx 'update: enabled=1 text=Update' || fail "Update is not enabled after the load"

# "Update" through a port that does not exist: the port's sentence and the reason as a user reads
# it, while the program runs the trace already has the line, and nothing else changes.
click 1007
click 1007
xdotool key Home Down
xs_wait_until 10 port_list_is "${listed/selected=COM1 /selected=COM2 }" ||
  fail "Home Down did not select COM2: $(probe state | grep port-list)"
click 1016
xs_wait_until 10 probe center 1 box "" || fail "no message box for COM2"
probe box-text "" >"$work/box"
for piece in "Unable to open COM port" "COM2: no such port: see Device Manager > Ports (COM & LPT)"; do
  grep -qxF -- "$piece" "$work/box" || fail "the box does not say '$piece': $(cat "$work/box")"
done
port_line='[SerialLink] open \\.\COM2: '
xs_wait_until 5 grep -qF -- "$port_line" "$work/trace.log" ||
  fail "the trace holds no '$port_line' line while the box shows: $(tail -n2 "$work/trace.log")"
click 1 box ""
xs_wait_until 10 bash -c "! wine '$windows_bin/varnel-dialog-probe.exe' center 1 box '' >/dev/null 2>&1" ||
  fail "the box stays after OK"
probe state | grep -qx 'update: enabled=1 text=Update' || fail "Update is not enabled after the port failed"
click 1007
click 1007
xdotool key End
xs_wait_until 10 port_list_is "${listed/selected=COM1 /selected=COM12 }" ||
  fail "End did not select COM12 again: $(probe state | grep port-list)"

# "Update": the whole sequence against the simulator, through COM12.
update_started=$SECONDS
click 1016
xs_wait_until 60 log_has "MCU verification successfull" || fail "the update did not end in success"
echo "update done in about $((SECONDS - update_started)) s"
cat >"$work/log.expected" <<LOG
MCU file loading failed
$cut_reason
MCU file loaded successfully
Sending bootloader info request
Attempt to open connection
Device connected
Bootloader firmware version 3.1
MCU erased
Programming MCU in progress...
Programming MCU completed
MCU verification successfull
LOG
probe log >"$work/log"
diff -u "$work/log.expected" "$work/log" >&2 || fail "the log box's sentences differ"
sleep 0.7  # two ticks of the progress timer
# After RUN_APPLICATION the step has no measure: an empty bar.
probe state | grep -qx 'progress: range=0..1 position=0' || fail "the bar is not empty at the end"
if [[ -n "$screenshot" ]]; then
  dialog_window=$(xdotool search --onlyvisible --name "^$caption\$" | head -n1)
  import -window "$dialog_window" "$screenshot" || fail "no screenshot"
  echo "screenshot: $screenshot"
fi

# Escape asks; No keeps everything as it was.
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key Escape
xs_wait_until 10 probe center 7 box "" || fail "Escape did not ask 'Confirm exit?'"
click 7 box ""
xs_wait_until 10 bash -c "! wine '$windows_bin/varnel-dialog-probe.exe' center 7 box '' >/dev/null 2>&1" ||
  fail "the question stays after No"
probe state >/dev/null || fail "No ended the program"
# Yes ends it.
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key Escape
xs_wait_until 10 probe center 6 box "" || fail "Escape did not ask again"
click 6 box ""
program_ends 100 "after Yes"

xs_stop_devsim
[[ "$(head -n1 "$work/trace.log")" == "---------- Standard output to log file.------------" ]] ||
  fail "the trace does not start with the banner"
grep -q '^\[OnReceiveResponse\] ' "$work/trace.log" || fail "the trace lacks the run"
cmp -s "$work/flash.bin" "$work/firmware.bin" || fail "the device's flash differs from the file"

# Enter ends the program at once, without a question.
(cd "$work" && exec wine "$windows_bin/varnel.exe" >"$work/trace2.log" 2>>"$work/varnel.err") &
varnel_pid=$!
xs_wait_until 30 probe state || fail "the dialog did not open again"
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key Return
program_ends 50 "after Enter"
# Halfway through programming, Enter and Escape ask first.
xs_stop_devsim
mkdir "$work/slow"  # the simulator's pipes and output of its own
xs_start_devsim "$native_bin" "$work/slow" --line-rate 460800 --no-fpga --program-delay 200 ||
  fail "no slow simulator"
ws_map_com_port 1 "$XS_PTY"
(cd "$work" && exec wine "$windows_bin/varnel.exe" >"$work/trace3.log" 2>>"$work/varnel.err") \
  {XS_DEVSIM_STDIN}>&- &
varnel_pid=$!
xs_wait_until 30 probe state || fail "the dialog did not open a third time"
load_firmware
click 1016
xs_wait_until 30 log_has "Programming MCU in progress..." || fail "programming did not start"
leave="An update is running: leaving now leaves the device without a complete firmware. Leave anyway?"
# With every button disabled the read-only log box holds the focus: Windows hands its Enter to the
# dialog as the OK command, wine's edit control keeps it. The key must not end the program either
# way; the OK command itself is then posted as Windows' dialog manager would.
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key Return
sleep 0.5
probe state >/dev/null || fail "Enter while programming ended the program"
probe center 7 box "" >/dev/null || probe ok || fail "no OK command posted"
xs_wait_until 10 probe center 7 box "" || fail "Enter while programming did not ask"
probe box-text "" | grep -qxF -- "$leave" || fail "Enter asked something else: $(probe box-text '')"
if [[ -n "$screenshot" ]]; then
  import -window root "${screenshot%.png}-leave-question.png" || fail "no screenshot of the question"
  echo "screenshot: ${screenshot%.png}-leave-question.png"
fi
click 7 box ""
xs_wait_until 10 bash -c "! wine '$windows_bin/varnel-dialog-probe.exe' center 7 box '' >/dev/null 2>&1" ||
  fail "the question stays after No"
log_has "Programming MCU completed" && fail "the device was programmed too fast to ask in time"
probe state >/dev/null || fail "No ended the program"
xs_wait_until 10 focus "$caption" || fail "the dialog takes no focus"
xdotool key Escape
xs_wait_until 10 probe center 6 box "" || fail "Escape while programming did not ask"
probe box-text "" | grep -qxF -- "$leave" || fail "Escape asked something else"
click 6 box ""
program_ends 100 "after Yes mid-update"
grep -q '^\[OnReceiveResponse\] <--- ERASE_FLASH' "$work/trace3.log" || fail "the third run lacks its trace"
echo "the dialog under wine: opened, loaded, updated, asked and ended as expected; Enter ends it; mid-update, Enter and Escape ask first"
