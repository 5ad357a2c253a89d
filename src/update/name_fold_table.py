#!/usr/bin/env python3
"""Prints the rows of FOLD_RANGES in name_fold.cpp: the simple uppercase mapping of every
UTF-16 unit of the Basic Multilingual Plane that has one (Unicode's UnicodeData.txt, field
12, as Python's unicodedata knows it), as runs of units with one difference to their capital
letter, every unit or every second unit. Run it when the table should follow a newer
Unicode version: python3 src/update/name_fold_table.py."""
import unicodedata


def simple_upper(cp):
    # str.upper() gives the full mapping; a unit whose full mapping is longer than one unit
    # (U+00DF becomes "SS") is left as it is, as the file system's table has no capital
    # letter for it.
    u = chr(cp).upper()
    return ord(u) if len(u) == 1 and ord(u) < 0x10000 else cp


def runs():
    pairs = [(cp, simple_upper(cp)) for cp in range(0x10000)
             if not 0xD800 <= cp < 0xE000 and simple_upper(cp) != cp]
    out, i = [], 0
    while i < len(pairs):
        first, upper = pairs[i]
        delta = upper - first
        best = (i, 1)
        for stride in (1, 2):
            j = i
            while (j + 1 < len(pairs) and pairs[j + 1][0] == pairs[j][0] + stride
                   and pairs[j + 1][1] - pairs[j + 1][0] == delta):
                j += 1
            if j > best[0]:
                best = (j, stride)
        j, stride = best
        out.append((first, pairs[j][0], delta, stride))
        i = j + 1
    return out


if __name__ == "__main__":
    print(f"// Unicode {unicodedata.unidata_version}")
    rows = [f"{{0x{a:04X}, 0x{b:04X}, {d}, {s}}}," for a, b, d, s in runs()]
    line = "   "
    for r in rows:
        if len(line) + len(r) + 1 > 96:
            print(line)
            line = "   "
        line += " " + r
    print(line)
