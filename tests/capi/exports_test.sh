#!/usr/bin/env bash
# libvarnel exports its C interface alone: every dynamic symbol it defines is a varnel_* function
# (or the version node that names them), and it carries the SONAME callers link against.
#
#   exports_test.sh LIBRARY
set -euo pipefail
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $3}' | sed 's/@.*//')
[[ -n "$symbols" ]] || { echo "FAIL: $library defines no symbols" >&2; exit 1; }
others=$(grep -vE '^(varnel_[a-z0-9_]+|VARNEL_[0-9]+)$' <<<"$symbols" || true)
if [[ -n "$others" ]]; then
  echo "FAIL: $library exports more than varnel_*:" >&2
  head -20 <<<"$others" >&2
  exit 1
fi
grep -qx varnel_run <<<"$symbols" || { echo "FAIL: varnel_run is not exported" >&2; exit 1; }
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[[ "$soname" == libvarnel.so.1 ]] || { echo "FAIL: SONAME is '$soname'" >&2; exit 1; }
echo "PASS: $(wc -l <<<"$symbols") symbols, all varnel_*; SONAME $soname"
