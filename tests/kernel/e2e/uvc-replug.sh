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
camera=own
. "$(dirname "$0")/../program.sh"
# On the camera's processor, as uvc-camera.sh asks: the program's requests
# are then read before the next comes.
taskset -cp 0 $$ >/dev/null
uvc_camera=$(cd "$(dirname "$0")/../../uvc-camera" && pwd)/uvc-camera.sh
export UVC_CAMERA_STATE=$root/camera
# udev does nothing in a chroot, where the cases run, unless told to.
export SYSTEMD_IGNORE_CHROOT=1
vivid=$(ls -d /sys/bus/platform/drivers/vivid/vivid.* 2>/dev/null | head -n 1)
vivid=${vivid##*/}
[ -n "$vivid" ] || fail "vivid is not loaded"
id_name=/dev/v4l/by-id/usb-Lorvix_Lorvix_Test_Camera_LVX0021-video-index0

udev_daemon() {
  local daemon
  for daemon in /usr/lib/systemd/systemd-udevd /lib/systemd/systemd-udevd; do
    [ -x "$daemon" ] && { echo "$daemon"; return; }
  done
  fail "no systemd-udevd"
}

# The camera and udev gone, vivid comes back at video0.
give_back() {
  exec 3<&- 2>/dev/null
  "$uvc_camera" stop 2>/dev/null || true
  udevadm control --exit 2>/dev/null || true
  rm -rf /dev/v4l
  [ -e "/sys/bus/platform/drivers/vivid/$vivid" ] || echo "$vivid" >/sys/bus/platform/drivers/vivid/bind
}
at_exit() { give_back || true; }

# The camera's nodes, "capture /dev/videoN" and "metadata /dev/videoM".
plug_in() {
  "$uvc_camera" attach "$@" >"$root/nodes" || fail "the camera was not plugged in: $(cat "$UVC_CAMERA_STATE/log")"
  node=$(awk '$1 == "capture" { print $2 }' "$root/nodes")
  udevadm settle --timeout=60
  [ "$(readlink -f "$id_name")" = "$node" ] || fail "$id_name does not point to $node: $(ls -l /dev/v4l/by-id)"
}

echo "$vivid" >/sys/bus/platform/drivers/vivid/unbind
"$(udev_daemon)" --daemon
plug_in --frames "$LORVIX_UVC_FRAMES" --serial LVX0021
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
