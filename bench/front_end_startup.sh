#!/usr/bin/env bash
# Start-up cost of a front end, which is most of what a description costs (one runs per archive):
# the median wall time of RUNS runs of PKUNZIP.EXE taking FILE_ID.DIZ out of a small ZIP, against
# `unzip -p` on the same file.
#   bench/front_end_startup.sh [BINDIR] [RUNS]     (BINDIR defaults to build/bin, RUNS to 500)
set -euo pipefail
bin="${1:-$(dirname "$0")/../build/bin}"
runs="${2:-500}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/out"
python3 - "$work/tool.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("FILE_ID.DIZ", "A small tool, version 1.0\r\nFor the bench.\r\n")
    z.writestr("TOOL.EXE", bytes(range(256)) * 64)
PY
python3 - "$runs" "$bin/PKUNZIP.EXE" "$work" <<'PY'
import statistics, subprocess, sys, time
runs, front_end, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
def median_ms(args):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
    return statistics.median(times)
ours = median_ms([front_end, work + "/tool.zip", work + "/out/", "FILE_ID.DIZ"])
unzip = median_ms(["unzip", "-p", work + "/tool.zip", "FILE_ID.DIZ"])
print(f"{runs} runs, median: PKUNZIP.EXE {ours:.2f} ms, unzip -p {unzip:.2f} ms, ratio {ours / unzip:.2f}")
PY
