#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test under the openbox window manager on the current X display, which
# must be one of the test's own. Usage: with-openbox.sh test arguments...
set -euo pipefail

[ -n "${DISPLAY:-}" ] || { echo "no X display: skipped"; exit 77; }
command -v openbox >/dev/null || { echo "openbox is not installed: skipped"; exit 77; }
config=$(mktemp -d)
XDG_CONFIG_HOME=$config openbox --sm-disable >"$config/openbox.log" 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null; wait "$wm" 2>/dev/null; rm -rf "$config"' EXIT
# Ready once it has named itself on the root window.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' && break
  kill -0 "$wm" 2>/dev/null || { cat "$config/openbox.log"; exit 1; }
  sleep 0.1
done
"$@"
