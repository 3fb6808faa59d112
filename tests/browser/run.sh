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
# One copy of the program runs per computer (it holds a fixed loopback port).
# Where the system allows it, the checks get a network of their own, so both
# ways of running and the other tests that start the program go side by side;
# elsewhere they take turns with those tests.
if command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
  unshare -rn sh -c 'ip link set lo up && exec "$@"' sh \
    node node_modules/@playwright/test/cli.js test --project "$mode" "$@"
else
  flock /tmp/kestrum-lock-port.turn node node_modules/@playwright/test/cli.js test --project "$mode" "$@"
fi
