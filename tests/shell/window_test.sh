#!/usr/bin/env bash
# The real executable under the test display: the main window appears with its
# exact title, inner size, minimum size and icon, and stays up. Leaves a
# screenshot under build/ for a person to look at.
# Usage: window_test.sh EXECUTABLE SCREENSHOT
set -euo pipefail
. "$(dirname "$0")/program_helpers.sh"
exe=$1
shot=$2
: "${DISPLAY:?needs the test display (scripts/test)}"
title="もくれんAI専ブラ — Mokuren AI Client"

home=$(mktemp -d)
fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$home/out.log" || true; exit 1; }

# Without a display the shell cannot be built: a stop message and a non-zero status.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/config" timeout 20 "$exe" >"$home/out.log" 2>&1
rc=$?
set -e
[ "$rc" -ne 0 ] && [ "$rc" -ne 124 ] || fail "without a display: exit status $rc"
grep -q "^もくれんAI専ブラの起動中にエラーが発生しました" "$home/out.log" || fail "without a display: no stop message"

pid=""
cleanup() {
  stop_program
  # WebKit helpers may still be closing files under $home for a moment.
  rm -rf "$home" 2>/dev/null || { sleep 0.5; rm -rf "$home" 2>/dev/null; } || true
}
trap cleanup EXIT
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
  "$exe" >"$home/out.log" 2>&1 &
pid=$!

wait_for_window

xprop -id "$win" _NET_WM_NAME | grep -qxF "_NET_WM_NAME(UTF8_STRING) = \"$title\"" || fail "window title"
geometry=$(xwininfo -id "$win")
width=$(awk '/^  Width:/ {print $2}' <<<"$geometry")
height=$(awk '/^  Height:/ {print $2}' <<<"$geometry")
[ "$width" = 1360 ] && [ "$height" = 860 ] || fail "inner size ${width}x${height}, expected 1360x860"
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q "program specified minimum size: 980 by 640" <<<"$hints" || fail "minimum size hint: $hints"
if grep -q "maximum size" <<<"$hints"; then fail "the window has a maximum size: $hints"; fi
# The icon property may follow the window's mapping by a moment.
icon=""
for _ in $(seq 1 50); do
  if xprop -id "$win" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL) = "; then icon=yes; break; fi
  sleep 0.1
done
[ -n "$icon" ] || fail "no window icon"

mkdir -p "$(dirname "$shot")"
wait_for_page_drawn "$shot"
sleep 1
kill -0 "$pid" 2>/dev/null || fail "the program ended after the page drew"
xdotool search --onlyvisible --pid "$pid" >/dev/null || fail "the window went away"
echo "window ok: $width x $height, screenshot $shot"
