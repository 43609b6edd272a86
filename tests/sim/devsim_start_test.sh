#!/usr/bin/env bash
# The scripts' way of starting the simulator (scripts/lib/xvfb_session.sh, used by demo.sh
# --dialog, the screenshot and the dialog's tests): when varnel-devsim cannot start, the caller
# is told at once, with the simulator's own reason.
#
#   devsim_start_test.sh BIN_DIR SOURCE_DIR
set -euo pipefail
bin=$1
source "$2/scripts/lib/xvfb_session.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-devsim-start.XXXXXX")
trap 'xs_stop_all; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

mkdir -p "$work/bad" "$work/good"
start=$SECONDS
if xs_start_devsim "$bin" "$work/bad" --silent bogus 2>"$work/err.txt"; then
  fail "xs_start_devsim succeeded with a bad simulator argument"
fi
said=$(cat "$work/err.txt")
[[ "$said" == *"varnel-devsim did not start"* ]] || fail "not said: $said"
[[ "$said" == *"--silent 'bogus': expected CMD:K"* ]] || fail "without the simulator's reason: $said"
((SECONDS - start < 10)) || fail "took $((SECONDS - start)) s to notice"

# A good start still gives the port.
xs_start_devsim "$bin" "$work/good" --no-fpga || fail "a good start failed"
[[ -c "$XS_PTY" ]] || fail "no port: $XS_PTY"
echo "PASS: a simulator that cannot start is reported with its reason"
