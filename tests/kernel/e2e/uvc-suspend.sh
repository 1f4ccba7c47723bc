#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes sure the program, keeping a snapshot a second from the test UVC
# camera on uvcvideo, keeps them again by itself once the machine has been
# suspended to idle and woken, with no error box, and still ends with status
# 0 on Escape.
# Usage: uvc-suspend.sh path/to/lorvix
set -euo pipefail
[ -n "${DISPLAY:-}" ] || exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" "$@"
. "$(dirname "$0")/../uvc-program.sh"

start_uvc_camera
start_program "$1"
start_snapshots
snapshots_resume_after_suspend
stop_program
give_back
echo "PASS"
