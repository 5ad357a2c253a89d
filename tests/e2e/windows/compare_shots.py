#!/usr/bin/env python3
"""Compares a screenshot with its reference picture, within a tolerance.

    compare_shots.py REFERENCE.ppm ACTUAL.ppm [--diff DIFF.ppm]

Both pictures are binary PPM or PGM files (P6 or P5, 8 bits a channel; netpbm turns PNG and
BMP into them, a grey picture into PGM). They must have the same size. A pixel differs when one of its channels is more than
CHANNEL_TOLERANCE away from the reference's: smoothing of letters and lines shifts by a
shade between font versions, which stays below that. The pictures match when at most
SHARE_TOLERANCE of all pixels differ: the animated dots and a status text that changed by a
character or two between the two moments stay below that, while a missing picture, a moved
control, another font or another scale does not. With --diff, the differing pixels are
written red over a faded copy of the reference, for a person to look at.

Exit status: 0 when they match, 1 when they do not (the reason on standard output), 2 when a
file cannot be read.
"""
import sys

CHANNEL_TOLERANCE = 64        # of 255
SHARE_TOLERANCE = 0.01        # of all pixels


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while at < len(data) and data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            while at < len(data) and data[at:at + 1] not in (b"\n", b"\r"):
                at += 1
            continue
        start = at
        while at < len(data) and not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    if fields[0] not in (b"P6", b"P5") or int(fields[3]) != 255:
        raise ValueError(f"{path}: not an 8-bit binary PPM or PGM")
    width, height = int(fields[1]), int(fields[2])
    channels = 3 if fields[0] == b"P6" else 1
    pixels = data[at + 1:at + 1 + width * height * channels]
    if len(pixels) != width * height * channels:
        raise ValueError(f"{path}: {len(pixels)} bytes of pixels, {width * height * channels} expected")
    if channels == 1:
        pixels = bytes(v for v in pixels for _ in range(3))
    return width, height, pixels


def main(argv):
    args = list(argv[1:])
    diff_path = None
    if "--diff" in args:
        i = args.index("--diff")
        diff_path = args[i + 1]
        del args[i:i + 2]
    if len(args) != 2:
        print(__doc__.strip().splitlines()[2].strip())
        return 2
    try:
        rw, rh, ref = read_ppm(args[0])
        aw, ah, act = read_ppm(args[1])
    except (OSError, ValueError, IndexError) as e:
        print(f"cannot read: {e}")
        return 2
    if (rw, rh) != (aw, ah):
        print(f"size {aw}x{ah}, the reference is {rw}x{rh}")
        return 1
    total = rw * rh
    differing = 0
    marks = bytearray(ref) if diff_path else None
    for p in range(0, total * 3, 3):
        if (abs(ref[p] - act[p]) > CHANNEL_TOLERANCE or abs(ref[p + 1] - act[p + 1]) > CHANNEL_TOLERANCE
                or abs(ref[p + 2] - act[p + 2]) > CHANNEL_TOLERANCE):
            differing += 1
            if marks is not None:
                marks[p:p + 3] = b"\xff\x00\x00"
        elif marks is not None:
            marks[p:p + 3] = bytes(255 - (255 - v) // 4 for v in ref[p:p + 3])
    share = differing / total
    if diff_path:
        with open(diff_path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (rw, rh) + bytes(marks))
    verdict = "matches" if share <= SHARE_TOLERANCE else "differs"
    print(f"{verdict}: {differing} of {total} pixels differ ({share:.2%}; at most {SHARE_TOLERANCE:.0%} may)")
    return 0 if share <= SHARE_TOLERANCE else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
