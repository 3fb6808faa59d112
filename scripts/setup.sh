#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Kestrum needs,
# and the npm packages of the browser checks (tests/browser), and nothing when
# all of them are already there (a quick dpkg query, no network).
# Usage: scripts/setup.sh [--no-window] [--bench] [--fuzz]
#   --no-window  skips the WebKitGTK window toolkit (and the X tools its check uses)
#   --bench      adds what the benchmarks compare against (Flask under waitress)
#   --fuzz       adds clang with libFuzzer and its sanitizer runtimes (scripts/fuzz.sh)
set -euo pipefail

WINDOW=1
BENCH=0
FUZZ=0
for arg in "$@"; do
  case "$arg" in
    --no-window) WINDOW=0 ;;
    --bench) BENCH=1 ;;
    --fuzz) FUZZ=1 ;;
    *) echo "usage: scripts/setup.sh [--no-window] [--bench] [--fuzz]" >&2; exit 2 ;;
  esac
done

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache git python3
  libsqlite3-dev libssl-dev libcpp-httplib-dev libmicrohttpd-dev libcurl4-openssl-dev libidn2-dev ca-certificates
  nlohmann-json3-dev libpcre2-dev libutf8proc-dev libzip-dev zlib1g-dev
  libxlsxwriter-dev libxml2-dev libpugixml-dev libpoppler-cpp-dev libspdlog-dev
  libhowardhinnant-date-dev tzdata
  libtesseract-dev libleptonica-dev tesseract-ocr-eng libzbar-dev
  # COA reading: poppler's own headers for characters with their angle and
  # box; QR codes drawn into the recognition helper's test scans.
  libpoppler-private-dev libqrencode-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format
  # The browser checks: Debian's Chromium and fonts for its pages.
  chromium fonts-liberation fonts-dejavu-core
  # A private loopback network for each run of the browser checks.
  iproute2
  # The decimal-comma locale check makes its locale with localedef.
  locales
  # The PDF writer: libjpeg for the upload check of images; its tests make
  # fixtures with libpng and read the written files with qpdf and poppler.
  libjpeg-dev libpng-dev qpdf poppler-utils
  # An independent SMTP server the mail tests send to; Jinja2, whose output
  # the template engine's reference test compares with.
  python3-aiosmtpd python3-jinja2
  # The independent reader the editable workbook's tests read downloads with,
  # and the reference the workbook benchmarks read the same files beside.
  python3-openpyxl
  # The second writer of the write-lock test.
  sqlite3
  # The backup tests check their zips with unzip; the backup benchmark
  # times zip beside the program's own writer.
  zip unzip
)
# npm fetches the browser checks' own Node.js and driver (below); Debian's
# serves, unless the machine has one of its own.
if ! command -v npm >/dev/null; then
  PACKAGES+=(nodejs npm)
fi
if ((WINDOW)); then
  # The window toolkit, and the virtual display, screenshot and HTTP tools
  # that scripts/window-check.sh runs it under and asks it with.
  PACKAGES+=(libwebkit2gtk-4.1-dev libgtk-3-dev xvfb xauth x11-apps curl)
  # Keys and clicks for the window suite, and a private bus with a stand-in
  # for logind.
  PACKAGES+=(xdotool dbus-daemon python3-dbus)
fi
if ((FUZZ)); then
  PACKAGES+=(clang libfuzzer-14-dev libclang-rt-14-dev)
fi
if ((BENCH)); then
  PACKAGES+=(python3-flask python3-waitress)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} > 0)); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The decimal-comma locale that programs started by the tests (the PDF
# demo) switch to; a test process itself can make it in a folder of its own.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Making the de_DE.UTF-8 locale"
  if [[ $(id -u) -eq 0 ]]; then localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  else sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true; fi
fi

# npm packages at the versions a folder's package-lock.json pins, when they
# are missing or were installed from another lock. The lock's content
# decides, not its timestamp: a fresh checkout of the same lock needs nothing.
npm_locked() {
  local dir=$1 what=$2 sum
  sum="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f $dir/node_modules/.package-lock.json || $(cat "$dir/node_modules/.kr-lock-sum" 2>/dev/null) != "$sum" ]]; then
    echo "Installing $what"
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    echo "$sum" > "$dir/node_modules/.kr-lock-sum"
  fi
}
browser="$(dirname "$0")/../tests/browser"
# The browser checks run on a Node.js of their own (Debian 12's is too old
# for their driver), shipped as an npm package for this machine's processor.
npm_locked "$browser/node" "the browser checks' Node.js"
if ! "$browser"/node/node_modules/node-linux-*/bin/node --version >/dev/null 2>&1; then
  echo "No Node.js for this processor ($(uname -m)) among tests/browser/node's packages." >&2
  exit 1
fi
# The driver and the accessibility checker; never a browser of their own:
# the checks use Debian's Chromium.
npm_locked "$browser" "the browser checks' npm packages"
