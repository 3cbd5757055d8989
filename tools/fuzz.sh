#!/usr/bin/env bash
# Builds the fuzz configuration (clang, libFuzzer, ASan + UBSan) in build/fuzz
# and runs every fuzz target of tests/fuzz over its corpus.
#
#   tools/fuzz.sh [--time SECONDS] [--check] [NAME...]
#
# Each target fuzzes for SECONDS (default $FUZZ_TIME, else 20), starting from
# tests/fuzz/corpus/NAME and the inputs earlier runs found (kept, outside the
# tree, in build/fuzz/work/NAME). --check only runs every corpus input once.
# NAME limits the run to the named targets (fuzz_NAME). Any crash, sanitizer
# report, failed check or input slower than $FUZZ_INPUT_TIMEOUT seconds
# (default 10) fails the run; the input is left in build/fuzz/artifacts/ and
# the log in build/fuzz/logs/NAME.log. A crash input, once minimised (run the
# target with -minimize_crash=1 -runs=10000 on it), goes into the target's
# corpus and stays there.
set -euo pipefail
cd "$(dirname "$0")/.."

time_each=${FUZZ_TIME:-20}
input_timeout=${FUZZ_INPUT_TIMEOUT:-10}
check_only=0
names=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time_each=$2; shift 2 ;;
    --check) check_only=1; shift ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) names+=("$1"); shift ;;
  esac
done

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DVELMORA_FUZZ=ON >/dev/null
ninja -C "$build" -j "$(nproc)" velmora_fuzz_targets

if [ ${#names[@]} -eq 0 ]; then
  for exe in "$build"/tests/fuzz/fuzz_*; do
    [ -f "$exe" ] && [ -x "$exe" ] && names+=("$(basename "$exe" | sed 's/^fuzz_//')")
  done
fi
[ ${#names[@]} -gt 0 ] || { echo "fuzz.sh: no fuzz targets were built" >&2; exit 1; }

mkdir -p "$build/logs" "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:handle_abort=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
status=0
for name in "${names[@]}"; do
  exe="$build/tests/fuzz/fuzz_$name"
  corpus="tests/fuzz/corpus/$name"
  log="$build/logs/$name.log"
  [ -x "$exe" ] || { echo "fuzz.sh: no target fuzz_$name" >&2; status=1; continue; }
  [ -d "$corpus" ] || { echo "fuzz.sh: fuzz_$name has no corpus $corpus" >&2; status=1; continue; }
  args=(-timeout="$input_timeout" -artifact_prefix="$build/artifacts/$name-" -print_final_stats=1)
  [ -f "tests/fuzz/dict/$name.dict" ] && args+=(-dict="tests/fuzz/dict/$name.dict")
  if [ $check_only = 1 ]; then
    args+=(-runs=0 "$corpus")
  else
    work="$build/work/$name"
    mkdir -p "$work"
    # New inputs go to the first directory, outside the tree.
    args+=(-max_total_time="$time_each" "$work" "$corpus")
  fi
  if "$exe" "${args[@]}" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 || true)
    echo "fuzz: $name ok (${runs:-?} inputs${cov:+, $cov})"
  else
    status=1
    echo "fuzz: $name FAILED; log: $log"
    tail -n 60 "$log"
    ls -1 "$build/artifacts/$name-"* 2>/dev/null | sed 's/^/fuzz: input left in /' || true
  fi
done
exit $status
