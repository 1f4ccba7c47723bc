#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Plugs the test UVC camera into this machine's USB host and out again, for
# uvcvideo to take. Run as root inside the test machine (Debian's kernel:
# dummy_hcd, gadgetfs, uvcvideo).
#
#   uvc-camera.sh frames DIR         makes the pictures the camera sends (ffmpeg)
#   uvc-camera.sh attach [OPTIONS]   plugs it in (starting it the first time); prints
#                                    "capture /dev/videoN" and "metadata /dev/videoM"
#   uvc-camera.sh detach             unplugs it: powers its hub port off (the program stays,
#                                    ready to be plugged in again); returns once uvcvideo
#                                    has let go of it
#   uvc-camera.sh stop               ends the program: unplugged for good
#   uvc-camera.sh nodes              prints the nodes as attach does, if plugged in
#
# attach options, used when it starts the program: --frames DIR (made in the
# state folder when not given), --serial TEXT, --product TEXT, --manufacturer TEXT.
# Environment: LORVIX_UVC_CAMERA the program (default build/bin/lorvix-uvc-camera of
# this tree), UVC_CAMERA_STATE its state folder (default /run/lorvix-uvc-camera:
# pid, log of what the host did, pictures), UVC_CAMERA_MODPROBE how to load
# modules (default modprobe, e.g. "modprobe -d /path/to/unpacked/kernel"),
# UVC_CAMERA_TIMEOUT seconds to wait for the host (default 60), UVC_CAMERA_CPU
# the processor it runs on (default 0): run what sends it requests there too.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
program=${LORVIX_UVC_CAMERA:-$here/../../build/bin/lorvix-uvc-camera}
state=${UVC_CAMERA_STATE:-/run/lorvix-uvc-camera}
modprobe=${UVC_CAMERA_MODPROBE:-modprobe}
timeout=${UVC_CAMERA_TIMEOUT:-60}
cpu=${UVC_CAMERA_CPU:-0}
gadgetfs=/dev/gadget

fail() {
    echo "uvc-camera: $*" >&2
    exit 1
}

# Alive, not a zombie: the program outlives the shell that started it, and
# whoever inherits it may be slow to reap it.
alive() {
    [ -r "/proc/$1/status" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status"
}

running() {
    [ -f "$state/pid" ] && alive "$(cat "$state/pid")"
}

# The serial number the running camera was started with.
serial() {
    cat "$state/serial"
}

# The camera's video nodes, "index name" per line: index 0 captures, 1 is metadata.
camera_nodes() {
    want=$(serial)
    for node in /sys/class/video4linux/video*; do
        [ -e "$node/device/../serial" ] || continue
        [ "$(cat "$node/device/../serial")" = "$want" ] || continue
        echo "$(cat "$node/index") ${node##*/}"
    done
}

print_nodes() {
    camera_nodes | sort | while read -r index name; do
        case $index in
            0) echo "capture /dev/$name" ;;
            1) echo "metadata /dev/$name" ;;
        esac
    done
}

# Waits until the test "$@" holds, one check every 0.1 s, up to the timeout.
wait_until() {
    what=$1
    shift
    tries=$((timeout * 10))
    while ! "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || fail "timed out waiting for $what"
        sleep 0.1
    done
}

both_nodes_present() {
    [ "$(camera_nodes | wc -l)" -eq 2 ] && for name in $(camera_nodes | cut -d' ' -f2); do
        [ -c "/dev/$name" ] || return 1
    done
}

not_running() {
    ! running
}

# Gone from the bus: uvcvideo has let go of it, its media device included.
unplugged() {
    want=$(serial)
    for file in /sys/bus/usb/devices/*/serial; do
        [ "$(cat "$file")" != "$want" ] || return 1
    done
    [ -z "$(camera_nodes)" ]
}

make_frames() {
    dir=$1
    mkdir -p "$dir/mjpeg-640x480" "$dir/mjpeg-1280x720" "$dir/yuyv-640x480"
    # testsrc2 moves, so that every picture of a size differs from the others.
    for size in 640x480 1280x720; do
        ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=10" -frames:v 10 \
            -q:v 4 "$dir/mjpeg-$size/%02d.jpg"
    done
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=640x480:rate=10" -frames:v 10 \
        -pix_fmt yuyv422 -c:v rawvideo -f image2 "$dir/yuyv-640x480/%02d.yuv"
    # The same pictures as packed RGB, decoded by ffmpeg: what a reader's own
    # decoding is compared with. Chroma interpolated at full resolution, as
    # libjpeg's upsampling does.
    mkdir -p "$dir/rgb/mjpeg-640x480" "$dir/rgb/mjpeg-1280x720" "$dir/rgb/yuyv-640x480"
    rgb="-sws_flags bicubic+full_chroma_int+full_chroma_inp+accurate_rnd -pix_fmt rgb24 -c:v rawvideo -f image2"
    for size in 640x480 1280x720; do
        # shellcheck disable=SC2086
        ffmpeg -nostdin -loglevel error -y -i "$dir/mjpeg-$size/%02d.jpg" $rgb "$dir/rgb/mjpeg-$size/%02d.rgb"
    done
    # shellcheck disable=SC2086
    ffmpeg -nostdin -loglevel error -y -f image2 -c:v rawvideo -pixel_format yuyv422 -video_size 640x480 \
        -i "$dir/yuyv-640x480/%02d.yuv" $rgb "$dir/rgb/yuyv-640x480/%02d.rgb"
}

# The port of dummy_hcd's root hub the camera plugs into. Powering it off and
# on is pulling the cable and plugging it in again; the UDC's soft_connect is
# no use here: dummy_hcd delivers no request after a soft disconnect.
port_switch() {
    roothub=$(ls -d /sys/bus/platform/devices/dummy_hcd.0/usb* | head -1)
    bus=${roothub##*/usb}
    echo "$roothub/$bus-0:1.0/usb$bus-port1/disable"
}

load_modules() {
    $modprobe dummy_hcd
    $modprobe gadgetfs
    $modprobe uvcvideo
    mkdir -p "$gadgetfs"
    mountpoint -q "$gadgetfs" || mount -t gadgetfs gadgetfs "$gadgetfs"
}

start() {
    frames="" serial_number=0001 product="Lorvix Test Camera" manufacturer=Lorvix
    while [ $# -gt 1 ]; do
        case $1 in
            --frames) frames=$2 ;;
            --serial) serial_number=$2 ;;
            --product) product=$2 ;;
            --manufacturer) manufacturer=$2 ;;
            *) fail "unknown option $1" ;;
        esac
        shift 2
    done
    [ $# -eq 0 ] || fail "option $1 without a value"
    [ -x "$program" ] || fail "no camera program at $program (build the target lorvix-uvc-camera)"
    mkdir -p "$state"
    if [ -z "$frames" ]; then
        frames=$state/frames
        [ -d "$frames/yuyv-640x480" ] || make_frames "$frames"
    fi
    load_modules
    echo "$serial_number" >"$state/serial"
    taskset -c "$cpu" "$program" --frames "$frames" --serial "$serial_number" --product "$product" \
        --manufacturer "$manufacturer" >"$state/log" 2>&1 &
    echo $! >"$state/pid"
}

case ${1:-} in
    frames)
        [ $# -eq 2 ] || fail "usage: uvc-camera.sh frames DIR"
        make_frames "$2"
        ;;
    attach)
        shift
        if running; then
            [ $# -eq 0 ] || fail "already running: options apply only to its start"
            echo 0 >"$(port_switch)"
        else
            start "$@"
        fi
        wait_until "the camera's video nodes" both_nodes_present
        print_nodes
        ;;
    detach)
        running || fail "not running"
        echo 1 >"$(port_switch)"
        wait_until "the camera to leave the bus" unplugged
        ;;
    stop)
        if running; then
            kill "$(cat "$state/pid")"
            wait_until "the camera program to end" not_running
            wait_until "the camera to leave the bus" unplugged
        fi
        rm -f "$state/pid"
        ;;
    nodes)
        running || fail "not running"
        print_nodes
        ;;
    *)
        sed -n '3,23s/^# \{0,1\}//p' "$0" >&2
        exit 2
        ;;
esac
