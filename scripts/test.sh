#!/usr/bin/env bash
# Builds everything from scratch with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -rf build
cmake -S . -B build -G Ninja -DMORVELAN_SANITIZE=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
