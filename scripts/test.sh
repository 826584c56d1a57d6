#!/usr/bin/env bash
# Builds everything from scratch with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, then builds the fuzz targets (clang) and runs each one for a bounded number of
# inputs (scripts/fuzz.sh runs them for longer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -rf build
cmake -S . -B build -G Ninja -DMORVELAN_SANITIZE=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# At most 8 seconds a target: under a minute for all of them on two cores.
scripts/fuzz.sh --fresh --runs 30000 --time 8
