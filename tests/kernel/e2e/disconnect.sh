#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, keeping a snapshot a second from vivid, shows the
# camera lost while vivid is disconnected (held away by another descriptor),
# keeps no snapshot meanwhile and opens no error box, takes the camera again
# by itself once vivid is back, and still ends with status 0 on Escape.
# Usage: disconnect.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"

start_program "$1"
start_snapshots
windows=$(shown_windows)

# Held open here, vivid stays away after the program has let go.
exec 3<"$node"
v4l2-ctl -d "$node" -c disconnect=1
await 'awk -v m="$(panel_mean)" "BEGIN { exit !(m < 0.1) }"'
kept=$(count)
# Three ticks: none may keep a picture.
sleep 3
[ "$(count)" -eq "$kept" ] || fail "$(($(count) - kept)) snapshots kept while the camera was lost"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened while the camera was lost"
exec 3<&-

await '[ "$(count)" -ge $((kept + 2)) ]'
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera again"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened after the camera came back"
stop_program
echo "PASS"
