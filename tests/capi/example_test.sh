#!/usr/bin/env bash
# The C example (examples/flash.c) flashes the simulated device: it exits 0, says it succeeded
# with the CRC of the image, and the device holds the file's bytes.
#
#   example_test.sh EXAMPLE DEVSIM HEX
set -euo pipefail
example=$1 devsim=$2 hex=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-example.XXXXXX")
coproc DEVICE { exec "$devsim" --no-fpga --exit-on-stdin-eof --dump-flash "$work/flash.bin"; }
device_pid=$DEVICE_PID
trap 'exec {DEVICE[1]}>&-; wait "$device_pid" || true; rm -rf "$work"' EXIT
read -r -t 10 port <&"${DEVICE[0]}"
[[ -c "$port" ]] || { echo "FAIL: the simulator gave no port ('$port')" >&2; exit 1; }

status=0
"$example" "$port" "$hex" >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
[[ $status -eq 0 ]] || { echo "FAIL: the example exited $status" >&2; exit 1; }
grep -q "succeeded in .* CRC 0x[0-9A-F]\{4\}" "$work/out.txt" || { echo "FAIL: no success line" >&2; exit 1; }
exec {DEVICE[1]}>&-
wait "$device_pid"
trap 'rm -rf "$work"' EXIT
objcopy -I ihex -O binary "$hex" "$work/image.bin"
cmp "$work/image.bin" "$work/flash.bin" || { echo "FAIL: the device does not hold the file" >&2; exit 1; }
echo "PASS: the C example flashed the device"
