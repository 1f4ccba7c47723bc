#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the test UVC camera, with the desktop's media server running both
# of its camera monitors (V4L2 and libcamera, as with pipewire-libcamera
# installed), is listed once, under its V4L2 name, and recorded.
#
# libcamera's UVC pipeline handler takes the camera's media device, opens its
# node and reads its controls, but makes no camera of it: it names a UVC
# camera after the firmware's path of its USB controller (an ancestor with
# of_node or firmware_node/path in sysfs), and dummy_hcd, a platform device
# that no firmware describes, has none ("Can not find controller ID"). Giving
# it one through an overlay on its sysfs folder does not help: udev refuses
# every device whose folder is then outside sysfs, libcamera's and
# WirePlumber's device lists among them. So PipeWire offers no libcamera node
# for it here; the case shows libcamera's own verdict, and fails once
# libcamera makes a camera of it, for the case to record through that node.
# Vivid is unbound meanwhile, and bound again at the end.
# Usage: uvc-libcamera.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
camera=own
. "$(dirname "$0")/../program.sh"
. "$(dirname "$0")/../media-server.sh"
# On the camera's processor, as uvc-camera.sh asks, and so the media server too.
taskset -cp 0 $$ >/dev/null
uvc_camera=$(cd "$(dirname "$0")/../../uvc-camera" && pwd)/uvc-camera.sh
export UVC_CAMERA_STATE=$root/camera
vivid=$(ls -d /sys/bus/platform/drivers/vivid/vivid.* 2>/dev/null | head -n 1)
vivid=${vivid##*/}
[ -n "$vivid" ] || fail "vivid is not loaded"
passed=
at_exit() {
  [ -n "$passed" ] || media_server_log
  stop_media_server
  "$uvc_camera" stop 2>/dev/null || true
  [ -e "/sys/bus/platform/drivers/vivid/$vivid" ] || echo "$vivid" >/sys/bus/platform/drivers/vivid/bind
}

echo "$vivid" >/sys/bus/platform/drivers/vivid/unbind
"$uvc_camera" attach --frames "$LORVIX_UVC_FRAMES" --serial LVX0021 >"$root/nodes" \
  || fail "the camera was not plugged in: $(cat "$UVC_CAMERA_STATE/log")"
node=$(awk '$1 == "capture" { print $2 }' "$root/nodes")

start_media_server
await_camera api.v4l2.path "$node"
echo "the V4L2 node of $node:"
node_properties "$found_node"

LIBCAMERA_LOG_NO_COLOR=1 LIBCAMERA_LOG_LEVELS='*:DEBUG' cam --list >"$root/cam.log" 2>&1
echo "--- libcamera (cam --list)"
grep -E 'match for media device|Opened device|ERROR|^Available|^[0-9]+:' "$root/cam.log"
grep -q 'Successful match for media device "uvcvideo"' "$root/cam.log" \
  || fail "libcamera's UVC pipeline handler did not take the camera: $(cat "$root/cam.log")"
grep -qE '^[0-9]+: ' "$root/cam.log" && fail "libcamera makes a camera of it now: record through its node"
[ -z "$(pw-dump | jq '.[] | select(.info.props["api.libcamera.path"]?) | .id')" ] \
  || fail "PipeWire offers a libcamera node that libcamera does not list"

# Once, as its V4L2 device: the metadata node beside it is no camera.
drivers "$1" | tee "$root/drivers"
[ "$(cut -f 1,2 "$root/drivers")" = "$(printf '0\tLorvix Test Camera: Lorvix Test')" ] \
  || fail "the camera is not listed once"

start_program "$1"
windows=$(shown_windows)
start_snapshots
holds lorvix "$node" || fail "the program did not take $node through V4L2"
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened"
stop_program
passed=1
echo "PASS"
