#!/usr/bin/env bash
# Installs what is missing, builds Kestrum and starts it with its default
# data folder. Extra arguments go to the program (for example --no-open).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKR_TESTS=OFF >/dev/null
cmake --build build -j "$(nproc)"
exec build/kestrum "$@"
