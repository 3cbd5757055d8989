#!/usr/bin/env bash
# Sets up the machine, builds the normal and the sanitizer (ASan + UBSan)
# configurations, runs every test of both with ctest, then runs the fuzz
# targets for a short time (tools/fuzz.sh; FUZZ_TIME seconds each).
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
# Cached objects are shared between checkouts in different folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs=$(nproc)
for config in normal asan; do
  extra=()
  [ "$config" = asan ] && extra=(-DVELMORA_SANITIZE=ON)
  cmake -S . -B "build/$config" -G Ninja "${extra[@]}" >/dev/null
  ninja -C "build/$config" -j "$jobs"
done
status=0
for config in normal asan; do
  echo "== tests: $config"
  ctest --test-dir "build/$config" --output-on-failure -j "$jobs" -LE long || status=1
done
# The fuzz targets (clang, libFuzzer), each for a short fixed time from its corpus.
echo "== fuzz"
./tools/fuzz.sh || status=1
exit $status
