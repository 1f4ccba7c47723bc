#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, copied to a folder of its own and run on a virtual
# camera, keeps exactly the frames that moved and removes its working pair
# when Escape ends it; under a window manager, with the focus that it gives.
# Usage: snapshots.sh path/to/lorvix
set -euo pipefail

[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
program=$1
root=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$root"' EXIT
mkdir "$root/app" "$root/frames"
cp "$program" "$root/app/lorvix"

# Frames in grab order: still, still, moved, still, moved back; the camera
# then holds the last one.
still() { convert -size 160x120 xc:black "$1"; }
moved() { convert -size 160x120 xc:black -fill white -draw "rectangle 0,0 79,119" "$1"; }
still "$root/frames/0.png"
still "$root/frames/1.png"
moved "$root/frames/2.png"
moved "$root/frames/3.png"
still "$root/frames/4.png"

fail() {
  echo "FAIL: $*"
  ls -l "$root/app"
  cat "$root/program.log"
  exit 1
}
# Names carry no leading zeros: compare them number by number.
snapshots() { find "$root/app" -maxdepth 1 -name 'Lorvix_*.bmp' | sort -V; }
count() { snapshots | wc -l; }
. "$(dirname "$0")/await.sh"

(cd "$root" && LORVIX_VIRTUAL_CAMERA="frames:$root/frames" exec "$root/app/lorvix" >"$root/program.log" 2>&1) &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lorvix$' | head -n 1)
[ -n "$window" ] || fail "the window did not appear"
if xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; then
  await '[ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]'
else
  xdotool windowfocus --sync "$window"
fi
# The focus opens on "Quitter"; the dialog buttons are disabled, so the next
# tab stop is "Démarrer".
xdotool key --clearmodifiers Tab space

await '[ "$(count)" -ge 2 ]'
# Two more ticks with a still picture must keep nothing more. Each tick
# makes a new now.bmp: its change time, to the nanosecond, and its inode.
tick() { stat -c '%.9Z %i' "$root/app/now.bmp" 2>/dev/null || true; }
ticks=$(tick)
for _ in 1 2; do
  await '[ "$(tick)" != "$ticks" ]'
  ticks=$(tick)
done

xdotool key --clearmodifiers Escape
await '! kill -0 "$pid" 2>/dev/null'
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || fail "the program ended with status $status"
pid=

[ "$(count)" -eq 2 ] || fail "expected 2 snapshots, found $(count)"
mean() { identify -format '%[fx:mean]' "$1"; }
first=$(snapshots | sed -n 1p)
second=$(snapshots | sed -n 2p)
awk -v m="$(mean "$first")" 'BEGIN { exit !(m > 0.45 && m < 0.55) }' || fail "$first is not the moved frame"
awk -v m="$(mean "$second")" 'BEGIN { exit !(m < 0.05) }' || fail "$second is not the frame that moved back"
[ ! -e "$root/app/now.bmp" ] || fail "now.bmp left behind"
[ ! -e "$root/app/prev.bmp" ] || fail "prev.bmp left behind"
echo "PASS"
