# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the end-to-end cases on the test UVC camera in place of
# program.sh, which it sources for its own camera: vivid unbound for the
# while, udev naming the camera's nodes. Defines, beside program.sh's:
# plug_in, give_back, start_uvc_camera. The case's at_exit gives vivid back.
camera=own
. "$(dirname "${BASH_SOURCE[0]}")/program.sh"
# On the camera's processor, as uvc-camera.sh asks: the program's requests
# are then read before the next comes.
taskset -cp 0 $$ >/dev/null
uvc_camera=$(cd "$(dirname "${BASH_SOURCE[0]}")/../uvc-camera" && pwd)/uvc-camera.sh
export UVC_CAMERA_STATE=$root/camera
# udev does nothing in a chroot, where the cases run, unless told to.
export SYSTEMD_IGNORE_CHROOT=1
vivid=$(ls -d /sys/bus/platform/drivers/vivid/vivid.* 2>/dev/null | head -n 1)
vivid=${vivid##*/}
[ -n "$vivid" ] || fail "vivid is not loaded"
id_name=/dev/v4l/by-id/usb-Lorvix_Lorvix_Test_Camera_LVX0021-video-index0

# The camera and udev gone, vivid comes back at video0.
give_back() {
  exec 3<&- 2>/dev/null
  "$uvc_camera" stop 2>/dev/null || true
  udevadm control --exit 2>/dev/null || true
  rm -rf /dev/v4l
  [ -e "/sys/bus/platform/drivers/vivid/$vivid" ] || echo "$vivid" >/sys/bus/platform/drivers/vivid/bind
}
at_exit() { give_back || true; }

# The camera's nodes, "capture /dev/videoN" and "metadata /dev/videoM".
plug_in() {
  "$uvc_camera" attach "$@" >"$root/nodes" || fail "the camera was not plugged in: $(cat "$UVC_CAMERA_STATE/log")"
  node=$(awk '$1 == "capture" { print $2 }' "$root/nodes")
  udevadm settle --timeout=60
  [ "$(readlink -f "$id_name")" = "$node" ] || fail "$id_name does not point to $node: $(ls -l /dev/v4l/by-id)"
}

# Vivid out of the way, udev running, the camera plugged in with its
# pictures.
start_uvc_camera() {
  echo "$vivid" >/sys/bus/platform/drivers/vivid/unbind
  "$(udev_daemon)" --daemon
  plug_in --frames "$LORVIX_UVC_FRAMES" --serial LVX0021
}
