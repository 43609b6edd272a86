# A private wine prefix for running the Windows programs of the mingw preset on this machine:
# made fresh under a work folder, its wineserver kept running for the session, COM ports mapped to
# pseudo-terminals. Sourced by the Windows test and screenshot scripts.
#
#   source scripts/lib/wine_session.sh
#   ws_start_prefix "$workdir"          # exports WINEPREFIX, WINEDEBUG; ~12 s the first time
#   ws_map_com_port 5 /dev/pts/3        # COM5 is that pseudo-terminal
#   wine "$exe" --port COM5 ...
#   ws_stop_prefix                      # in an EXIT trap: stops the wineserver, removes the prefix
#
# The prefix is this session's own: nothing of the user's ~/.wine is read or changed.

WS_PREFIX_MADE=

ws_fail() {
  echo "wine_session: $*" >&2
  return 1
}

ws_start_prefix() {
  local workdir=$1
  export WINEPREFIX="$workdir/wineprefix"
  export WINEDEBUG=-all
  # No .NET or HTML engine installer prompts while the prefix is made; no menu entries or file
  # associations written into this machine's desktop for what an installer puts in the prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  WS_PREFIX_MADE=$WINEPREFIX
  local start=$SECONDS
  wineboot -i >"$workdir/wineboot.log" 2>&1 || ws_fail "wineboot failed (see $workdir/wineboot.log)" ||
    return 1
  # The fonts of the wine package, which Debian's wine does not find by itself; and the dialog
  # font Windows uses for "MS Shell Dlg" (wine's Tahoma default is wider and cuts short labels).
  if [[ -d /usr/share/wine/fonts ]]; then
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  fi
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v 'MS Shell Dlg' /d 'MS Sans Serif' /f >/dev/null 2>&1 || true
  # Without a window manager: wine draws the caption itself and windows close without a stall.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1 || true
  # A new server, so the copied fonts count (it caches the font list), held for the whole session
  # so that each program does not pay for a server start. It prints its whole object table when it
  # ends: kept out of the way.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >"$workdir/wineserver.log" 2>&1 || ws_fail "wineserver did not start" || return 1
  # The first program of a server starts wine's services, whose mount manager maps COM ports to
  # /dev/ttyS*: done now, so it does not replace a port mapped afterwards.
  wine cmd /c exit >/dev/null 2>&1 || true
  # Those defaults reach this machine's own serial ports, its console among them: a program that
  # scans the COM ports (a glob, a station) must never write to them. Only the ports a test maps
  # stay.
  find "$WINEPREFIX/dosdevices" -maxdepth 1 -name 'com*' -lname '/dev/ttyS*' -delete 2>/dev/null || true
  WS_PREFIX_SECONDS=$((SECONDS - start))
}

# COM<n> of the prefix is the given device (a symlink: takes effect at once).
ws_map_com_port() {
  local number=$1 device=$2
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com$number"
}

# A Linux path as the Windows programs name it (drive Z: is the root).
ws_windows_path() {
  local path
  path=$(readlink -f "$1")
  echo "Z:${path//\//\\}"
}

ws_stop_prefix() {
  if [[ -n "$WS_PREFIX_MADE" && -d "$WS_PREFIX_MADE" ]]; then
    WINEPREFIX=$WS_PREFIX_MADE wineserver -k >/dev/null 2>&1 || true
    WINEPREFIX=$WS_PREFIX_MADE wineserver -w >/dev/null 2>&1 || true
    rm -rf "$WS_PREFIX_MADE"
  fi
  WS_PREFIX_MADE=
}
