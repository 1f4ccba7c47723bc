#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves the test camera on the real uvcvideo: run as root inside the test
# machine, after the camera program is built. Each case prints "ok NAME (s)" or
# "FAIL NAME: why"; the last line is "N passed, N failed"; the status is 0 when
# none failed.
#
#   check-camera.sh [FRAMES]
#
# FRAMES is a folder made by "uvc-camera.sh frames" (made here, slowly under
# emulation, when not given). The environment of uvc-camera.sh applies.
set -u
# On the camera's processor, as uvc-camera.sh asks.
taskset -cp "${UVC_CAMERA_CPU:-0}" $$ >/dev/null

here=$(cd "$(dirname "$0")" && pwd)
camera=$here/uvc-camera.sh
work=$(mktemp -d)
export UVC_CAMERA_STATE="$work/state"
frames=${1:-$work/frames}
serial=LVX0001
product="Lorvix Test Camera"
passed=0
failed=0
reader=""

cleanup() {
    [ -n "$reader" ] && kill "$reader" 2>/dev/null
    exec 3<&- 2>/dev/null
    "$camera" stop >/dev/null 2>&1
    [ -n "${udevd:-}" ] && kill "$udevd" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

now() {
    cut -d' ' -f1 /proc/uptime
}

# run_case NAME FUNCTION: the function prints why it failed and returns 1. It
# runs in this shell: the nodes it finds and the descriptors it holds stay.
run_case() {
    started=$(now)
    if "$2" >"$work/why" 2>&1; then
        passed=$((passed + 1))
        echo "ok $1 ($(awk "BEGIN { print $(now) - $started }") s): $(tail -1 "$work/why")"
    else
        failed=$((failed + 1))
        echo "FAIL $1: $(tail -5 "$work/why" | tr '\n' ' ')"
        echo "  camera: $(tail -4 "$UVC_CAMERA_STATE/log" | tr '\n' '|')"
        echo "  kernel: $(dmesg | tail -4 | tr '\n' '|')"
    fi
}

# The camera program's log holds a line; it is written before the request ends.
logged() {
    grep -qx "$1" "$UVC_CAMERA_STATE/log" || { echo "the camera never logged \"$1\""; return 1; }
}

node_of() {
    grep "^$1 " "$work/nodes" | cut -d' ' -f2
}

attach() {
    "$camera" attach "$@" >"$work/nodes" || return 1
    capture=$(node_of capture)
    metadata=$(node_of metadata)
}

case_enumerates() {
    attach --frames "$frames" --serial "$serial" --product "$product" || return 1
    v4l2-ctl -d "$capture" --all >"$work/all" || return 1
    grep -q "Driver name *: uvcvideo" "$work/all" || { echo "not uvcvideo"; return 1; }
    grep -q "Card type *: $product" "$work/all" || { echo "card is not the product name"; return 1; }
    grep -q "Serial *: $serial" "$work/all" || { echo "no serial $serial"; return 1; }
    grep -q "Bus info *: usb-dummy_hcd" "$work/all" || { echo "bus is not dummy_hcd's"; return 1; }
    echo "$capture, $metadata"
}

case_metadata_node() {
    v4l2-ctl -d "$metadata" --all >"$work/meta" || return 1
    grep -A3 "Device Caps" "$work/meta" | grep -q "Metadata Capture" || { echo "$metadata is no metadata node"; return 1; }
    v4l2-ctl -d "$metadata" --list-formats-meta | grep -q "'UVCH'" || { echo "no UVCH format"; return 1; }
    grep -A3 "Device Caps" "$work/meta" | grep -q "Video Capture" && { echo "$metadata also captures video"; return 1; }
    echo "$metadata: metadata capture, UVCH"
}

# stream FOURCC WIDTH HEIGHT FOLDER: a few frames, the first passed over (it
# may be one the camera began before the host asked for this format).
stream() {
    rm -f "$work/capture"
    v4l2-ctl -d "$capture" --set-fmt-video="width=$2,height=$3,pixelformat=$1" --stream-mmap=4 \
        --stream-skip=1 --stream-count=6 --stream-to="$work/capture" 2>/dev/null || { echo "v4l2-ctl failed"; return 1; }
    v4l2-ctl -d "$capture" --get-fmt-video | grep -q "Width/Height *: $2/$3" || { echo "format not kept"; return 1; }
    python3 "$here/match-frames.py" "$work/capture" "$4"
}

case_mjpeg_640x480() { stream MJPG 640 480 "$frames/mjpeg-640x480"; }
case_mjpeg_1280x720() { stream MJPG 1280 720 "$frames/mjpeg-1280x720"; }
case_yuyv_640x480() { stream YUYV 640 480 "$frames/yuyv-640x480"; }

# The payload headers' time stamps reach the metadata node while video streams.
case_metadata_stream() {
    v4l2-ctl -d "$capture" --set-fmt-video=width=640,height=480,pixelformat=MJPG --stream-mmap=4 \
        --stream-count=60 2>/dev/null &
    video=$!
    v4l2-ctl -d "$metadata" --stream-mmap=4 --stream-count=3 --stream-to="$work/meta.raw" 2>/dev/null
    kill "$video" 2>/dev/null
    wait "$video"
    bytes=$(stat -c %s "$work/meta.raw" 2>/dev/null || echo 0)
    [ "$bytes" -gt 0 ] || { echo "no metadata"; return 1; }
    echo "$bytes bytes of metadata in 3 buffers"
}

# set_and_read CONTROL VALUE LOGGED: the value reaches the camera and reads back.
set_and_read() {
    v4l2-ctl -d "$capture" --set-ctrl="$1=$2" || return 1
    logged "$3" || return 1
    case $(v4l2-ctl -d "$capture" --get-ctrl="$1") in
        "$1: $2" | "$1: $2 ("*) ;;
        *) echo "$1 does not read back $2"; return 1 ;;
    esac
}

case_controls() {
    [ "$(v4l2-ctl -d "$capture" --get-ctrl=brightness)" = "brightness: 0" ] || { echo "brightness is not its default"; return 1; }
    v4l2-ctl -d "$capture" --list-ctrls-menus | grep -q "1: Manual Mode" || { echo "no manual exposure"; return 1; }
    set_and_read brightness 17 "set brightness 17" || return 1
    set_and_read brightness -40 "set brightness -40" || return 1
    set_and_read auto_exposure 1 "set exposure-mode 1" || return 1
    set_and_read exposure_time_absolute 300 "set exposure-time 300" || return 1
    set_and_read auto_exposure 3 "set exposure-mode 8" || return 1
    echo "brightness, auto_exposure and exposure_time_absolute set on the camera"
}

frames_streamed() {
    [ -s "$work/endless" ]
}

# A reader whose close is the node's last one while uvcvideo is still letting go
# of the unplugged camera oopses Debian's 6.1 (a NULL mdev in
# __media_device_unregister_entity): descriptor 3 holds the node over the unplug.
case_unplug_while_streaming() {
    exec 3<"$capture"
    v4l2-ctl -d "$capture" --set-fmt-video=width=640,height=480,pixelformat=MJPG --stream-mmap=4 \
        --stream-count=100000 --stream-to="$work/endless" 2>"$work/reader-errors" &
    reader=$!
    tries=300
    until frames_streamed; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { echo "no frame before the unplug: $(cat "$work/reader-errors")"; return 1; }
        sleep 0.1
    done
    "$camera" detach || return 1
    tries=300
    while kill -0 "$reader" 2>/dev/null; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || { echo "the reader still runs after the unplug"; return 1; }
        sleep 0.1
    done
    # v4l2-ctl ends with status 0 whatever its last ioctl said.
    wait "$reader"
    reader=""
    exec 3<&-
    [ -e "$capture" ] && { echo "$capture still there"; return 1; }
    echo "the reader ended: $(tr '\n' ' ' <"$work/reader-errors" | cut -c1-80)"
}

case_replug() {
    before=$capture
    attach || return 1
    [ "$capture" = "$before" ] || { echo "back as $capture, not $before"; return 1; }
    stream MJPG 640 480 "$frames/mjpeg-640x480"
}

case_replug_while_held() {
    before=$capture
    exec 3<"$capture"
    "$camera" detach || return 1
    attach || return 1
    [ "$capture" != "$before" ] || { echo "back as $before though it is held"; return 1; }
    [ -e "$before" ] && { echo "$before is still there"; return 1; }
    stream YUYV 640 480 "$frames/yuyv-640x480" || return 1
    exec 3<&-
    echo "back as $capture and $metadata"
}

# udev refuses to work in a chroot unless told to go on: the test machine runs
# its cases in one.
start_udev() {
    command -v udevadm >/dev/null || return 1
    export SYSTEMD_IGNORE_CHROOT=1
    for daemon in /lib/systemd/systemd-udevd /usr/lib/systemd/systemd-udevd; do
        [ -x "$daemon" ] || continue
        "$daemon" >/dev/null 2>&1 &
        udevd=$!
        udevadm trigger --action=add >/dev/null 2>&1
        udevadm settle
        return 0
    done
    return 1
}

case_by_id() {
    link=/dev/v4l/by-id/usb-Lorvix_$(echo "$product" | tr ' ' _)_$serial-video-index0
    [ "$(readlink -f "$link")" = "$capture" ] || { echo "$link is not $capture: $(ls /dev/v4l/by-id 2>&1)"; return 1; }
    exec 3<"$capture"
    "$camera" detach || return 1
    attach || return 1
    udevadm settle
    exec 3<&-
    [ "$(readlink -f "$link")" = "$capture" ] || { echo "$link does not follow to $capture"; return 1; }
    echo "$link -> $capture"
}

[ -d "$frames" ] || "$camera" frames "$frames"
run_case enumerates case_enumerates
if [ "$failed" -eq 0 ]; then
    run_case metadata-node case_metadata_node
    run_case mjpeg-640x480 case_mjpeg_640x480
    run_case mjpeg-1280x720 case_mjpeg_1280x720
    run_case yuyv-640x480 case_yuyv_640x480
    run_case metadata-stream case_metadata_stream
    run_case controls case_controls
    run_case unplug-while-streaming case_unplug_while_streaming
    run_case replug case_replug
    run_case replug-while-held case_replug_while_held
    if start_udev; then
        run_case by-id case_by_id
    else
        echo "skipped by-id: no udev"
    fi
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
