#!/usr/bin/env bash
# The installers under a fresh wine prefix, as a user and an IT department use them, for each
# architecture in turn (the prefix must be as clean after one as before it). Each scope is one
# cycle: an older version of the same package installed with the choices, this version over it
# with fewer properties (it must keep the choices and replace the older version in place), then
# the removal:
#   - per machine (ALLUSERS=1): the x64 package into a folder of the IT department's choosing with
#     the PATH entry (INSTALLDIR=C:\Tools\Varnel\ ADDTOPATH=1), the x86 one into Program Files
#     without it;
#   - per user (ALLUSERS="") with the PATH entry.
# Installed: one product registered, at this version, where Apps & features says (its
# InstallLocation); the files, the Start menu shortcut and the PATH entry where they belong, the
# PATH otherwise as before (no empty entry); the installed programs' version resources (what
# Explorer's Properties show); the installed varnel-flash.exe --version and a whole update of the
# native device simulator through it. Removed, with the uninstaller the system lists, run
# silently: no file, folder, PATH entry or registry value of Varnel remains, and each PATH is the
# same string as before.
# Where this machine cannot run 32-bit programs, the 32-bit programs are installed, read and
# removed, but not run (said in the output).
#
#   install_cycle.sh PACKAGES_DIR NATIVE_BIN_DIR PROBE_BIN_DIR SOURCE_DIR
set -euo pipefail
packages=$(readlink -f "$1")
native_bin=$(readlink -f "$2")
probe_bin=$(readlink -f "$3")
source_dir=$(readlink -f "$4")
source "$source_dir/scripts/lib/wine_session.sh"
source "$source_dir/scripts/lib/xvfb_session.sh"  # its simulator helpers
source "$source_dir/scripts/lib/windows_msi.sh"
source "$source_dir/scripts/lib/i386_support.sh"

version=$(sed -n 's/^project(Varnel VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-install.XXXXXX")
cleanup() {
  xs_stop_all
  ws_stop_prefix
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL [$arch/$mode]: $*" >&2
  failures=$((failures + 1))
}

# 16 KiB of firmware at the program flash's address.
yes "Varnel installed update firmware" | head -c 16384 >"$work/firmware.bin" || true
objcopy -I binary -O ihex --change-addresses 0x1D000000 "$work/firmware.bin" "$work/firmware.hex"

started=$SECONDS
ws_start_prefix "$work"
echo "wine prefix ready in $((SECONDS - started)) s"
drive_c=$WINEPREFIX/drive_c

# Runs a Windows program of the prefix; its output without CRs, whatever its exit status.
run_wine() {
  { wine "$@" 2>/dev/null || true; } | tr -d '\r'
}
# msiexec silently. An empty property is written "ALLUSERS=" as the last argument: wine quotes
# the arguments it passes on, so msiexec would read ALLUSERS="" as two backslashes, and a
# property with nothing after it as taking the next argument for its value.
msiexec_quiet() {
  local status=0
  wine msiexec /qn "$@" >/dev/null 2>&1 || status=$?
  return $status
}
user_path() {
  run_wine reg query 'HKCU\Environment' /v PATH | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
machine_path() {
  run_wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH |
    sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# A PATH value as its entries, one a line.
path_entries() {
  tr ';' '\n' <<<"$1"
}
# C:\... for a folder under the prefix's drive C.
windows_dir_of() {
  local dir
  dir=$(ws_windows_path "$1")
  echo "C:${dir#Z:"$(ws_windows_path "$drive_c" | sed 's/^Z://')"}"
}
# The Uninstall entries of Varnel that Windows lists (the machine's, a 32-bit package's in the
# 32-bit view of the registry, the user's): "KEY|DisplayVersion|UninstallString|InstallLocation"
# a line.
uninstall_entries() {
  local key
  for key in HKLM\\Software HKLM\\Software\\WOW6432Node HKCU\\Software; do
    run_wine reg query "$key\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s |
      awk '/^HKEY_/ {if (name) print key "|" ver "|" un "|" loc; key=$0; name=""; ver=""; un=""; loc=""}
           /^ +DisplayName +REG_SZ +Varnel$/ {name=1}
           /^ +DisplayVersion +REG_SZ/ {ver=$3}
           /^ +UninstallString +REG_/ {sub(/^ +UninstallString +REG_[A-Z_]+ +/, ""); un=$0}
           /^ +InstallLocation +REG_/ {sub(/^ +InstallLocation +REG_[A-Z_]+ +/, ""); loc=$0}
           END {if (name) print key "|" ver "|" un "|" loc}'
  done
}
# Everything of Varnel left in the prefix: files under drive C and, with the server stopped so
# that the registry is written out, values naming it.
leftovers() {
  (cd "$drive_c" && find . -ipath '*varnel*')
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  grep -i -l -e varnel -e mavo "$WINEPREFIX"/*.reg || true
  ws_restart_server >/dev/null || true
}

# check_installed DIR START_MENU PATH_VALUE PATH_BEFORE ON_PATH(1|0)
check_installed() {
  local dir=$1 start_menu=$2 path_value=$3 path_before=$4 on_path=$5
  local entries windows_dir location
  windows_dir=$(windows_dir_of "$dir")
  entries=$(uninstall_entries)
  [[ $(grep -c . <<<"$entries") == 1 ]] || fail "not exactly one product registered: $entries"
  [[ $(cut -d'|' -f2 <<<"$entries") == "$version" ]] || fail "registered version is not $version: $entries"
  location=$(cut -d'|' -f4 <<<"$entries")
  [[ ${location,,} == "${windows_dir,,}\\" ]] ||
    fail "Apps & features gives the InstallLocation '$location', not $windows_dir\\"
  local file
  for file in varnel.exe varnel-flash.exe README.txt MANUAL.html LICENSE.txt varnel.ico; do
    [[ -f "$dir/$file" ]] || fail "$file is not in ${dir#"$drive_c"/}"
  done
  local shortcut="$start_menu/Varnel firmware updater.lnk"
  if [[ ! -f "$shortcut" ]]; then
    fail "no Start menu shortcut in ${start_menu#"$drive_c"/}"
  elif ! strings -a "$shortcut" | grep -qi 'varnel\.exe'; then
    fail "the Start menu shortcut does not start varnel.exe"
  fi
  # The folder on the PATH once, or not at all; the other entries as they were, none empty.
  local others
  others=$(path_entries "$path_value" | grep -vixF -- "$windows_dir\\" || true)
  [[ $(path_entries "$path_value" | grep -cixF -- "$windows_dir\\") == "$on_path" ]] ||
    fail "the PATH ($path_value) has $windows_dir not $on_path time(s)"
  [[ $others == "$(path_entries "$path_before")" || ( -z $others && -z $path_before ) ]] ||
    fail "the PATH's other entries changed: '$path_value', before '$path_before'"
  [[ $path_value != *";;"* ]] || fail "the PATH has an empty entry: $path_value"
  # What Explorer's Properties show of the installed programs.
  local program
  for program in varnel varnel-flash; do
    run_wine "$probe_bin/varnel-version-probe.exe" "$(ws_windows_path "$dir/$program.exe")" \
      >"$work/properties"
    grep -qx "file-version: $version.0" "$work/properties" || fail "$program.exe: file version"
    grep -qx "ProductVersion: $version" "$work/properties" || fail "$program.exe: product version"
    grep -qx "OriginalFilename: $program.exe" "$work/properties" || fail "$program.exe: file name"
    grep -qx "CompanyName: MAVO" "$work/properties" || fail "$program.exe: company"
    grep -q "processorArchitecture=\"$manifest_arch\"" "$work/properties" ||
      fail "$program.exe: its manifest is not for $manifest_arch"
  done
  if ((runnable)); then
    local said
    said=$(cd "$work" && run_wine "$dir/varnel-flash.exe" --version | head -n1)
    [[ $said == *"$version"* ]] || fail "the installed varnel-flash.exe --version says '$said'"
    rm -f "$work/flash.bin" "$work/devsim.in" "$work/devsim.out"
    xs_start_devsim "$native_bin" "$work" --line-rate 460800 --no-fpga --dump-flash "$work/flash.bin" ||
      exit 1
    ws_map_com_port 7 "$XS_PTY"
    local status=0
    wine "$dir/varnel-flash.exe" --port COM7 --hex "$(ws_windows_path "$work/firmware.hex")" \
      >"$work/out" 2>"$work/err" {XS_DEVSIM_STDIN}>&- || status=$?
    xs_stop_devsim
    ws_unmap_com_port 7
    [[ $status == 0 ]] || fail "the installed varnel-flash.exe's update ended with $status: $(tail -n2 "$work/err")"
    cmp -s "$work/flash.bin" "$work/firmware.bin" || fail "the device's flash differs from the file"
  fi
}

uninstall_and_check() {
  local extra=("$@")
  local entries un
  entries=$(uninstall_entries)
  un=$(cut -d'|' -f3 <<<"$entries" | head -n1)
  [[ $un == MsiExec.exe\ /X\{* ]] || { fail "no uninstaller listed: '$entries'"; return; }
  # shellcheck disable=SC2086  # "MsiExec.exe /X{...}" is a command line
  msiexec_quiet ${un#MsiExec.exe } ${extra[@]+"${extra[@]}"} || fail "the uninstaller failed"
  [[ -z "$(uninstall_entries)" ]] || fail "still registered after the removal"
  [[ $(user_path) == "$before_user_path" ]] ||
    fail "the user's PATH is '$(user_path)', before it was '$before_user_path'"
  [[ $(machine_path) == "$before_machine_path" ]] ||
    fail "the machine's PATH is '$(machine_path)', before it was '$before_machine_path'"
  local left
  left=$(leftovers)
  [[ -z "$left" ]] || fail "left behind: $left"
}

# What one cycle came to, from the failures counted before it.
outcome_since() {
  if ((failures == $1)); then
    echo "choices kept, installed, checked, removed cleanly"
  else
    echo "$((failures - $1)) check(s) failed"
  fi
}

profile=$drive_c/users/$(whoami)
before_user_path=$(user_path)
before_machine_path=$(machine_path)
[[ -z "$(leftovers)" ]] || { echo "the fresh prefix already names Varnel" >&2; exit 1; }

for arch in ${VARNEL_ARCHS:-x64 x86}; do
  msi=$packages/varnel-$version-windows-$arch.msi
  [[ -f "$msi" ]] || { echo "no $msi (bash scripts/package_windows.sh)" >&2; exit 1; }
  runnable=1
  program_files=$drive_c/Program\ Files
  manifest_arch=amd64
  if [[ $arch == x86 ]]; then
    program_files="$drive_c/Program Files (x86)"
    manifest_arch=x86
    if [[ ! -x /usr/lib/wine/wine ]] || ! kernel_runs_i386; then
      runnable=0
      echo "x86: this machine runs no 32-bit programs: the installed 32-bit programs are read, not run"
    fi
  fi

  # An older version of the same package, from the zip's files.
  mode=older
  rm -rf "$work/old" && mkdir -p "$work/old"
  unzip -q "$packages/varnel-$version-windows-$arch.zip" -d "$work/old"
  build_windows_msi "$source_dir" 0.9.0 "$arch" "$work/old" "varnel-$version-windows-$arch" \
    "$work/old/varnel-0.9.0.msi" >/dev/null 2>&1 || fail "no older package"
  old_msi=$(ws_windows_path "$work/old/varnel-0.9.0.msi")
  start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

  # Per machine: the choices given to the older version only.
  mode=per-machine
  started=$SECONDS failed_before=$failures
  if [[ $arch == x64 ]]; then
    machine_dir=$drive_c/Tools/Varnel machine_on_path=1
    machine_choices=(ADDTOPATH=1 'INSTALLDIR=C:\Tools\Varnel\')
  else
    machine_dir=$program_files/Varnel machine_on_path=0 machine_choices=()
  fi
  msiexec_quiet /i "$old_msi" ALLUSERS=1 "${machine_choices[@]}" || fail "the older version did not install"
  [[ $(uninstall_entries | cut -d'|' -f2) == 0.9.0 ]] || fail "the older version is not registered"
  msiexec_quiet /i "$(ws_windows_path "$msi")" ALLUSERS=1 || fail "msiexec /i failed"
  check_installed "$machine_dir" "$start_menu" "$(machine_path)" "$before_machine_path" "$machine_on_path"
  uninstall_and_check
  echo "$arch per-machine (${machine_choices[*]:-the defaults}, upgraded over 0.9.0):" \
    "$(outcome_since "$failed_before") in $((SECONDS - started)) s"

  # Wine has no per-user installation of its own (it installs per machine whatever ALLUSERS=2
  # and MSIINSTALLPERUSER=1 say, where Windows installs per user): an empty ALLUSERS asks for it,
  # at the removal too.
  mode=per-user
  started=$SECONDS failed_before=$failures
  msiexec_quiet /i "$old_msi" ADDTOPATH=1 ALLUSERS= || fail "the older version did not install"
  msiexec_quiet /i "$(ws_windows_path "$msi")" ALLUSERS= || fail "msiexec /i failed"
  check_installed "$profile/AppData/Local/Programs/Varnel" "$start_menu" "$(user_path)" \
    "$before_user_path" 1
  uninstall_and_check ALLUSERS=
  echo "$arch per-user (ADDTOPATH=1, upgraded over 0.9.0): $(outcome_since "$failed_before") in" \
    "$((SECONDS - started)) s"
done

if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "the installers install, upgrade, run and remove cleanly under wine"
