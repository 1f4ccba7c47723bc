# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end cases, which run on an X server of their own:
# starts the program from a folder of its own, as a user does, on vivid's
# node, or on the camera the case brings (camera=own set before sourcing,
# vivid out of the way), and ends it with everything else when the case ends;
# the case's own at_exit runs then too.
# Defines: root, node, pid, window, fail, await, start_program, press_start,
# start_snapshots, snapshots, count, stop_program, at_exit, suspend_to_idle,
# snapshots_come_again, snapshots_resume_after_suspend.

node=/dev/video0
root=$(mktemp -d)
pid=
window=
at_exit() { :; }
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; at_exit; rm -rf "$root"' EXIT
mkdir "$root/app"

fail() {
  echo "FAIL: $*"
  ls -l "$root/app"
  cat "$root/program.log"
  exit 1
}
. "$(dirname "${BASH_SOURCE[0]}")/../e2e/await.sh"

# Names carry no leading zeros: compare them number by number.
snapshots() { find "$root/app" -maxdepth 1 -name 'Lorvix_*.bmp' | sort -V; }
count() { snapshots | wc -l; }

# Vivid at index 0 with still 100 % colour bars, no text.
if [ "${camera:-vivid}" = vivid ]; then
  v4l2-ctl -d "$node" -D 2>/dev/null | grep -q 'Driver name *: vivid' || fail "vivid is not at $node"
  v4l2-ctl -d "$node" -i 0 >/dev/null
  v4l2-ctl -d "$node" -c test_pattern=1,osd_text_mode=2,percentage_of_dropped_buffers=0
fi

start_program() {
  cp "$1" "$root/app/lorvix"
  (cd "$root" && exec "$root/app/lorvix" >"$root/program.log" 2>&1) &
  pid=$!
  # Under software emulation the window takes tens of seconds.
  window=$(timeout 120 xdotool search --sync --onlyvisible --name '^Lorvix$' | head -n 1)
  [ -n "$window" ] || fail "the window did not appear"
}

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

# The filter off, a snapshot a second, and "Démarrer".
press_start() {
  click 20 280
  click 430 20
  xdotool key --clearmodifiers ctrl+a
  xdotool type --clearmodifiers 1
  click 425 52
}

start_snapshots() {
  press_start
  await '[ "$(count)" -ge 2 ]'
}

# Escape ends the program with status 0.
stop_program() {
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers Escape
  await '! kill -0 "$pid" 2>/dev/null'
  local status=0
  wait "$pid" || status=$?
  pid=
  [ "$status" -eq 0 ] || fail "the program ended with status $status"
}

# Mean of the camera's panel in the window, 0 black to 1 white.
panel_mean() {
  import -window "$window" -crop 330x250+10+10 +repage png:- | identify -format '%[fx:mean]' -
}

# Windows shown on the screen: an error box would be one more.
shown_windows() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null | wc -l; }

# Suspends the machine to idle and wakes it 5 s later. The machine's root is
# shared over virtio-9p, whose driver cannot restore its queues once its
# device has been suspended: the suspend stops at the kernel's freezer test
# level, which freezes every process and freezable kernel thread (vivid's,
# the USB gadget's) and thaws them, and leaves out the devices' own suspend
# and resume.
suspend_to_idle() {
  local before
  before=$(dmesg | grep -c 'PM: suspend exit' || true)
  echo freezer >/sys/power/pm_test
  echo freeze >/sys/power/state || fail "the machine did not suspend"
  echo none >/sys/power/pm_test
  [ "$(dmesg | grep -c 'PM: suspend exit')" -gt "$before" ] || fail "the kernel did not go through a suspend"
}

# snapshots_come_again event count windows: makes sure snapshots come again
# by themselves now that the event (as the messages name it) is over, count
# of them from now, the panel showing the camera and still as many windows
# shown; says how long the first snapshot took.
snapshots_come_again() {
  local kept since enough
  kept=$(count)
  since=$(date +%s%N)
  enough=$((kept + $2))
  await '[ "$(count)" -ge $((kept + 1)) ]'
  echo "first snapshot $((($(date +%s%N) - since) / 1000000)) ms after $1"
  await '[ "$(count)" -ge "$enough" ]'
  awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera"
  [ "$(shown_windows)" -eq "$3" ] || fail "a window opened after $1"
}

# Suspends the machine and makes sure snapshots come again by themselves
# once it wakes.
snapshots_resume_after_suspend() {
  local windows
  windows=$(shown_windows)
  suspend_to_idle
  snapshots_come_again "the machine woke" 2 "$windows"
}

# udev's daemon, where this system keeps it.
udev_daemon() {
  local daemon
  for daemon in /usr/lib/systemd/systemd-udevd /lib/systemd/systemd-udevd; do
    [ -x "$daemon" ] && { echo "$daemon"; return; }
  done
  fail "no systemd-udevd"
}
