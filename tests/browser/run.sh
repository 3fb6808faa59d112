#!/usr/bin/env bash
# Runs the browser checks of one way the program runs (local or server) with
# Debian's Chromium; ctest calls it with KR_BUILD_DIR set to the build folder.
# Screenshots land in $KR_BUILD_DIR/browser/screens/<mode>/.
# Usage: tests/browser/run.sh local|server [playwright options...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?usage: tests/browser/run.sh local|server}
shift
export KR_BUILD_DIR=${KR_BUILD_DIR:-$here/../../build-tests}
export KR_BROWSER_OUT=${KR_BROWSER_OUT:-$KR_BUILD_DIR/browser}
export PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
# Every page's full-page screenshots, unless the machine has fewer than four
# cores: there they took a third of the checks' time. A failed check keeps
# its picture either way.
export KR_BROWSER_SHOTS=${KR_BROWSER_SHOTS:-$(($(nproc) >= 4 ? 1 : 0))}
if [[ ! -x ${KR_CHROMIUM:-/usr/bin/chromium} || ! -d $here/node_modules/@playwright/test ]]; then
  echo "Chromium or the browser-check packages are missing: run scripts/setup.sh first." >&2
  exit 1
fi
mkdir -p "$KR_BROWSER_OUT"
pids=$KR_BROWSER_OUT/pids-$mode
: >"$pids"
# Whatever the checks started is ended with them, even when they are killed.
cleanup() {
  while read -r pid; do kill -INT "$pid" 2>/dev/null || true; done <"$pids"
}
trap cleanup EXIT
cd "$here"
# The Node.js the checks' driver is tested on, installed by scripts/setup.sh
# (the package for this machine's processor; npm links no command for it).
node=$(echo "$here"/node/node_modules/node-linux-*/bin/node)
if [[ ! -x $node ]]; then
  echo "The browser checks' Node.js is missing: run scripts/setup.sh first." >&2
  exit 1
fi
checks=(node_modules/@playwright/test/cli.js test --project="$mode")
# Each page's result for scripts/test-summary.py, one file per run.
results=$KR_BUILD_DIR/test-results/browser
mkdir -p "$results"
export PLAYWRIGHT_JUNIT_OUTPUT_NAME=$results/$mode.xml
# One copy of the program runs per computer (it holds a fixed loopback port).
# Where the system allows it, each group of checks gets a network of its
# own: the pages are split into shards that run side by side, each with its
# own program, data folder and browser, and both ways of running and the
# other tests that start the program go alongside. Elsewhere the checks run
# as one group and take turns with those tests.
# Root makes the network alone (inside a chroot the kernel refuses the
# user namespace that anyone else needs for it).
if command -v ip >/dev/null && [[ $(id -u) == 0 ]] && unshare -n true 2>/dev/null; then
  network=(unshare -n)
elif command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
  network=(unshare -rn)
else
  flock /tmp/kestrum-lock-port.turn "$node" "${checks[@]}" "$@"
  exit
fi
own_network() { "${network[@]}" sh -c 'ip link set lo up && exec "$@"' sh "$@"; }
cores=$(nproc)
# One shard per four cores, at most four: on two cores the two modes side
# by side already fill the machine, and a shard more of each made the run
# slower (each shard makes its own business, program and browser).
shards=${KR_BROWSER_SHARDS:-$((cores / 4 < 1 ? 1 : (cores / 4 > 4 ? 4 : cores / 4)))}
if ((shards <= 1)); then
  own_network "$node" "${checks[@]}" "$@"
  exit
fi
# Each shard's report is shown whole once it is done, one after another.
outs=()
shard_pids=()
for i in $(seq "$shards"); do
  out=$KR_BROWSER_OUT/report-$mode-$i.txt
  outs+=("$out")
  KR_BROWSER_SHARD=$i PLAYWRIGHT_JUNIT_OUTPUT_NAME=$results/$mode-$i.xml own_network "$node" "${checks[@]}" --shard="$i/$shards" "$@" >"$out" 2>&1 &
  shard_pids+=($!)
  echo "$!" >>"$pids"
done
status=0
for i in "${!shard_pids[@]}"; do
  wait "${shard_pids[$i]}" || status=1
  echo "== $mode, shard $((i + 1)) of $shards"
  cat "${outs[$i]}"
done
exit $status
