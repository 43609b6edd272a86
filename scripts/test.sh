#!/usr/bin/env bash
# Installs what is missing, then configures, builds and runs every test of one preset
# (default: "default"; also "asan" and "tsan"). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

preset="${1:-default}"
bash scripts/deps.sh

cmake --preset "$preset"
cmake --build --preset "$preset"
ctest --preset "$preset"
