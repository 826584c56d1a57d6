#!/usr/bin/env bash
# Builds everything from scratch with AddressSanitizer and UndefinedBehaviorSanitizer (into
# build-test/), builds the fuzz targets (clang) and runs each one for a bounded number of inputs
# (scripts/fuzz.sh runs them for longer), builds a Release tree too (build-test-release/: its
# optimiser warns where the debug one does not, and it is the tree the install test installs),
# then runs every unit and end-to-end test; ctest's summary is the last thing said.
#
# It never touches build/, the tree of the README's install recipe, so an install after the tests
# is still the Release program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
rm -rf build-test build-test-release
cmake -S . -B build-test -G Ninja -DMORVELAN_SANITIZE=ON
cmake --build build-test -j"$(nproc)"
# At most 8 seconds a target: under a minute for all of them on two cores.
scripts/fuzz.sh --fresh --runs 30000 --time 8
cmake -S . -B build-test-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELAN_SANITIZE=OFF
cmake --build build-test-release -j"$(nproc)"
# What cmake --install puts under a prefix, and the Debian package cpack makes of it, from the
# Release tree (a sanitizer tree refuses both).
ctest --test-dir build-test-release --output-on-failure -R '^(InstallE2eTest|DebianPackageTest)\.'
ctest --test-dir build-test --output-on-failure -j"$(nproc)"
