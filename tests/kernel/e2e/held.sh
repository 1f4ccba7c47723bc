#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, started while v4l2-ctl streams from vivid, connects
# vivid all the same at "Démarrer": no message box, the panel dark but for
# its text, and no snapshot while v4l2-ctl holds it; once v4l2-ctl ends,
# snapshots come by themselves within a few seconds (the time to the first is
# printed), and the program still ends with status 0 on Escape.
# Usage: held.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"

v4l2-ctl -d "$node" --stream-mmap >"$root/holder.log" 2>&1 &
holder=$!
at_exit() { kill "$holder" 2>/dev/null || true; }
# It prints a mark a frame.
await '[ -s "$root/holder.log" ]'

start_program "$1"
windows=$(shown_windows)
press_start
await 'awk -v m="$(panel_mean)" "BEGIN { exit !(m < 0.1) }"'
# Three ticks: none may keep a picture.
sleep 3
[ "$(count)" -eq 0 ] || fail "$(count) snapshots kept while v4l2-ctl held the camera"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened while v4l2-ctl held the camera"

kill "$holder"
wait "$holder" || true
snapshots_come_again "v4l2-ctl ended" 3 "$windows"
stop_program
echo "PASS"
