#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure a camera that fails to start, its buffers refused
# (inject_vidioc_reqbufs_error) or its stream (inject_vidioc_streamon_error),
# is reported at "Démarrer" as a camera that cannot be connected is: by the
# program's message box (its text, "...: Error in capFileSetCaptureFile", is
# read by snapshot_cycle_test). The program then runs on with its driver
# dialogs off, keeps no snapshot and ends with status 0 on Escape; the fault
# spent, the next start keeps snapshots again.
# Usage: start-errors.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"

# A window of the program's other than its own: the message box.
message_box() { xdotool search --onlyvisible --name '^Lorvix$' 2>/dev/null | grep -vx "$window" | head -n 1; }

for fault in inject_vidioc_reqbufs_error inject_vidioc_streamon_error; do
  v4l2-ctl -d "$node" -c "$fault=1"
  start_program "$1"
  click 425 52
  await '[ -n "$(message_box)" ]'
  xdotool windowfocus --sync "$(message_box)"
  xdotool key --clearmodifiers Return
  await '[ -z "$(message_box)" ]'
  windows=$(shown_windows)
  # "Video - Source" and "Video - Format" are off; three ticks keep nothing.
  click 425 151
  click 425 180
  sleep 3
  [ "$(shown_windows)" -eq "$windows" ] || fail "a window opened after $fault"
  [ "$(find "$root/app" -name '*.bmp' | wc -l)" -eq 0 ] || fail "a picture was kept after $fault"
  stop_program
done

start_program "$1"
start_snapshots
stop_program
echo "PASS"
