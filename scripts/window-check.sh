#!/usr/bin/env bash
# Checks the native window on a virtual display (Xvfb): it opens on the page
# the program serves; with "keep it running" on, closing it only hides it and
# the program goes on; a second launch brings it back; Ctrl+C then ends the
# program. Then, kept running: Ctrl+Q and the SIGTERM of a session's end each
# end it through one shut-down; a power-off announced by logind (on a private
# bus) makes the next close a real one; with no system bus the window opens
# as before. Then the window suite of the desktop tests (downloads, links,
# new windows, zoom) runs on the same display. Takes screenshots of the
# window brought back, its menus, the Find box, the largest zoom and the
# trimmed right-click menu beside the first one.
#
# Usage: scripts/window-check.sh [screenshot.png]   (default: build-window/window.png)
# Builds into build-window (with the window and the tests) unless KR_BUILD_DIR
# names a build that already has kestrum, kestrum-window and kr_desktop_tests
# (scripts/test.sh passes its sanitized test build).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${KR_BUILD_DIR:-build-window}
SHOT=${1:-$BUILD/window.png}

scripts/setup.sh
if [[ -z "${KR_BUILD_DIR:-}" ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKR_WINDOW=ON -DKR_TESTS=ON >/dev/null
  cmake --build "$BUILD" --target kestrum kestrum-window kr_desktop_tests -j "${KR_JOBS:-3}"
fi
EXE=$ROOT/$BUILD/kestrum

WORK=$(mktemp -d)
DATA=$WORK/data
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "window check FAILED: $*" >&2
  # A display that went away takes every later window with it: say so.
  if [[ -n ${XVFB:-} ]] && ! kill -0 "$XVFB" 2>/dev/null; then
    echo "the virtual display's server has ended: $(tail -n 5 "$WORK/xvfb.log")" >&2
  fi
  [[ -f $DATA/kestrum.log ]] && tail -n 20 "$DATA/kestrum.log" >&2
  exit 1
}

# The program's lock port is one per computer: take turns with the tests.
exec 9>/tmp/kestrum-lock-port.turn
flock 9

# A display of our own.
DISPLAY_NUM=99
while [[ -e /tmp/.X11-unix/X$DISPLAY_NUM || -e /tmp/.X$DISPLAY_NUM-lock ]]; do DISPLAY_NUM=$((DISPLAY_NUM + 1)); done
Xvfb ":$DISPLAY_NUM" -screen 0 1600x1000x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
PIDS+=($XVFB)
export DISPLAY=":$DISPLAY_NUM"
# On a busy machine the display may take a while to come up.
for _ in $(seq 600); do [[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] && break; sleep 0.05; done
[[ -e /tmp/.X11-unix/X$DISPLAY_NUM ]] || fail "the virtual display :$DISPLAY_NUM didn't start: $(tail -n 3 "$WORK/xvfb.log")"
unset WAYLAND_DISPLAY

# Asks the X server about the program's top-level window (by its title):
#   state  -> "viewable", "unmapped" or "missing"
#   close  -> asks the window to close, as a window manager's close button does
x11() {
  python3 - "$@" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("no display")
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                         ctypes.POINTER(ctypes.c_uint)]
x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]

class Attrs(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("c_class", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]
x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Attrs)]

class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

class Event(ctypes.Union):
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

root = x.XDefaultRootWindow(d)
r, p = ctypes.c_ulong(), ctypes.c_ulong()
kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
x.XQueryTree(d, root, ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
found = None
for i in range(n.value):
    name = ctypes.c_char_p()
    if x.XFetchName(d, kids[i], ctypes.byref(name)) and name.value and name.value.decode() == "Kestrum":
        found = kids[i]
if sys.argv[1] == "state":
    if found is None:
        print("missing")
    else:
        a = Attrs()
        x.XGetWindowAttributes(d, found, ctypes.byref(a))
        print({0: "unmapped", 1: "unviewable", 2: "viewable"}[a.map_state])
elif sys.argv[1] == "close":
    if found is None:
        sys.exit("no window to close")
    e = Event()
    e.client.type = 33  # ClientMessage
    e.client.window = found
    e.client.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
    e.client.format = 32
    e.client.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
    e.client.data[1] = 0  # CurrentTime
    x.XSendEvent(d, found, 0, 0, ctypes.byref(e))
    x.XFlush(d)
x.XCloseDisplay(d)
PY
}

wait_state() {
  for _ in $(seq 200); do
    [[ $(x11 state) == "$1" ]] && return 0
    sleep 0.1
  done
  return 1
}

# An XWD screenshot of the whole display, as PNG (python3 only, no imaging library).
screenshot() {
  xwd -root -silent >"$WORK/shot.xwd"
  python3 - "$WORK/shot.xwd" "$1" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
h = struct.unpack(">25I", data[:100])
header_size, fmt, depth, width, height = h[0], h[2], h[3], h[4], h[5]
byte_order, bpp, line = h[7], h[11], h[12]
ncolors = h[19]
if fmt != 2 or bpp not in (24, 32):
    sys.exit("unexpected screenshot format")
pix = data[header_size + ncolors * 12:]
step = bpp // 8
rows = []
for y in range(height):
    row = pix[y * line:y * line + width * step]
    out = bytearray(b"\0")
    for xx in range(0, width * step, step):
        px = row[xx:xx + step]
        if byte_order == 0:  # least significant byte first: B G R (A)
            out += bytes((px[2], px[1], px[0]))
        else:
            out += bytes((px[-3], px[-2], px[-1]))
    rows.append(bytes(out))
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(b"".join(rows), 6)) + chunk(b"IEND", b"")
open(sys.argv[2], "wb").write(png)
PY
}

set_meta() {
  python3 - "$DATA/kestrum.db" "$1" "$2" <<'PY'
import sqlite3, sys
c = sqlite3.connect(sys.argv[1])
c.execute("INSERT OR REPLACE INTO meta (k, v) VALUES (?, ?)", (sys.argv[2], sys.argv[3]))
c.commit()
PY
}

echo "1. first launch: the window opens on the served page"
"$EXE" --data-dir "$DATA" >"$WORK/first.out" 2>&1 &
FIRST=$!
PIDS+=($FIRST)
wait_state viewable || fail "the window never appeared"
PORT=$(head -n1 "$DATA/kestrum.port")
curl -fsS -o /dev/null -w '%{http_code}\n' "http://127.0.0.1:$PORT/static/app.css" | grep -q 200 ||
  fail "the served application doesn't answer"
sleep 3  # let the page draw
screenshot "$WORK/opened.png"

echo "2. keep-running on: closing the window only hides it"
set_meta run_in_background 1
x11 close
wait_state unmapped || fail "the window didn't hide"
sleep 0.5
kill -0 "$FIRST" 2>/dev/null || fail "the program ended when its window was closed"

echo "3. a second launch brings the window back and exits"
"$EXE" --data-dir "$DATA" >"$WORK/second.out" 2>&1 || fail "the second launch failed"
wait_state viewable || fail "the second launch didn't bring the window back"
if grep -q "couldn't ask the running copy" "$WORK/second.out" "$DATA/kestrum.log"; then
  fail "the second launch couldn't reach the first copy"
fi
kill -0 "$FIRST" 2>/dev/null || fail "the first copy is gone"
sleep 2
screenshot "$SHOT"

echo "4. Ctrl+C ends the program cleanly"
kill -INT "$FIRST"
status=0
wait "$FIRST" || status=$?
[[ $status == 0 ]] || fail "exit status $status after Ctrl+C"
[[ ! -e $DATA/kestrum.port ]] || fail "the port file was left behind"
grep -c "shutting down" "$DATA/kestrum.log" | grep -qx 1 || fail "not one shut-down line"

SHOTS=$(dirname "$SHOT")
count() { grep -c "$1" "$DATA/kestrum.log" || true; }

# The program's window, by its title, for the keys and clicks below.
wid() { xdotool search --onlyvisible --name '^Kestrum$' | head -n1; }
press() { xdotool windowfocus --sync "$(wid)" key --delay 80 "$@"; }

# Starts the program kept running in the background; waits for its window.
launch() {
  "$EXE" --data-dir "$DATA" >>"$WORK/run.out" 2>&1 &
  RUN=$!
  PIDS+=($RUN)
  wait_state viewable || fail "the window never appeared"
  sleep 2
}

# Waits for the program to end; fails unless it ended with status 0 after
# one more shut-down, leaving no port file.
ended_cleanly() {
  local before=$1 status=0
  for _ in $(seq 100); do kill -0 "$RUN" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$RUN" 2>/dev/null && fail "$2: the program is still running"
  wait "$RUN" || status=$?
  [[ $status == 0 ]] || fail "$2: exit status $status"
  [[ ! -e $DATA/kestrum.port ]] || fail "$2: the port file was left behind"
  [[ $(count "shutting down") == $((before + 1)) ]] || fail "$2: not one shut-down line"
}

echo "5. menus, Find, zoom and the right-click menu; then Ctrl+Q ends a program kept running"
launch
press F10
sleep 2
screenshot "$SHOTS/menu-file.png"
press Right
sleep 2
screenshot "$SHOTS/menu-edit.png"
press Right
sleep 2
screenshot "$SHOTS/menu-view.png"
press Escape Escape Escape
press ctrl+f
sleep 2
screenshot "$SHOTS/find-box.png"
FIND=$(xdotool search --onlyvisible --name '^Find on this page$' | head -n1)
[[ -n $FIND ]] || fail "Ctrl+F showed no Find box"
xdotool windowfocus --sync "$FIND" key Escape
sleep 0.5
for _ in $(seq 12); do press ctrl+equal; done
sleep 2
screenshot "$SHOTS/zoom-largest.png"
press ctrl+0
xdotool mousemove --sync --window "$(wid)" 700 500 click 3
sleep 2
screenshot "$SHOTS/right-click.png"
press Escape
before=$(count "shutting down")
press ctrl+q
ended_cleanly "$before" "Ctrl+Q"

echo "6. the SIGTERM of a session's end ends it the same way"
launch
before=$(count "shutting down")
kill -TERM "$RUN"
ended_cleanly "$before" "SIGTERM"

echo "7. a power-off announced by logind makes the next close a real quit"
dbus-daemon --session --nofork --print-address=3 3>"$WORK/bus.address" >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [[ -s $WORK/bus.address ]] && break; sleep 0.05; done
BUS=$(head -n1 "$WORK/bus.address")
DBUS_SYSTEM_BUS_ADDRESS=$BUS launch
/usr/bin/python3 - "$BUS" <<'PY'  # the system's, which has python3-dbus
import sys, time
import dbus, dbus.bus, dbus.lowlevel
bus = dbus.bus.BusConnection(sys.argv[1])
bus.request_name("org.freedesktop.login1")
msg = dbus.lowlevel.SignalMessage("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForShutdown")
msg.append(True, signature="b")
bus.send_message(msg)
bus.flush()
time.sleep(0.5)
PY
sleep 0.5
before=$(count "shutting down")
x11 close
ended_cleanly "$before" "close after PrepareForShutdown"

echo "8. with no system bus the window opens as before and nothing is logged"
lines=$(wc -l <"$DATA/kestrum.log")
DBUS_SYSTEM_BUS_ADDRESS="unix:path=$WORK/no-bus" launch
x11 close
wait_state unmapped || fail "with no system bus, closing no longer hides the window"
added=$(tail -n +"$((lines + 1))" "$DATA/kestrum.log")
if grep -qi "bus\|logind\|WARNING" <<<"$added"; then fail "something was logged about the bus: $added"; fi
before=$(count "shutting down")
kill -TERM "$RUN"
ended_cleanly "$before" "SIGTERM after no bus"

echo "9. the window suite: downloads, links, new windows, zoom"
flock -u 9
# In the sanitized test build the suite's leak check skips thread-local
# storage and leaves the toolkit's own leftovers aside (the file says why).
LSAN_OPTIONS=use_tls=0:fast_unwind_on_malloc=0:print_suppressions=0:suppressions=$ROOT/tests/desktop/lsan-window.supp \
  TZ=America/New_York "$ROOT/$BUILD/kr_desktop_tests" --gtest_filter='GtkWindow.*' \
  --gtest_output="xml:$ROOT/$BUILD/test-results/window/GtkWindow.xml" ||
  fail "the window suite failed"

echo "window check passed; screenshots in $SHOTS"
