#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UndefinedBehaviorSanitizer, into
# build-fuzz/) and runs each of them, several at a time. Fails when any target finds a crash, a
# leak, a hang or a broken invariant; the input is saved as build-fuzz/artifacts/<target>-*.
#
#   scripts/fuzz.sh                      every target for 10 minutes
#   scripts/fuzz.sh --time 3600 fbbs     one target for an hour
#   scripts/fuzz.sh --runs 20000         every target for 20000 runs (the test command's check)
#
# Options: --runs N, --time SECONDS (both may be given; whichever comes first ends a target),
# --jobs N (targets at once, default the number of cores), --fresh (rebuild from scratch).
# New inputs are kept in build-fuzz/corpus/<target>/ and taken up again by the next run; the
# seeds in fuzz/corpus/<target>/ are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

runs=""
seconds=""
jobs=$(nproc)
fresh=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --time) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --fresh) fresh=1; shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ -z "$runs" ] && [ -z "$seconds" ] && seconds=600

build=$root/build-fuzz
[ "$fresh" -eq 1 ] && rm -rf "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVELAN_FUZZ=ON -DMORVELAN_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target morvelan_fuzzers

if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

mkdir -p "$build/logs" "$build/artifacts"
flags=(-timeout=10 -rss_limit_mb=2048 -print_final_stats=1)
[ -n "$runs" ] && flags+=(-runs="$runs")
[ -n "$seconds" ] && flags+=(-max_total_time="$seconds")

# One target: its own work corpus first (new inputs go there), the seeds after it. Its exit
# status is left in logs/<target>.status.
run_one() {
  local name=$1
  local binary=$build/bin/${name}_fuzz
  local log=$build/logs/$name.log
  local status=0
  if [ ! -x "$binary" ] || [ ! -d "fuzz/corpus/$name" ]; then
    echo "no fuzz target or seed corpus named $name" >"$log"
    status=1
  else
    mkdir -p "$build/corpus/$name"
    "$binary" "${flags[@]}" -artifact_prefix="$build/artifacts/$name-" \
      "$build/corpus/$name" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  fi
  echo "$status" >"$build/logs/$name.status"
}

# A line per target: runs, coverage (edges), features, corpus size, and the outcome.
report() {
  local name=$1
  local log=$build/logs/$name.log
  local executed cov ft corp
  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$( (grep -o 'cov: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  ft=$( (grep -o 'ft: [0-9]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  corp=$( (grep -o 'corp: [0-9]*/[0-9a-zA-Z]*' "$log" || true) | tail -1 | cut -d' ' -f2)
  printf '%-22s runs %-9s cov %-6s ft %-7s corpus %-10s %s\n' "$name" "${executed:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$([ "$(cat "$build/logs/$name.status")" = 0 ] && echo ok || echo FAILED)"
}

for name in "${targets[@]}"; do
  rm -f "$build/logs/$name.status"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait
failed=()
for name in "${targets[@]}"; do
  [ "$(cat "$build/logs/$name.status" 2>/dev/null)" = 0 ] || failed+=("$name")
done

echo
for name in "${targets[@]}"; do report "$name"; done
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo
    echo "== $name failed (full log: build-fuzz/logs/$name.log)"
    grep -E 'invariant broken|ERROR: |SUMMARY: |^  [^ ]|Test unit written|no fuzz target' "$build/logs/$name.log" |
      head -20 || tail -5 "$build/logs/$name.log"
  done
  exit 1
fi
