#!/usr/bin/env bash
# Line and branch coverage of the core (engine/, ports/, serial/, files/, the workflow in ui/,
# runner/) by the test suite: builds the coverage preset, runs the tests without a display (the
# dialog's tests need one and add nothing to the core), and writes build/coverage/coverage.txt
# and coverage.html.
# Not part of CI: a figure to look at, not a gate.
#   bash scripts/coverage.sh
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh coverage
cmake --preset coverage
cmake --build --preset coverage
find build/coverage -name '*.gcda' -delete
ctest --test-dir build/coverage --output-on-failure -E 'Dialog|dialog|Xvfb|Screenshot' || true

filters=(--filter 'engine/' --filter 'ports/' --filter 'serial/' --filter 'files/' --filter 'ui/[^/]+$'
         --filter 'runner/')
gcovr --root . "${filters[@]}" --exclude-unreachable-branches --txt build/coverage/coverage.txt \
  --html-details build/coverage/coverage.html build/coverage
cat build/coverage/coverage.txt
