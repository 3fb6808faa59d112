#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-window
scripts/check-format.sh
scripts/check-layers.py
jobs=$(nproc)
cmake -S . -B build-tests -G Ninja -DKR_SANITIZE=ON -DKR_WINDOW=OFF -DKR_TESTS=ON >/dev/null
cmake --build build-tests -j "$jobs"
export ASAN_OPTIONS=abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-tests --output-on-failure -j "$jobs" --timeout 600
