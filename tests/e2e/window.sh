#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the window, under a window manager, opens at its outer size
# 523 × 352, frame included, at the centre of the screen from its first show;
# asks for the system menu and minimize and no maximize, is offered no
# maximize, and keeps its size when its title bar's maximize button (which
# openbox draws, disabled, beside minimize) is clicked or when it is moved;
# and quits on Escape with the focus that the window manager gives it.
# Usage: window.sh path/to/lorvix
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

# _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
IFS=', ' read -r flags functions decorations _ < <(xprop -id "$window" _MOTIF_WM_HINTS | sed 's/.*= //')
mwm_functions=1 mwm_decorations=2
func_minimize=8 func_maximize=16 func_close=32
decor_menu=16 decor_minimize=32 decor_maximize=64
[ $((flags & mwm_functions)) -ne 0 ] && [ $((flags & mwm_decorations)) -ne 0 ] ||
  fail "the Motif hints restrict nothing: flags $flags"
[ $((decorations & (decor_menu | decor_minimize | decor_maximize))) -eq $((decor_menu | decor_minimize)) ] ||
  fail "title-bar icons asked for: decorations $decorations, not the system menu and minimize alone"
[ $((functions & (func_minimize | func_maximize | func_close))) -eq $((func_minimize | func_close)) ] ||
  fail "functions asked for: $functions, not minimize and close without maximize"

actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
case $actions in *MAXIMIZE*) fail "maximize is offered: $actions" ;; esac
case $actions in *MINIMIZE*) ;; *) fail "minimize is not offered: $actions" ;; esac

# The title bar's buttons are its mapped 12 x 12 children at the right end:
# minimize, maximize, close.
buttons() {
  local frame title id
  frame=$(xwininfo -id "$window" -tree | awk '/Parent window id/ { print $4 }')
  title=$(xwininfo -id "$frame" -tree | awk '/ [0-9]+x18\+/ { print $1; exit }')
  [ -n "$title" ] || return 0
  for id in $(xwininfo -id "$title" -tree | awk '/ 12x12\+/ { print $1 }'); do
    xwininfo -id "$id" | grep -q 'IsViewable' &&
      xwininfo -id "$id" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { print x, $4 }'
  done | sort -n
}
# openbox decorates the frame again as the hints the window sets after its
# first show arrive: the three are read once all of them show.
three_buttons() {
  mapfile -t title_buttons < <(buttons)
  [ "${#title_buttons[@]}" -eq 3 ]
}
await three_buttons
read -r max_x max_y <<<"${title_buttons[1]}"
xdotool mousemove --sync $((max_x + 6)) $((max_y + 6)) click 1
xdotool mousemove 0 0
case $(xprop -id "$window" _NET_WM_STATE) in *MAXIMIZED*) fail "the maximize button maximized the window" ;; esac
[ "$(outer | cut -d " " -f 3,4)" = "523 352" ] || fail "the maximize button changed the outer size"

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
