#!/usr/bin/env bash
# Checks that the source tree keeps its layers one-way: every project include of a file must point
# to its own folder or to a folder below it, and the portable core includes no platform or toolkit
# header. Prints each offending line and exits 1; exits 0 when the tree is clean.
#
#   bash scripts/check_layers.sh [ROOT]      (ROOT: the source tree, by default this checkout)
#
# The layers (docs/architecture.md):
#   base <- ports <- serial; base <- files; files, serial <- engine <- ui (the workflow; its
#   dialogs below ui/) <- runner <- cli
#   base <- files <- bundle (the signed bundle; its tool in bundle/tool) <- ui, runner, cli
#   capi (libvarnel, the C interface in include/varnel) stands on the runner beside cli; its
#   callers (examples, tests/capi) reach the public header alone
#   sim stands apart: it shares nothing with the host, not even the ground floor's CRC.
#   bench and tests reach what they measure, never a test header of another part.
set -euo pipefail

root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# Folder or file (the longest match wins): the areas its project includes may name. An area is a
# top folder, or tests/<part> for the test folders.
rules=(
  "base: base"
  "ports: base ports"
  "files: base files"
  "serial: base ports serial"
  "engine: base files ports serial engine"
  "bundle: base files bundle"
  "ui: base files ports serial engine bundle ui"
  "runner: base files ports serial engine bundle ui runner"
  "cli: base files ports serial engine bundle ui runner cli"
  "capi: base files ports serial engine bundle ui runner capi"
  "include: include"
  "examples: include"
  "python: include"
  "cli/simulated_device.cpp: base files ports serial engine bundle ui runner cli sim"
  "sim: sim"
  "bench: base files ports serial engine bundle ui runner cli sim bench"
  "tests/base: base tests/base"
  "tests/ports: base ports tests/ports"
  "tests/files: base files tests/files"
  "tests/bundle: base files bundle tests/bundle tests/files"
  "tests/serial: base ports serial sim tests/serial tests/ports"
  "tests/engine: base files ports serial engine tests/engine tests/files"
  "tests/ui: base files ports serial engine ui tests/ui"
  "tests/ui/qt: base files ports serial engine bundle ui sim tests/ui tests/files"
  "tests/runner: base files ports serial engine bundle ui runner sim tests/runner tests/files"
  "tests/sim: sim tests/sim"
  "tests/e2e: base files ports serial engine ui runner cli sim tests/e2e tests/engine tests/files tests/ui tests/serial"
  "tests/cli: base files ports serial engine bundle ui runner cli sim tests/cli tests/ports tests/serial"
  "tests/fuzz: base files ports serial engine bundle sim tests/fuzz tests/engine tests/bundle"
  "tests/win32: ui tests/win32"
  "tests/capi: include tests/capi"
)

# The portable core: no system-specific or toolkit header (the ports' and the serial link's
# backends and the front ends keep those). ui/ here means the workflow's own files, not the
# dialogs in folders below it; bundle/ the library, not its tool.
core_pattern='^(base|files|engine|runner)/|^(ui|bundle)/[^/]+$'
platform_headers='^(unistd|poll|termios|fcntl|pty|dirent|dlfcn|windows|winbase|winsock2?|io|conio)\.h$|^(sys|linux|arpa|netinet)/|^Q[A-Za-z]*(/|$)'

include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]+)[">]'
project_areas=" base ports files serial engine bundle ui runner cli capi sim bench tests "

allowed_areas() {
    local path="$1" best="" best_len=-1 rule key
    for rule in "${rules[@]}"; do
        key="${rule%%:*}"
        if [[ "$path" == "$key" || "$path" == "$key"/* ]] && ((${#key} > best_len)); then
            best="${rule#*:}"
            best_len=${#key}
        fi
    done
    [[ $best_len -ge 0 ]] && echo "$best"
}

area_of() {
    local include="$1" first="${1%%/*}"
    if [[ "$first" == "tests" ]]; then
        local rest="${include#tests/}"
        echo "tests/${rest%%/*}"
    else
        echo "$first"
    fi
}

failures=0
report() {
    echo "$1" >&2
    failures=$((failures + 1))
}

while IFS= read -r -d '' file; do
    file="${file#./}"
    top="${file%%/*}"
    allowed="$(allowed_areas "$file" || true)"
    if [[ -z "$allowed" ]]; then
        report "$file: no layer rule for the folder '$top' (add it to scripts/check_layers.sh)"
        continue
    fi
    in_core=0
    [[ "$file" =~ $core_pattern ]] && in_core=1
    while IFS=: read -r line text; do
        [[ "$text" =~ $include_pattern ]] || continue
        quote="${BASH_REMATCH[1]}"
        include="${BASH_REMATCH[2]}"
        if [[ "$include" == */* && "$project_areas" == *" ${include%%/*} "* ]]; then
            area="$(area_of "$include")"
            if [[ " $allowed " != *" $area "* ]]; then
                report "$file:$line: includes \"$include\": $top may include only from: $allowed"
            fi
        elif [[ "$quote" == "<" && $in_core -eq 1 && "$include" =~ $platform_headers ]]; then
            report "$file:$line: includes <$include>: the portable core includes no platform or toolkit header"
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include' "$file" || true)
    if [[ "$top" == "files" || "$top" == "serial" ]]; then
        while IFS=: read -r line text; do
            report "$file:$line: a call-back in $top/: it takes values and returns values, and calls nothing above it"
        done < <(grep -nE '(^|[^[:alnum:]_])virtual[[:space:]]|std::function[[:space:]]*<' "$file" | grep -vE ':[[:space:]]*//' || true)
    fi
done < <(find . \( -path ./.git -o -path './build*' -o -path ./scripts -o -path ./docs \) -prune \
    -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) \
    -print0)

if ((failures > 0)); then
    echo "check_layers: $failures line(s) against the layers" >&2
    exit 1
fi
echo "check_layers: the includes follow the layers"
