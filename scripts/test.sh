#!/usr/bin/env bash
# Installs what is missing, builds the tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (the window and the benchmarks compiled in),
# and runs every test: the test programs, the browser checks beside them,
# and the native window's check on the same build. The test steps all run
# even when one fails. At its end it prints each step's wall and CPU time
# and the cases that passed, failed and were skipped.
# KR_SKIP_WINDOW_CHECK=1 skips the window check.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=build-tests
jobs=$(nproc)
LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
started=$(date +%s%N)
steps=()
failed=()

# The CPU time (user + system, in seconds) in the output of `times`.
cpu_of() { awk '{ for (i = 1; i <= NF; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] } } END { printf "%.0f", t }' "$1"; }

# step NAME COMMAND...: runs one step, noting its wall time and the CPU time
# of everything it ran. A failed step is remembered. A step run in the
# background leaves its record in files only: its caller lists its name.
step() {
  local name=$1 key=${1// /-} t0 rc
  shift
  [[ " ${steps[*]} " == *" $name "* ]] || steps+=("$name")
  t0=$(date +%s%N)
  (
    set +e
    "$@"
    rc=$?
    times >"$LOGS/cpu-$key"
    exit $rc
  )
  rc=$?
  echo $((($(date +%s%N) - t0) / 1000000000)) >"$LOGS/wall-$key"
  ((rc == 0)) || failed+=("$name")
  return $rc
}

# What the steps' times come to, and the cases the tests counted.
report() {
  echo
  printf '%-16s %8s %12s\n' "step" "wall" "CPU (u+s)"
  local name key
  for name in "${steps[@]}"; do
    key=${name// /-}
    [[ -f $LOGS/wall-$key ]] || continue
    printf '%-16s %7ss %11ss\n' "$name" "$(cat "$LOGS/wall-$key")" "$(cpu_of "$LOGS/cpu-$key")"
  done
  printf '%-16s %7ss\n' "in all" $((($(date +%s%N) - started) / 1000000000))
  if ((${#failed[@]})); then
    echo "Failed: ${failed[*]}"
  fi
  [[ -d $BUILD/test-results ]] && python3 scripts/test-summary.py "$BUILD/test-results"
}

run_setup() { scripts/setup.sh; }
run_checks() { scripts/check-format.sh && scripts/check-layers.py; }
run_configure() { cmake -S . -B "$BUILD" -G Ninja -DKR_SANITIZE=ON -DKR_WINDOW=ON -DKR_TESTS=ON >/dev/null; }
run_build() { cmake --build "$BUILD" -j "$jobs"; }
export ASAN_OPTIONS=abort_on_error=0
# The recognition helper's engine waits for its own threads by spinning:
# beside other tests on a small machine one reading took ten times the CPU
# of a one-thread reading, and longer. The tests read with one thread.
export KR_OCR_THREADS=${KR_OCR_THREADS:-1}
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# On a fresh build ctest knows no test's length and starts them in the
# order they were listed, so a long one can start last and hold the run
# open alone: the slowest are given their usual times to start first.
seed_costs() {
  local costs=$BUILD/Testing/Temporary/CTestCostData.txt
  [[ -f $costs ]] && return
  mkdir -p "$(dirname "$costs")"
  grep -v '^#' tests/ctest-costs.txt >"$costs"
}
run_units() { seed_costs && ctest --test-dir "$BUILD" --output-on-failure -j "$jobs" --timeout 600 -LE browser; }
run_browser() { ctest --test-dir "$BUILD" --output-on-failure -j 2 -L browser; }
run_window() { KR_BUILD_DIR=$BUILD scripts/window-check.sh; }

# Only this run's results are counted.
rm -rf "$BUILD/test-results"
for s in setup checks configure build; do
  if ! step "$s" "run_$s"; then
    report
    exit 1
  fi
done

# The browser checks run in networks of their own beside the test programs;
# their report is shown once the programs are done.
steps+=("browser checks")
step "browser checks" run_browser >"$LOGS/browser.txt" 2>&1 &
browser=$!
step "unit tests" run_units
if [[ ${KR_SKIP_WINDOW_CHECK:-0} != 1 ]]; then
  step "window check" run_window
fi
# The background step's record comes back through its files.
wait $browser || failed+=("browser checks")
cat "$LOGS/browser.txt"

report
((${#failed[@]} == 0))
