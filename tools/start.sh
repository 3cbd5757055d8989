#!/usr/bin/env bash
# Sets up the machine, builds, and starts the board simulator.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake -S . -B build/normal -G Ninja >/dev/null
ninja -C build/normal velmora
exec build/normal/lib/zephyr-host/velmora "$@"
