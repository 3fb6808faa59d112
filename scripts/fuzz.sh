#!/usr/bin/env bash
# Fuzzes one target of fuzz/ with libFuzzer for a while.
# Usage: scripts/fuzz.sh TARGET SECONDS
#   TARGET: template_source, template_filters, numbers, json_reader,
#           session_cookie, form_readers, request_head, image or pdf_text
# Builds the clang-instrumented programs in build-fuzz/ (installing clang's
# libFuzzer and sanitizer runtimes when missing), then runs the target on a
# scratch copy of its corpus. New inputs stay in build-fuzz/; a crash, a hang
# or a runaway allocation is written to fuzz/corpus/TARGET/ (crash-*,
# timeout-*, oom-*), where the ordinary test run replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ $# -ne 2 ]]; then
  echo "usage: scripts/fuzz.sh TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
if [[ ! -d fuzz/corpus/$target ]]; then
  echo "no such target: $target (see fuzz/corpus/)" >&2
  exit 2
fi
scripts/setup.sh --no-window --fuzz
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKR_FUZZ=ON -DKR_TESTS=OFF -DKR_WINDOW=OFF >/dev/null
cmake --build build-fuzz -j "${KR_JOBS:-4}" --target "fuzz_$target"
work=build-fuzz/corpus/$target
mkdir -p "$work"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
extra=()
# That target keeps one listener running from input to input: what its
# threads hold when a run ends is not a leak of one input.
[[ $target == request_head ]] && extra+=(-detect_leaks=0)
exec "build-fuzz/fuzz_$target" "$work" "fuzz/corpus/$target" "${extra[@]}" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="fuzz/corpus/$target/" -print_final_stats=1
