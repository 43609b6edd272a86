# A private X display for driving the dialog as a user would: Xvfb with a window manager (for the
# title bar and the focus of new windows), the device simulator on a pseudo-terminal, and helpers
# to wait for windows and press keys. Sourced by scripts/screenshot.sh and the dialog's Xvfb test.
#
#   source scripts/lib/xvfb_session.sh
#   xs_start_display 1024x640 "$workdir"      # exports DISPLAY
#   xs_start_devsim "$bin" "$workdir" --line-rate 460800 --no-fpga   # sets XS_PTY
#   ...
#   xs_stop_all                               # in an EXIT trap
#
# Every process started here is recorded by its id and only those are stopped.

XS_PIDS=()

xs_fail() {
  echo "xvfb_session: $*" >&2
  return 1
}

# Runs "$@" until it succeeds or `seconds` pass.
xs_wait_until() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

xs_start_display() {
  local size=$1 workdir=$2
  local displayfile="$workdir/display"
  : >"$displayfile"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset 3>"$displayfile" \
    >"$workdir/xvfb.log" 2>&1 &
  XS_PIDS+=($!)
  xs_wait_until 20 test -s "$displayfile" || xs_fail "Xvfb did not start" || return 1
  export DISPLAY=":$(head -n1 "$displayfile")"
  # The desktop every user has: a window manager that decorates and focuses windows.
  openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
  XS_PIDS+=($!)
  xs_wait_until 20 xs_window_manager_ready || xs_fail "no window manager" || return 1
}

xs_window_manager_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'
}

# Starts varnel-devsim with the given options; XS_PTY is the port the host opens.
xs_start_devsim() {
  local bin=$1 workdir=$2
  shift 2
  mkfifo "$workdir/devsim.in"
  "$bin/varnel-devsim" --exit-on-stdin-eof "$@" <"$workdir/devsim.in" \
    >"$workdir/devsim.out" 2>"$workdir/devsim.err" &
  XS_DEVSIM_PID=$!
  XS_PIDS+=($XS_DEVSIM_PID)
  exec {XS_DEVSIM_STDIN}>"$workdir/devsim.in"  # held open: closing it stops the simulator
  # It prints its port once it serves it; one that ends first has said why on standard error.
  xs_wait_until 20 xs_devsim_settled "$workdir" || true
  if [[ ! -s "$workdir/devsim.out" ]]; then
    exec {XS_DEVSIM_STDIN}>&-
    XS_DEVSIM_STDIN=
    local reason
    reason=$(cat "$workdir/devsim.err" 2>/dev/null)
    xs_fail "varnel-devsim did not start: ${reason:-it said nothing within 20 s}"
    return 1
  fi
  XS_PTY=$(head -n1 "$workdir/devsim.out")
}

xs_devsim_settled() {
  [[ -s "$1/devsim.out" ]] || xs_gone "$XS_DEVSIM_PID"
}

# Stops the simulator the way it expects (its stdin closes), so it writes its flash dump.
xs_stop_devsim() {
  if [[ -n "${XS_DEVSIM_STDIN:-}" ]]; then
    exec {XS_DEVSIM_STDIN}>&-
    XS_DEVSIM_STDIN=
    xs_wait_until 20 xs_gone "$XS_DEVSIM_PID" || kill "$XS_DEVSIM_PID" 2>/dev/null || true
    wait "$XS_DEVSIM_PID" 2>/dev/null || true
  fi
}

xs_gone() {
  ! kill -0 "$1" 2>/dev/null
}

# The id of the visible window whose title is exactly `title`, waiting up to `seconds`.
xs_window() {
  local title=$1 seconds=${2:-20}
  timeout "$seconds" xdotool search --sync --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1
}

# Gives the window the focus and waits until it has it.
xs_focus() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || xdotool windowfocus --sync "$1"
}

xs_active_title() {
  xdotool getactivewindow getwindowname 2>/dev/null
}

# Counts the frames the simulator received whose first bytes are `prefix` (e.g. "01 03").
xs_frames_received() {
  grep -c -- "<-- $1" "$2/devsim.err" 2>/dev/null || true
}

xs_stop_all() {
  xs_stop_devsim
  local pid
  for ((i = ${#XS_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${XS_PIDS[i]}
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  XS_PIDS=()
}

# Chooses `path` in the dialog's "Load MCU File" file dialog: the button holds the focus when the
# window first shows, or after the last file dialog closed.
xs_load_mcu_file() {
  local dialog=$1 path=$2
  xs_focus "$dialog"
  xdotool key space
  local chooser
  chooser=$(xs_window "Open MCU file") && [[ -n "$chooser" ]] || xs_fail "no file dialog" || return 1
  xs_focus "$chooser"
  xdotool type --delay 2 -- "$path"
  sleep 1  # a slow build (the sanitizers) takes the typed path in before the first Return
  # The first Return may only close the completion list; a second one is needed then. Each Return
  # waits for the dialog to close first, so none reaches the main window.
  local tries=0
  while xdotool search --onlyvisible --name "^Open MCU file\$" >/dev/null 2>&1; do
    ((tries++ < 8)) || xs_fail "the file dialog stays open" || return 1
    xs_focus "$chooser" 2>/dev/null || true
    if ((tries > 2)); then
      # Still open after two Returns: on a busy machine the typed path can be lost (the name
      # field was seen empty); it is typed again, more slowly.
      echo "xvfb_session: the file dialog is still open after $((tries - 1)) Returns; typing the path again" >&2
      xdotool key ctrl+a
      xdotool type --delay 10 -- "$path"
      sleep 1
    fi
    xdotool key Return
    xs_wait_until 3 xs_file_dialog_closed || true
  done
}

xs_file_dialog_closed() {
  ! xdotool search --onlyvisible --name "^Open MCU file\$" >/dev/null 2>&1
}

# Presses "Update": the next control after "Load MCU File" in the tab order.
xs_press_update() {
  local dialog=$1
  xs_focus "$dialog"
  xdotool key Tab space
}

# Takes a step of the user's (a command pressing keys, e.g. xs_press_update) and waits up to 10 s
# for the line it leads to in the dialog's trace, which is written a line at a time. On a busy
# machine a key can go astray while windows change focus; the step is then taken once more, as a
# user would click again, and that is said on standard error.
#
#   xs_take_step "$workdir/trace.log" '^\[SerialLink\] opened ' xs_press_update "$dialog"
xs_take_step() {
  local trace=$1 line=$2
  shift 2
  local attempt
  for attempt in 1 2; do
    "$@" || return 1
    xs_wait_until 10 grep -q -- "$line" "$trace" && return 0
    if ((attempt == 1)); then
      echo "xvfb_session: no trace line '$line' after $1; taking it again" >&2
    fi
  done
  xs_fail "no trace line '$line' after $1, taken twice"
}

# What the screen shows, for a failure's report: the window with the focus and every visible one.
xs_describe_screen() {
  echo "focused window: $(xs_active_title || echo none)"
  local window
  for window in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "visible window: $(xdotool getwindowname "$window" 2>/dev/null)"
  done
}
