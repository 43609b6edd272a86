#!/usr/bin/env bash
# One end-to-end table, run twice: by the native varnel-flash and by varnel-flash.exe under wine,
# each against the native device simulator on a pseudo-terminal (COM12 of a fresh wine prefix).
# Each case checks the exit status, the last sentence, and (where the device was programmed) that
# its flash equals the firmware file. A last case leaves the pseudo-terminal in XON/XOFF with
# parity checks, as another program might, and checks that the opened port is a raw line. Under
# wine only: the FTDI driver's latency timer, made in wine's registry for COM12 (--list-ports,
# the hint before the update, --set-latency with and without the administrators' rights) and
# --doctor (the timer, a port Windows does not list); --port all with a trace folder through
# COM5, a name Windows keeps for the port itself in every folder (the trace must be a file of its
# own, the device must receive nothing but frames, and no other port may be opened); --help in
# the words of Windows.
#
#   flash_table.sh NATIVE_BIN_DIR WINDOWS_BIN_DIR SOURCE_DIR
set -euo pipefail
native_bin=$(readlink -f "$1")
windows_bin=$(readlink -f "$2")
source "$3/scripts/lib/wine_session.sh"
source "$3/scripts/lib/xvfb_session.sh"  # its simulator helpers

work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-wine-table.XXXXXX")
cleanup() {
  xs_stop_all
  ws_stop_prefix
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$runner/$case_name]: $*" >&2
  for log in out err devsim.err; do
    [[ -s "$work/$log" ]] && { echo "--- $log (last lines)" >&2; tail -n 8 "$work/$log" >&2; }
  done
  failures=$((failures + 1))
}

# The inputs: 16 KiB of firmware at the program flash's address, and two FPGA files.
yes "Varnel Windows test firmware" | head -c 16384 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"
head -c 700 /dev/urandom >"$work/algo.vme"
head -c 2500 /dev/urandom >"$work/data.vme"

start_devsim() {
  rm -f "$work/flash.bin" "$work/devsim.in" "$work/devsim.out"
  xs_start_devsim "$native_bin" "$work" --line-rate 460800 --dump-flash "$work/flash.bin" "$@" ||
    exit 1
  pty=$XS_PTY
}

# Runs the flash program of this round with the port and the files named its way.
run_flash() {
  local status=0
  if [[ $runner == native ]]; then
    "$native_bin/varnel-flash" --port "$pty" "$@" >"$work/out" 2>"$work/err" || status=$?
  else
    # A number past COM9, which Windows opens only by its full name (\\.\COM12).
    ws_map_com_port 12 "$pty"
    local args=() arg
    for arg in "$@"; do
      [[ -e "$arg" ]] && arg=$(ws_windows_path "$arg")
      args+=("$arg")
    done
    # Not handed the simulator's stdin: wine's own services outlive the program and would hold it.
    wine "$windows_bin/varnel-flash.exe" --port "${wine_port:-COM12}" "${args[@]}" >"$work/out" 2>"$work/err" \
      {XS_DEVSIM_STDIN}>&- || status=$?
  fi
  # The Windows C runtime ends each line with CR LF.
  sed -i 's/\r$//' "$work/out" "$work/err"
  return $status
}

# case NAME STATUS "LAST SENTENCE" FLASH(equal|-) "DEVSIM OPTIONS" FLASH OPTIONS...
run_case() {
  case_name=$1
  local want_status=$2 want_last=$3 want_flash=$4 devsim_options=$5
  shift 5
  local started=$SECONDS status=0
  # shellcheck disable=SC2086  # the options are words
  start_devsim $devsim_options
  run_flash "$@" || status=$?
  xs_stop_devsim
  [[ $runner == wine ]] && ws_unmap_com_port 12
  local last
  last=$(tail -n1 "$work/out")
  [[ $status == "$want_status" ]] || fail "exit status $status, expected $want_status"
  [[ $last == "$want_last" ]] || fail "last sentence '$last', expected '$want_last'"
  if [[ $want_flash == equal ]]; then
    cmp -s "$work/flash.bin" "$work/firmware.bin" || fail "the device's flash differs from the file"
  fi
  printf '%-8s %-14s exit %s  %-48s %ss\n' "$runner" "$case_name" "$status" "'$last'" \
    $((SECONDS - started))
}

# The port as the program left it: a raw line whatever it was before.
run_raw_line_case() {
  case_name=raw-line
  start_devsim --no-fpga
  stty -F "$pty" ixon ixoff inpck istrip icrnl
  local status=0
  run_flash --hex "$work/firmware.hex" || status=$?
  local settings
  settings=$(stty -F "$pty" -a)
  xs_stop_devsim
  [[ $runner == wine ]] && ws_unmap_com_port 12
  [[ $status == 0 ]] || fail "exit status $status"
  local flag
  for flag in -ixon -ixoff -inpck -istrip -icrnl; do
    grep -qw -- "$flag" <<<"$settings" || fail "the open port keeps ${flag#-}"
  done
  printf '%-8s %-14s exit %s  XON/XOFF, parity check and CR mapping checked off\n' "$runner" "$case_name" "$status"
}

run_table() {
  run_case full 0 "MCU verification successfull" equal "--no-fpga --version 2.3" \
    --hex "$work/firmware.hex"
  run_case fpga 0 "FPGA programming completed" equal \
    "--algo $work/algo.vme --data $work/data.vme" \
    --hex "$work/firmware.hex" --algo "$work/algo.vme" --data "$work/data.vme"
  run_case silent 1 "No response from the device. Operation failed" - \
    "--no-fpga --silent boot-info:always" --hex "$work/firmware.hex"
  run_case fpga-error 1 "Receive error FPGA, code=7" equal \
    "--algo $work/algo.vme --data $work/data.vme --fpga-error 7:3" \
    --hex "$work/firmware.hex" --algo "$work/algo.vme" --data "$work/data.vme"
  run_raw_line_case
}

runner=native
run_table

started=$SECONDS
ws_start_prefix "$work"
echo "wine prefix ready in $((SECONDS - started)) s"
runner=wine
run_table
# The port's full device name works as well as its COM name.
wine_port='\\.\COM12' run_case full-name 0 "MCU verification successfull" equal "--no-fpga" \
  --hex "$work/firmware.hex"

# --port all takes every port Windows lists, here the simulator's COM5 alone: the prefix's other
# ports lead nowhere and are not listed (checked first: no port of this machine may be reached),
# and nothing but the simulator is opened. The trace folder gets COM5-trace.log: "td\COM5.log"
# would be the port COM5 itself, and the trace would go down the device's line.
case_name=all-ports
ws_ports_guarded || { fail "the prefix's COM ports are not guarded: --port all is not run"; exit 1; }
start_devsim --no-fpga
ws_map_com_port 5 "$pty"
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest5' /d COM5 /f >/dev/null 2>&1
mkdir -p "$work/run" && rm -rf "$work/run/td"
status=0
(cd "$work/run" && wine "$windows_bin/varnel-flash.exe" --port all --json --hex \
  "$(ws_windows_path "$work/firmware.hex")" --trace 'td\' >"$work/out" 2>"$work/err" \
  {XS_DEVSIM_STDIN}>&-) || status=$?
xs_stop_devsim
ws_unmap_com_port 5
wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest5' /f >/dev/null 2>&1
[[ $status == 0 ]] || fail "exit status $status"
ports=$(grep -o '"port":"[^"]*"' "$work/out" | sort -u | paste -sd' ')
[[ $ports == '"port":"COM5"' ]] || fail "--port all ran on $ports, not COM5 alone"
cmp -s "$work/flash.bin" "$work/firmware.bin" || fail "the device's flash differs from the file"
traces=$(cd "$work/run/td" && find . -mindepth 1 | paste -sd' ')
[[ $traces == "./COM5-trace.log" ]] || fail "the trace folder holds '$traces', not ./COM5-trace.log"
[[ -f "$work/run/td/COM5-trace.log" ]] && head -n1 "$work/run/td/COM5-trace.log" | grep -q '^---------- Standard output' &&
  grep -q '^\[OnReceiveResponse\] <--- READ_CRC' "$work/run/td/COM5-trace.log" ||
  fail "COM5-trace.log is not the run's whole trace"
grep -q '(0 CRC errors, 0 bytes outside good frames)' "$work/devsim.err" ||
  fail "the device received more than frames: $(grep 'frames received' "$work/devsim.err")"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" \
  "COM5 alone, trace in td\COM5-trace.log, $(grep -o '[0-9]* frames received (0 CRC errors, 0 bytes outside good frames)' "$work/devsim.err")"

# --help speaks of what a Windows user has.
case_name=help
status=0
wine "$windows_bin/varnel-flash.exe" --help >"$work/out" 2>"$work/err" || status=$?
[[ $status == 0 ]] || fail "exit status $status"
for linux in /dev/ SIGTERM pseudo-terminal; do
  grep -qF -- "$linux" "$work/out" && fail "--help speaks of $linux"
done
grep -q 'Ctrl-Break' "$work/out" || fail "--help does not name Ctrl-Break"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "no /dev/, SIGTERM or pseudo-terminal"

# What only the Windows build does: the ports Windows lists (the registry's SERIALCOMM list, in
# number order, not a fixed COM1 to COM25), and --simulate, which needs the Linux build.
case_name=list-ports
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest12' /d COM12 /f \
  >/dev/null 2>&1
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\VarnelTest3' /d COM3 /f \
  >/dev/null 2>&1
status=0
wine "$windows_bin/varnel-flash.exe" --list-ports >"$work/out" 2>"$work/err" || status=$?
sed -i 's/\r$//' "$work/out"
names=$(awk '{print $1}' "$work/out" | paste -sd' ')
expected=$(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" {print $3}' | sort -V | paste -sd' ')
[[ $status == 0 ]] || fail "exit status $status"
[[ $names == "$expected" ]] || fail "lists '$names', expected '$expected'"
[[ $names == *"COM3 "*"COM12"* ]] || fail "lists '$names': COM3 and COM12 missing or out of order"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$names"

# The FTDI driver's latency timer: the registry's FTDIBUS key of an adapter whose PortName is COM12.
ftdi_key='HKLM\SYSTEM\CurrentControlSet\Enum\FTDIBUS\VID_0403+PID_6001+VARNEL12A\0000\Device Parameters'
wine reg add "$ftdi_key" /v PortName /d COM12 /f >/dev/null 2>&1
set_timer() { wine reg add "$ftdi_key" /v LatencyTimer /t REG_DWORD /d "$1" /f >/dev/null 2>&1; }
timer_value() {
  wine reg query "$ftdi_key" /v LatencyTimer 2>/dev/null | tr -d '\r' | awk '$1 == "LatencyTimer" {print $3}'
}
set_timer 16
runner=wine

case_name=list-latency
status=0
wine "$windows_bin/varnel-flash.exe" --list-ports >"$work/out" 2>"$work/err" || status=$?
sed -i 's/\r$//' "$work/out"
[[ $status == 0 ]] || fail "exit status $status"
grep -q '^COM12 .*latency 16 ms$' "$work/out" || fail "--list-ports shows no 'latency 16 ms' for COM12"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$(grep '^COM12' "$work/out")"

# Said once before the update: the timer, what it costs and the fix; never among the sentences.
run_case latency-hint 0 "MCU verification successfull" equal "--no-fpga" --hex "$work/firmware.hex"
hint=$(cat "$work/err")
[[ $(wc -l <"$work/err") == 1 ]] || fail "standard error has more than the hint: $hint"
[[ $hint == "varnel-flash: hint: the latency timer of the adapter on COM12 is 16 ms"* ]] ||
  fail "no hint before the update: '$hint'"
for piece in "Device Manager > Ports (COM & LPT)" "Latency Timer (msec)" \
  "--set-latency 1' as administrator" "takes effect when the port is next opened"; do
  [[ $hint == *"$piece"* ]] || fail "the hint lacks '$piece'"
done
grep -qi latency "$work/out" && fail "the hint reached standard output"

# Not an administrator: a clear message, exit 2, nothing changed.
case_name=set-latency-user
status=0
wine "$windows_bin/varnel-run-not-elevated.exe" "$windows_bin/varnel-flash.exe" --port COM12 \
  --set-latency 1 >"$work/out" 2>"$work/err" || status=$?
sed -i 's/\r$//' "$work/out" "$work/err"
[[ $status == 2 ]] || fail "exit status $status, expected 2 ($(cat "$work/err"))"
grep -q "needs an administrator" "$work/err" || fail "no word of the administrator: $(cat "$work/err")"
[[ $(timer_value) == 0x10 ]] || fail "the timer changed to $(timer_value)"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$(head -c 70 "$work/err")..."

# As administrator (wine's own user): written, and said when it takes effect.
case_name=set-latency
status=0
wine "$windows_bin/varnel-flash.exe" --port COM12 --set-latency 1 >"$work/out" 2>"$work/err" ||
  status=$?
sed -i 's/\r$//' "$work/out" "$work/err"
[[ $status == 0 ]] || fail "exit status $status ($(cat "$work/err"))"
grep -q "^COM12: FTDI latency timer set to 1 ms (it was 16 ms); it takes effect when the port is next opened" \
  "$work/out" || fail "unexpected report: $(cat "$work/out")"
[[ $(timer_value) == 0x1 ]] || fail "the timer is $(timer_value), expected 0x1"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$(head -c 70 "$work/out")..."
run_case latency-1ms 0 "MCU verification successfull" equal "--no-fpga" --hex "$work/firmware.hex"
# No word of the timer now. (Wine's serial layer hands each answer over some 10 ms late, which the
# measured hint may tell; a Windows serial driver does not.)
grep -q "latency timer of the adapter" "$work/err" && fail "a timer hint with 1 ms: $(cat "$work/err")"

# The doctor: the timer, and a port Windows does not list. (A port another program holds shows
# only on Windows: wine lets a second program open it.)
set_timer 16
case_name=doctor
start_devsim --no-fpga
ws_map_com_port 12 "$pty"
status=0
wine "$windows_bin/varnel-flash.exe" --doctor --port COM12 --port COM13 >"$work/out" 2>"$work/err" ||
  status=$?
xs_stop_devsim
ws_unmap_com_port 12
sed -i 's/\r$//' "$work/out"
[[ $status == 1 ]] || fail "exit status $status, expected 1"
for piece in "problem: the FTDI driver's latency timer of COM12 is 16 ms" \
  "problem: COM13 is not in Windows' list of serial ports" "2 problems found"; do
  grep -qF "$piece" "$work/out" || fail "the doctor does not say '$piece': $(cat "$work/out")"
done
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$(tail -n1 "$work/out")"
case_name=simulate
status=0
wine "$windows_bin/varnel-flash.exe" --simulate >"$work/out" 2>"$work/err" || status=$?
[[ $status == 2 ]] || fail "exit status $status, expected 2"
grep -q "Linux build" "$work/err" || fail "--simulate does not say it needs the Linux build"
printf '%-8s %-14s exit %s  %s\n' wine "$case_name" "$status" "$(head -c 60 "$work/err")..."

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the table passes natively and under wine"
