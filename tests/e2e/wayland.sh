#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program runs natively on Wayland: on a headless weston of its
# own, with no X display, its top-level window is titled "Lorvix" and has the
# window geometry 523 × 352, the client-side decoration included, from its
# first commit; "Démarrer" starts the snapshot cycle on the scene camera and
# "Quitter" ends the program cleanly. Buttons are pressed through the
# accessibility bus, as headless weston takes no input.
# Usage: wayland.sh path/to/lorvix
set -euo pipefail

for tool in weston dbus-run-session /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
if [ -z "${LORVIX_WAYLAND_BUS:-}" ]; then
  # A session bus of its own for the accessibility bus.
  LORVIX_WAYLAND_BUS=1 exec dbus-run-session -- "$0" "$@"
fi
program=$1
here=$(cd "$(dirname "$0")" && pwd)
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket=wayland-$(basename "$runtime")
compositor=
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$compositor" ] && kill "$compositor" 2>/dev/null; wait; rm -rf "$runtime"' EXIT
mkdir "$runtime/app"
cp "$program" "$runtime/app/lorvix"

fail() {
  echo "FAIL: $*"
  ls -l "$runtime/app"
  grep -v '^\[' "$runtime/program.log" || true
  exit 1
}
. "$(dirname "$0")/await.sh"

XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" --width=1280 --height=1024 \
  --idle-time=0 >"$runtime/weston.log" 2>&1 &
compositor=$!
await '[ -S "$runtime/$socket" ]'

(cd "$runtime" && exec env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" \
  WAYLAND_DEBUG=client QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LORVIX_VIRTUAL_CAMERA=scene \
  "$runtime/app/lorvix" >"$runtime/program.log" 2>&1) &
pid=$!
log=$runtime/program.log
# libwayland writes an object's id after "@" (1.21) or "#" (1.23).
await 'grep -q "xdg_toplevel[@#][0-9]*\.set_title(\"Lorvix\")" "$log"'
await 'grep -q "set_window_geometry(" "$log"'
sizes=$(grep -o 'set_window_geometry([^)]*)' "$log" | sed 's/.*(\(.*\))/\1/' | awk -F', ' '{ print $3 "x" $4 }' | sort -u)
[ "$sizes" = 523x352 ] || fail "window geometry $(echo $sizes), not 523x352 from the first commit"

"$here/press.py" Lorvix "Démarrer" || fail "could not press Démarrer"
await '[ -e "$runtime/app/prev.bmp" ]'
"$here/press.py" Lorvix "Quitter" || fail "could not press Quitter"
await '! kill -0 "$pid" 2>/dev/null'
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
[ ! -e "$runtime/app/now.bmp" ] && [ ! -e "$runtime/app/prev.bmp" ] || fail "the working pair was left behind"
echo "PASS"
