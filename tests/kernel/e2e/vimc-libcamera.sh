#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure a camera that libcamera drives reaches the program through
# PipeWire's libcamera plugin: vimc, the kernel's virtual media-controller
# camera (a sensor, a debayer and a scaler, each a subdevice, which libcamera's
# vimc pipeline handler links and sets up itself), shown by WirePlumber's
# libcamera monitor, chosen as the remembered camera, and recorded from that
# node with vimc's picture. Says what the program lists beside it: vimc's own
# capture nodes come through V4L2 too. Vimc is unloaded at the end.
# Usage: vimc-libcamera.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"
. "$(dirname "$0")/../media-server.sh"
passed=
at_exit() {
  [ -n "$passed" ] || media_server_log
  stop_media_server
  $LORVIX_MODPROBE -r vimc 2>/dev/null || true
}

# The video node vimc names $1.
vimc_node() {
  local name
  for name in /sys/bus/platform/devices/vimc.0/video4linux/video*/name; do
    [ "$(cat "$name")" = "$1" ] && { echo "/dev/$(basename "$(dirname "$name")")"; return; }
  done
}

$LORVIX_MODPROBE vimc || fail "vimc did not load"
await '[ -n "$(vimc_node "RGB/YUV Capture")" ]'
capture=$(vimc_node "RGB/YUV Capture")
await '[ -c "$capture" ]'

start_media_server
await_camera api.libcamera.path
id=$found_node
echo "PipeWire's libcamera node of vimc:"
node_properties "$id"

echo "the program's cameras:"
drivers "$1" | tee "$root/drivers"

mkdir -p "$XDG_CONFIG_HOME/lorvix"
echo "pipewire-node=$(node_property "$id" node.name)" >"$XDG_CONFIG_HOME/lorvix/camera"
start_program "$1"
windows=$(shown_windows)
start_snapshots
holds pipewire "$capture" || fail "PipeWire does not stream from $capture"
for video in /dev/video*; do
  holds lorvix "$video" && fail "the program opened $video itself"
done
kept=$(count)
await '[ "$(count)" -ge $((kept + 3)) ]'
for snapshot in $(snapshots | tail -n 3); do
  mean=$(identify -format '%[fx:mean]' "$snapshot")
  echo "$(basename "$snapshot"): mean $mean"
  awk -v m="$mean" 'BEGIN { exit !(m > 0.1) }' || fail "$snapshot is black"
done
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.1) }' || fail "the panel does not show the camera"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened"
stop_program
passed=1
echo "PASS"
