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
# The native window on a virtual display, from a build of its own (the
# sanitized build above has no window). KR_SKIP_WINDOW_CHECK=1 skips it.
if [[ ${KR_SKIP_WINDOW_CHECK:-0} != 1 ]]; then
  KR_JOBS=$jobs scripts/window-check.sh
fi
