#!/usr/bin/env bash
# pip install ./python works offline, and the installed package loads the library.
#
#   install_test.sh PYTHON PACKAGE_DIR LIBRARY
set -euo pipefail
python=$1 package=$2 library=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/varnel-pip.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A copy: a build leaves its folders in the source tree otherwise.
cp -r "$package" "$work/src"
"$python" -m pip install --quiet --no-index --no-build-isolation --disable-pip-version-check \
  --target "$work/site" "$work/src"
[[ -f "$work/site/varnel/py.typed" ]] || { echo "FAIL: py.typed not installed" >&2; exit 1; }
version=$(cd "$work" && PYTHONPATH="$work/site" VARNEL_LIBRARY="$library" \
  "$python" -c 'import varnel, sys; assert varnel.__file__.startswith(sys.argv[1]); print(varnel.version())' "$work/site")
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "FAIL: version '$version'" >&2; exit 1; }
echo "PASS: installed offline; the installed package loads libvarnel $version"
