# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end cases that need the desktop's media server: runs
# PipeWire and WirePlumber, with its V4L2 and libcamera monitors, as a
# desktop session does (a session bus, a runtime folder, udev's records of
# the devices), for everything the case starts afterwards. Defines:
# start_media_server, stop_media_server, media_server_log, node_of, node_with, node_state,
# node_property, node_properties, holds, drivers.
# Needs fail and await (program.sh).

media_folder=
media_pids=()

udev_daemon_path() {
  local daemon
  for daemon in /usr/lib/systemd/systemd-udevd /lib/systemd/systemd-udevd; do
    [ -x "$daemon" ] && { echo "$daemon"; return; }
  done
  fail "no systemd-udevd"
}

# The monitors read what udev recorded of each device: its capabilities.
start_media_server() {
  media_folder=$(mktemp -d)
  export XDG_RUNTIME_DIR=$media_folder
  # udev does nothing in a chroot, where the cases run, unless told to.
  export SYSTEMD_IGNORE_CHROOT=1
  "$(udev_daemon_path)" --daemon
  udevadm trigger --action=add --subsystem-match=video4linux --subsystem-match=media
  udevadm settle --timeout=60
  dbus-daemon --session --fork --address="unix:path=$media_folder/bus" --print-pid=1 >"$media_folder/dbus.pid"
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$media_folder/bus
  pipewire >"$media_folder/pipewire.log" 2>&1 &
  media_pids+=($!)
  await '[ -S "$media_folder/pipewire-0" ]'
  # Without Bluetooth: its logind watch waits forever for a logind that is not there.
  export XDG_CONFIG_HOME=$media_folder/config
  mkdir -p "$XDG_CONFIG_HOME/wireplumber"
  grep -v 'bluetooth\.lua' /usr/share/wireplumber/wireplumber.conf >"$XDG_CONFIG_HOME/wireplumber/wireplumber.conf"
  WIREPLUMBER_DEBUG=4 wireplumber >"$media_folder/wireplumber.log" 2>&1 &
  media_pids+=($!)
}

# What WirePlumber decided of the streams, and what it and PipeWire found amiss.
media_server_log() {
  [ -n "$media_folder" ] || return 0
  echo "--- WirePlumber"
  grep -E '^[EW] |policy-node' "$media_folder/wireplumber.log" | tail -n 30
  echo "--- PipeWire"
  tail -n 20 "$media_folder/pipewire.log"
}

stop_media_server() {
  [ -n "$media_folder" ] || return 0
  local pid
  for pid in "${media_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${media_pids[@]}"; do wait "$pid" 2>/dev/null; done
  media_pids=()
  kill "$(cat "$media_folder/dbus.pid")" 2>/dev/null
  udevadm control --exit 2>/dev/null
  rm -rf "$media_folder"
  media_folder=
}

# The id of the camera node whose property $1 is $2 (api.v4l2.path /dev/video0); empty when none.
node_of() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    props = o.get("info", {}).get("props", {})
    if o.get("type") == "PipeWire:Interface:Node" and props.get("media.class") == "Video/Source" and props.get(sys.argv[1]) == sys.argv[2]:
        print(o["id"])
        break
' "$1" "$2"
}

# suspended, idle, running, ...
node_state() {
  pw-dump "$1" 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if str(o["id"]) == sys.argv[1]:
        print(o.get("info", {}).get("state", ""))
' "$1"
}

# The properties of a node, "key = value" a line, for the case's log.
node_properties() {
  pw-dump "$1" 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if str(o["id"]) == sys.argv[1]:
        for key, value in sorted(o.get("info", {}).get("props", {}).items()):
            print(f"  {key} = {value}")
' "$1"
}

# Whether a process of the program $1 has the device $2 open.
holds() {
  local fd
  for fd in /proc/[0-9]*/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "$2" ] || continue
    fd=${fd#/proc/}
    [ "$(cat "/proc/${fd%%/*}/comm" 2>/dev/null)" = "$1" ] && return 0
  done
  return 1
}

# The drivers the probe of the program $1 finds, "index<TAB>name<TAB>version" a
# line, as lorvix-list-drivers beside it prints them.
drivers() { "$(dirname "$1")/lorvix-list-drivers"; }

# The id of the first camera node that has the property $1; empty when none.
node_with() {
  pw-dump 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    props = o.get("info", {}).get("props", {})
    if o.get("type") == "PipeWire:Interface:Node" and props.get("media.class") == "Video/Source" and sys.argv[1] in props:
        print(o["id"])
        break
' "$1"
}

# The value of property $2 of node $1.
node_property() {
  pw-dump "$1" 2>/dev/null | python3 -c '
import json, sys
for o in json.load(sys.stdin):
    if str(o["id"]) == sys.argv[1]:
        print(o.get("info", {}).get("props", {}).get(sys.argv[2], ""))
' "$1" "$2"
}
