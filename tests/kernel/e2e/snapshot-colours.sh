#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, started with vivid left in NV12 at 1280 × 720 and
# the filter off, keeps snapshots of that size that show vivid's colour bars
# as vivid's own RGB24 shows them, within 6 levels at the middle of each bar.
# Usage: snapshot-colours.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"

width=1280
height=720
v4l2-ctl -d "$node" -v "width=$width,height=$height,pixelformat=RGB3" \
  --stream-mmap --stream-count=1 --stream-to="$root/reference.rgb"
v4l2-ctl -d "$node" -v "width=$width,height=$height,pixelformat=NV12"

start_program "$1"
start_snapshots
stop_program
snapshot=$(snapshots | tail -n 1)
[ "$(identify -format '%wx%h' "$snapshot")" = "${width}x$height" ] || fail "$snapshot is not ${width}x$height"

# The colour at the middle of each of the eight bars, as "r g b".
middles() {
  local bar
  for bar in 0 1 2 3 4 5 6 7; do
    convert "$@" -crop "1x1+$(((2 * bar + 1) * width / 16))+$((height / 2))" -depth 8 rgb:- | od -An -tu1
  done
}
paste <(middles "$snapshot") <(middles -size "${width}x$height" -depth 8 "rgb:$root/reference.rgb") |
  awk '{ for (i = 1; i <= 3; i++) { d = $i - $(i + 3); if (d < 0) d = -d; if (d > 6) bad = 1 } print }
       END { exit bad }' || fail "the bars differ from vivid's RGB (shown, then vivid's)"
echo "PASS"
