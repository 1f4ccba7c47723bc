#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure a camera that a program streams through libcamera (its UVC
# pipeline, in PipeWire's libcamera plugin, as a video call on a Raspberry Pi
# or a laptop's MIPI camera would) is recorded by the program from that node,
# while the call streams on; and that the camera, which PipeWire shows twice
# (a V4L2 node naming the device in api.v4l2.path, a libcamera node naming
# libcamera's id of it in api.libcamera.path), is listed once, as its V4L2
# device. Vivid is unbound meanwhile, and bound again at the end.
# Usage: uvc-libcamera.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
# The firmware node made below is seen by this case alone.
[ -n "${LORVIX_OWN_MOUNTS:-}" ] || LORVIX_OWN_MOUNTS=1 exec unshare -m --propagation private "$0" "$@"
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
call=
passed=
at_exit() {
  [ -n "$call" ] && kill "$call" 2>/dev/null
  if [ -z "$passed" ]; then
    [ -e "$root/call.log" ] && { echo "--- the call"; tail -n 20 "$root/call.log"; }
    media_server_log
  fi
  stop_media_server
  "$uvc_camera" stop 2>/dev/null || true
  [ -e "/sys/bus/platform/drivers/vivid/$vivid" ] || echo "$vivid" >/sys/bus/platform/drivers/vivid/bind
}

started=$(date +%s.%N)
seconds() { awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'; }

echo "$vivid" >/sys/bus/platform/drivers/vivid/unbind
"$uvc_camera" attach --frames "$LORVIX_UVC_FRAMES" --serial LVX0021 >"$root/nodes" \
  || fail "the camera was not plugged in: $(cat "$UVC_CAMERA_STATE/log")"
node=$(awk '$1 == "capture" { print $2 }' "$root/nodes")
echo "plugged in at $node after $(seconds) s"

# libcamera names a UVC camera after the firmware's name of its USB controller
# and makes no camera where the firmware names none, as for dummy_hcd: here
# it is named as a PC's ACPI names its xHCI controller.
$UVC_CAMERA_MODPROBE overlay
controller=/sys/devices/platform/dummy_hcd.0
mkdir -p "$root/firmware/upper/firmware_node" "$root/firmware/work"
echo '\_SB_.PCI0.XHC_' >"$root/firmware/upper/firmware_node/path"
mount -t overlay overlay \
  -o "lowerdir=$controller,upperdir=$root/firmware/upper,workdir=$root/firmware/work" "$controller" \
  || fail "the controller's firmware node could not be made"

start_media_server
await '[ -n "$(node_with api.libcamera.path)" ]'
id=$(node_with api.libcamera.path)
echo "libcamera's node $id after $(seconds) s:"
node_properties "$id"
await '[ -n "$(node_of api.v4l2.path "$node")" ]'
echo "the V4L2 node of $node:"
node_properties "$(node_of api.v4l2.path "$node")"

# Once, as its V4L2 device: the metadata node beside it is no camera.
drivers "$1" | tee "$root/drivers"
[ "$(cut -f 1,2 "$root/drivers")" = "$(printf '0\tLorvix Test Camera: Lorvix Test')" ] \
  || fail "the camera is not listed once"

gst-launch-1.0 pipewiresrc target-object="$(node_property "$id" node.name)" ! fakesink >"$root/call.log" 2>&1 &
call=$!
await '[ "$(node_state "$id")" = running ]'
await 'holds pipewire "$node"'
echo "running for the call after $(seconds) s"

start_program "$1"
windows=$(shown_windows)
start_snapshots
echo "two snapshots after $(seconds) s"
holds lorvix "$node" && fail "the program opened $node beside libcamera"
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera"
kept=$(count)
await '[ "$(count)" -ge $((kept + 3)) ]'
kill -0 "$call" 2>/dev/null || fail "the call ended: $(cat "$root/call.log")"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened"
stop_program
passed=1
echo "PASS"
