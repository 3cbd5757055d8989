#!/usr/bin/env bash
# Sets up the machine, builds, and starts the REPL in the terminal (`velmora run`
# without a program; options such as --root DIR are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake -S . -B build/normal -G Ninja >/dev/null
ninja -C build/normal velmora
exec build/normal/lib/zephyr-host/velmora run "$@"
