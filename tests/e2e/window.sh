#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the window, under a window manager, opens at its outer size
# 523 × 352, frame included, at the centre of the screen from its first show;
# keeps that size when moved; offers no maximize; and quits on Escape with the
# focus that the window manager gives it. Usage: window.sh path/to/lorvix
set -euo pipefail

[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' || { echo "no window manager: skipped"; exit 77; }
program=$1
root=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$root"' EXIT
mkdir "$root/app"
cp "$program" "$root/app/lorvix"

fail() {
  echo "FAIL: $*"
  cat "$root/program.log"
  exit 1
}
. "$(dirname "$0")/await.sh"
# left top width height of the window's frame, from its client area and the
# frame extents that the window manager gives it.
outer() {
  local x y width height left right top bottom
  eval "$(xwininfo -id "$window" | awk -F: '
    /Absolute upper-left X/ { print "x=" $2 + 0 } /Absolute upper-left Y/ { print "y=" $2 + 0 }
    /Width/ { print "width=" $2 + 0 } /Height/ { print "height=" $2 + 0 }')"
  IFS=', ' read -r left right top bottom < <(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //')
  echo "$((x - left)) $((y - top)) $((width + left + right)) $((height + top + bottom))"
}

(cd "$root" && LORVIX_VIRTUAL_CAMERA=scene exec "$root/app/lorvix" >"$root/program.log" 2>&1) &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lorvix$' | head -n 1)
[ -n "$window" ] || fail "the window did not appear"

read -r left top width height < <(outer)
[ "$width $height" = "523 352" ] || fail "outer size at the first show ${width}x$height, not 523x352"
read -r screen_width screen_height < <(xdotool getdisplaygeometry)
off_x=$((2 * left + width - screen_width))
off_y=$((2 * top + height - screen_height))
[ "${off_x#-}" -le 2 ] && [ "${off_y#-}" -le 2 ] ||
  fail "window at $left,$top is off the centre of the ${screen_width}x$screen_height screen"

actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
case $actions in *MAXIMIZE*) fail "maximize is offered: $actions" ;; esac
case $actions in *MINIMIZE*) ;; *) fail "minimize is not offered: $actions" ;; esac

xdotool windowmove --sync "$window" 40 30
await '[ "$(outer | cut -d " " -f 3,4)" = "523 352" ]'

await '[ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]'
xdotool key --clearmodifiers Escape
await '! kill -0 "$pid" 2>/dev/null'
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "PASS"
