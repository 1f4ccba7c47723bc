#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure vivid, streamed by PipeWire to another program (a video call:
# GStreamer's pipewiresrc), is shared with the program rather than fought
# over: "Démarrer" keeps snapshots of the colour bars taken from PipeWire's
# node of the device, with no error box, while the other program streams on;
# and once PipeWire has let go of the device, the next start takes it
# through V4L2 again.
# Usage: pipewire-share.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"
. "$(dirname "$0")/../media-server.sh"
call=
passed=
at_exit() {
  [ -z "$call" ] || kill "$call" 2>/dev/null || true
  if [ -z "$passed" ]; then
    [ -e "$root/call.log" ] && { echo "--- the call"; tail -n 20 "$root/call.log"; }
    media_server_log
  fi
  stop_media_server
}

started=$(date +%s.%N)
seconds() { awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }'; }

start_media_server
await_camera api.v4l2.path "$node"
id=$found_node
echo "vivid's node $id after $(seconds) s:"
node_properties "$id"

# The caps make it a video stream: with none, pipewiresrc asks for a
# "Stream/Input/Unknown", which WirePlumber 0.4 links to no camera. They name
# a pixel format too: PipeWire's V4L2 source offers none to a format that does
# not. 10 frames a second, which vivid has at that size, spare the emulated
# processors.
gst-launch-1.0 pipewiresrc target-object="$(node_property "$id" node.name)" \
  ! video/x-raw,format=YUY2,width=640,height=480,framerate=10/1 ! fakesink \
  >"$root/call.log" 2>&1 &
call=$!
await_node_state "$id" running
await 'holds pipewire "$node"'
echo "running for the call after $(seconds) s"
# v4l2-ctl prints a mark a frame, and ends with status 0 either way.
v4l2-ctl -d "$node" --stream-mmap --stream-count=1 2>&1 | grep -q '<' && fail "$node is not held by PipeWire"
# vivid once, at its node's index, under its own name.
drivers "$1" | tee "$root/drivers"
[ "$(cut -f 1,2 "$root/drivers")" = "$(printf '0\tvivid')" ] || fail "the drivers are not vivid alone"

start_program "$1"
windows=$(shown_windows)
start_snapshots
echo "two snapshots after $(seconds) s"
holds lorvix "$node" && fail "the program opened $node beside PipeWire"
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera"
kept=$(count)
await '[ "$(count)" -ge $((kept + 3)) ]'
kill -0 "$call" 2>/dev/null || fail "the call ended: $(cat "$root/call.log")"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened"
stop_program

# The call over, WirePlumber suspends the node and PipeWire closes the device.
kill "$call"
wait "$call" 2>/dev/null || true
call=
await_node_state "$id" suspended
await '! holds pipewire "$node"'
echo "let go of after $(seconds) s"
start_program "$1"
start_snapshots
holds lorvix "$node" || fail "the program did not take $node through V4L2"
stop_program
passed=1
echo "PASS"
