#!/usr/bin/env bash
# How long the real program takes from its start to its window on screen, on a private X display
# (Xvfb with a window manager). Each run ends with Enter, which closes the dialog at once.
#
#   bash bench/dialog_open_time.sh [BIN_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/default/bin}
runs=${2:-6}
source scripts/lib/xvfb_session.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-open-time.XXXXXX")
trap 'xs_stop_all; rm -rf "$work"' EXIT
xs_start_display 1024x640 "$work"
for ((i = 1; i <= runs; i++)); do
  t0=$(date +%s%N)
  VARNEL_PORTS=/dev/null "$bin/varnel" >/dev/null 2>&1 &
  pid=$!
  until xdotool search --onlyvisible --name "^MAVO firmware updater V1.0$" >/dev/null 2>&1; do
    sleep 0.01
  done
  t1=$(date +%s%N)
  echo "run $i: window shown after $(( (t1 - t0) / 1000000 )) ms"
  sleep 0.3
  xdotool key Return
  wait $pid
done
