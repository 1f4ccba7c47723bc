# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end cases that need the desktop's media server: runs
# PipeWire and WirePlumber, with its V4L2 and libcamera monitors, as a
# desktop session does (a session bus, a runtime folder, udev's records of
# the devices), for everything the case starts afterwards. Defines:
# start_media_server, stop_media_server, media_server_log, await_camera,
# await_node_state, node_property, node_properties, holds, drivers. The waits
# on PipeWire follow its notices (pw-await). Needs fail and await (program.sh).

media_folder=
media_pids=()

# The monitors read what udev recorded of each device: its capabilities.
start_media_server() {
  media_folder=$(mktemp -d)
  export XDG_RUNTIME_DIR=$media_folder
  # udev does nothing in a chroot, where the cases run, unless told to.
  export SYSTEMD_IGNORE_CHROOT=1
  "$(udev_daemon)" --daemon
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
  WIREPLUMBER_DEBUG=3 wireplumber >"$media_folder/wireplumber.log" 2>&1 &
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

pw_await=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/pw-await

# Sets found_node to the id of the camera node whose property $1 is $2
# (api.v4l2.path /dev/video0), or that has the property $1 where no $2 is
# given, once PipeWire shows one; the case fails after two minutes without
# (the monitors take about 30 s to start under emulation).
await_camera() {
  found_node=$("$pw_await" 120 camera "$@") || fail "no camera node with $* after two minutes: $(pw-cli ls Node)"
}

# Once node $1 is in state $2 (suspended, idle, running); the case fails
# after two minutes without.
await_node_state() {
  "$pw_await" 120 state "$1" "$2" >/dev/null \
    || fail "node $1 is not $2 after two minutes but $(pw-dump "$1" | jq -r '.[0].info.state')"
}

# The properties of a node, "key = value" a line, for the case's log.
node_properties() {
  pw-dump "$1" | jq -r '.[0].info.props | to_entries[] | "  \(.key) = \(.value)"'
}

# The value of property $2 of node $1.
node_property() {
  pw-dump "$1" | jq -r --arg key "$2" '.[0].info.props[$key] // empty'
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
