#!/usr/bin/env bash
# Builds everything from scratch with AddressSanitizer and UndefinedBehaviorSanitizer, builds the
# fuzz targets (clang) and runs each one for a bounded number of inputs (scripts/fuzz.sh runs them
# for longer), builds a Release tree too (its optimiser warns where the debug one does not), then
# runs every unit and end-to-end test; ctest's summary is the last thing said.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -rf build
cmake -S . -B build -G Ninja -DMORVELAN_SANITIZE=ON
cmake --build build -j"$(nproc)"
# At most 8 seconds a target: under a minute for all of them on two cores.
scripts/fuzz.sh --fresh --runs 30000 --time 8
rm -rf build-rel
cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-rel -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
