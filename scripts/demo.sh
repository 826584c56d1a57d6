#!/usr/bin/env bash
# Builds Morvelan from scratch (Release, into build-demo/), makes a small demo board in a
# temporary directory and runs Morvelan on it in this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/deps.sh
rm -rf build-demo
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVELAN_SANITIZE=OFF -DMORVELAN_TESTS=OFF
cmake --build build-demo -j"$(nproc)"

board=$(mktemp -d "${TMPDIR:-/tmp}/morvelan-demo.XXXXXX")
python3 scripts/demo_board.py "$board" "$root/build-demo/bin/morvelan"

# The archiver front ends (PKUNZIP.EXE, ARJ.EXE, ...) live beside the program.
export PATH="$root/build-demo/bin:$PATH"
status=0
(cd "$board/C/BBS/UTIL" && ./morvelan) || status=$?

cat <<MSG

The demo board is in $board (drive C: is $board/C).
Its area lists are under $board/C/FILES; run Morvelan on it again with:
  PATH="$root/build-demo/bin:\$PATH" $board/C/BBS/UTIL/morvelan
MSG
exit "$status"
