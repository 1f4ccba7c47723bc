#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, keeping a snapshot a second from the test UVC
# camera on uvcvideo, with udev naming its nodes, shows the camera lost once
# it is unplugged and keeps no snapshot meanwhile, takes it again by itself
# once it is plugged in again under other nodes, and still ends with status 0
# on Escape. Vivid is unbound meanwhile, so that the camera is the first
# device the program finds, and bound again at the end.
# Usage: uvc-replug.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../uvc-program.sh"

start_uvc_camera
before=$node

start_program "$1"
start_snapshots
windows=$(shown_windows)

# Held here over the unplug: Debian's 6.1 oopses when the node's last close
# races uvcvideo's unregistering. Still held when plugged in again, the old
# node is not given to the camera again.
exec 3<"$node"
"$uvc_camera" detach
await 'awk -v m="$(panel_mean)" "BEGIN { exit !(m < 0.1) }"'
kept=$(count)
# Three ticks: none may keep a picture.
sleep 3
[ "$(count)" -eq "$kept" ] || fail "$(($(count) - kept)) snapshots kept while the camera was unplugged"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened while the camera was unplugged"
plug_in
exec 3<&-
[ "$node" != "$before" ] || fail "the camera came back at $before"

await '[ "$(count)" -ge $((kept + 2)) ]'
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera again"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened after the camera came back"
stop_program
give_back
v4l2-ctl -d /dev/video0 -D 2>/dev/null | grep -q 'Driver name *: vivid' || fail "vivid is not back at /dev/video0"
echo "PASS"
