#!/usr/bin/env bash
# Builds the fuzz preset (clang 14, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs each target on its seed corpus for SECONDS (default 60). A crash, a sanitizer report or a
# failed check ends the script with the target's status; the input is left in build/fuzz/.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
bash scripts/deps.sh fuzz

cmake --preset fuzz
cmake --build --preset fuzz

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
for target in rx_decoders handle_response hex_loader vme_reader sim_decoder bundle_reader \
  bundle_manifest; do
  corpus="build/fuzz/corpus/${target}"
  mkdir -p "$corpus"
  # The seeds stay as they are in the repository; what the run finds grows in build/.
  echo "== ${target}: ${seconds} s"
  log="build/fuzz/${target}.log"
  status=0
  build/fuzz/bin/varnel-fuzz-${target} -max_total_time="${seconds}" -print_final_stats=1 \
    -artifact_prefix="build/fuzz/${target}-" "$corpus" "tests/fuzz/corpus/${target}" \
    >"$log" 2>&1 || status=$?
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ *DONE" "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "fuzz: ${target} failed (status ${status}); its input is in build/fuzz/${target}-*" >&2
    exit 1
  fi
done
