# A private wine prefix for running the Windows programs of the mingw preset on this machine:
# made fresh under a work folder, its wineserver kept running for the session, COM ports mapped to
# pseudo-terminals. Sourced by the Windows test and screenshot scripts.
#
#   source scripts/lib/wine_session.sh
#   ws_start_prefix "$workdir"          # exports WINEPREFIX, WINEDEBUG; ~12 s the first time
#   ws_map_com_port 5 /dev/pts/3        # COM5 is that pseudo-terminal
#   wine "$exe" --port COM5 ...
#   ws_unmap_com_port 5                 # COM5 opens nothing again
#   ws_restart_server                   # a new wineserver, the ports kept as they were
#   ws_stop_prefix                      # in an EXIT trap: stops the wineserver, removes the prefix
#
# The prefix is this session's own: nothing of the user's ~/.wine is read or changed. Its COM ports
# never reach this machine's own serial ports (its console among them): wine's mount manager maps
# COM1 to /dev/ttyS0 (and on, and lists them in the registry) whenever a wineserver starts, and for
# COM1 to COM9 wine falls back to /dev/ttyS<n-1> when the port's link is missing or leads nowhere.
# So every COM1 to COM256 that the session has not mapped leads to a Unix socket, which exists but
# which no program can open, and the registry's list of serial ports (SERIALCOMM) holds only what
# a test puts there.

WS_PREFIX_MADE=
WS_LAST_COM=256
declare -gA WS_MAPPED_PORTS=()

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
  WS_MAPPED_PORTS=()
  WS_NO_PORT=$WINEPREFIX/no-port
  /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
    "$WS_NO_PORT" || ws_fail "no socket for the unused COM ports" || return 1
  ws_start_services || return 1
  WS_PREFIX_SECONDS=$((SECONDS - start))
}

# The first program of a server starts wine's services, whose mount manager maps COM ports to
# /dev/ttyS* (and USB adapters') and lists them: undone at once, before any test's program runs.
ws_start_services() {
  wine cmd /c exit >/dev/null 2>&1 || true
  # The mount manager makes the list before its ports: once the list is there, they are too.
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >/dev/null 2>&1 && break
    sleep 0.1
  done
  ws_guard_ports
}

# Every COM port not mapped by the session leads to the socket; the registry lists no port.
ws_guard_ports() {
  local number
  for ((number = 1; number <= WS_LAST_COM; number++)); do
    ln -sfn "${WS_MAPPED_PORTS[$number]:-$WS_NO_PORT}" "$WINEPREFIX/dosdevices/com$number"
  done
  wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1 || true
}

# Whether the prefix's ports are as the session made them: each COM1 to COM256 leads to the port
# a test mapped or to the socket, and the registry lists only mapped ports. Says what is not.
ws_ports_guarded() {
  local number target listed
  for ((number = 1; number <= WS_LAST_COM; number++)); do
    target=$(readlink "$WINEPREFIX/dosdevices/com$number" 2>/dev/null) || target=
    if [[ $target != "${WS_MAPPED_PORTS[$number]:-$WS_NO_PORT}" ]]; then
      echo "COM$number leads to '${target:-nothing}'" >&2
      return 1
    fi
  done
  for listed in $(wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
    awk '$2 == "REG_SZ" {print $3}'); do
    if [[ ! $listed =~ ^COM([0-9]+)$ || -z "${WS_MAPPED_PORTS[${BASH_REMATCH[1]}]:-}" ]]; then
      echo "the registry lists $listed, which the session did not map" >&2
      return 1
    fi
  done
}

# COM<n> of the prefix is the given device (a symlink: takes effect at once).
ws_map_com_port() {
  local number=$1 device=$2
  WS_MAPPED_PORTS[$number]=$device
  ln -sfn "$device" "$WINEPREFIX/dosdevices/com$number"
}

# COM<n> opens nothing again (its device may be gone, and its name reused by another program).
ws_unmap_com_port() {
  local number=$1
  unset "WS_MAPPED_PORTS[$number]"
  ln -sfn "$WS_NO_PORT" "$WINEPREFIX/dosdevices/com$number"
}

# Stops the wineserver (so that it writes the registry out) and starts a new one for the session.
ws_restart_server() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  wineserver -p >>"$(dirname "$WINEPREFIX")/wineserver.log" 2>&1 || ws_fail "wineserver did not start" ||
    return 1
  ws_start_services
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
