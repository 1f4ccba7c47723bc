#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a capture against the pictures the camera was fed.

    match-frames.py CAPTURE FOLDER

CAPTURE is what `v4l2-ctl --stream-to` wrote: frames one after the other.
FOLDER holds the fed pictures, sent in name order, over and over. Passes when
the capture is made of whole fed pictures, byte for byte, each the one after
its predecessor or a later one (a frame the reader was too slow for is
dropped by the driver, never cut). Prints how many frames matched.
"""
import pathlib
import sys


def main():
    capture = pathlib.Path(sys.argv[1]).read_bytes()
    fed = [p.read_bytes() for p in sorted(pathlib.Path(sys.argv[2]).iterdir())]
    offset, previous, frames, dropped = 0, None, 0, 0
    while offset < len(capture):
        found = [i for i, picture in enumerate(fed) if capture.startswith(picture, offset)]
        if not found:
            print(f"frame {frames} at byte {offset}: no fed picture matches")
            return 1
        index = found[0]
        if previous is not None:
            dropped += (index - previous - 1) % len(fed)
        offset += len(fed[index])
        previous, frames = index, frames + 1
    if frames == 0:
        print("nothing captured")
        return 1
    print(f"{frames} frames identical to fed pictures, {dropped} dropped between them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
