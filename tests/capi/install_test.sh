#!/usr/bin/env bash
# The installed library as other projects take it: cmake --install into a folder, then the C
# example built there with pkg-config and with find_package(Varnel), each run (it loads
# libvarnel.so.1 and tries a port that is not there: exit 3, as varnel-flash), and the installed
# Python package finding the library where the system's loader looks.
#
#   install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
prefix=$work/prefix
cmake --install "$build/capi" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name libvarnel.so.1 | head -1)")
[[ -n "$libdir" ]] || fail "no libvarnel.so.1 installed"

runs_against_nothing() {
  local program=$1 status=0
  LD_LIBRARY_PATH="$libdir" "$program" /nonexistent/ttyX "$source/examples/example_firmware.hex" \
    >"$work/out.txt" 2>&1 || status=$?
  [[ $status -eq 3 ]] || { cat "$work/out.txt" >&2; fail "$program exited $status, not 3"; }
  grep -q "^libvarnel [0-9.]*$" "$work/out.txt" || fail "$program did not print the version"
  grep -q "port-not-opened" "$work/out.txt" || fail "$program did not tell the failure"
}

# pkg-config, from the installed varnel.pc (its prefix is where it lies).
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs varnel)
cc -std=c99 -Wall -Werror "$source/examples/flash.c" $flags -o "$work/flash-pc"
runs_against_nothing "$work/flash-pc"

# find_package(Varnel).
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(station C)
find_package(Varnel 1.0 REQUIRED)
add_executable(flash $source/examples/flash.c)
target_link_libraries(flash PRIVATE Varnel::varnel)
CMAKE
cmake -S "$work/project" -B "$work/project/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || { cat "$work/cmake.log" >&2; fail "find_package(Varnel) failed"; }
cmake --build "$work/project/build" >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the find_package project did not build"; }
runs_against_nothing "$work/project/build/flash"

# The installed Python package, the library found by the loader's own search.
unset VARNEL_LIBRARY
version=$(cd "$work" && PYTHONPATH="$prefix/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" \
  /usr/bin/python3 -c 'import varnel; print(varnel.version())')
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "python: version '$version'"
echo "PASS: pkg-config, find_package(Varnel) and the Python package from the installed tree"
