#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, keeping a snapshot a second from vivid, keeps them
# again by itself once the machine has been suspended to idle and woken, with
# no error box, and still ends with status 0 on Escape.
# The machine's root is shared over virtio-9p, whose driver cannot restore
# its queues once its device has been suspended: the suspend stops at the
# kernel's freezer test level, which freezes every process and every
# freezable kernel thread (vivid's included) for 5 s and thaws them, and
# leaves the devices' own suspend and resume out.
# Usage: suspend.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../program.sh"
at_exit() { echo none >/sys/power/pm_test; }

start_program "$1"
start_snapshots
windows=$(shown_windows)

echo freezer >/sys/power/pm_test
echo freeze >/sys/power/state || fail "the machine did not suspend"
dmesg | grep -q 'PM: suspend exit' || fail "the kernel did not go through a suspend"
woken=$(count)
woke_at=$(date +%s%N)

await '[ "$(count)" -ge $((woken + 1)) ]'
echo "first snapshot $(( ($(date +%s%N) - woke_at) / 1000000 )) ms after waking"
await '[ "$(count)" -ge $((woken + 2)) ]'
awk -v m="$(panel_mean)" 'BEGIN { exit !(m > 0.3) }' || fail "the panel does not show the camera"
[ "$(shown_windows)" -eq "$windows" ] || fail "a window opened after the machine woke"
stop_program
echo "PASS"
