#!/usr/bin/env python3
"""Draws zelk's pictures: the banner bitmap (banner.bmp, 157 x 53, 24 bits per pixel) and
the same banner for screens of 150 and 200 percent (banner_150.bmp, 236 x 80;
banner_200.bmp, 314 x 106), the window icon group (zelk.ico: 16, 20, 24, 32, 48 and 256
pixels, 32 bits per pixel, the largest as PNG) and the tray icon group (tray.ico: 16 x 16 at
8 bits per pixel, and 16, 20, 24 and 32 pixels at 32 bits per pixel).

Only the standard library is used, so the pictures can be redrawn on any machine:
    python3 src/resources/draw_pictures.py [OUTPUT_FOLDER]
The output is deterministic; the committed files are exactly what this script writes.

Everything is drawn from shapes measured in pixels (discs, rings, strokes and a triangle)
and smoothed by sampling each pixel on a 4 x 4 grid.
"""
import math
import os
import struct
import sys
import zlib

GREEN = (51, 151, 53)       # the progress fill of the status window
DARK_GREEN = (28, 100, 30)
INK = (60, 60, 60)
WHITE = (255, 255, 255)
SAMPLES = 4
HALF_DIAGONAL = 0.7072      # a little over sqrt(2) / 2


def segment_distance(px, py, ax, ay, bx, by):
    """Distance from (px, py) to the segment from a to b."""
    dx, dy = bx - ax, by - ay
    length2 = dx * dx + dy * dy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length2))
    qx, qy = ax + t * dx, ay + t * dy
    return math.hypot(px - qx, py - qy)


def in_triangle(px, py, a, b, c):
    def side(p1, p2):
        return (px - p2[0]) * (p1[1] - p2[1]) - (p1[0] - p2[0]) * (py - p2[1])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


class Canvas:
    """RGBA picture, rows top-down, channel values 0..255 as floats."""

    def __init__(self, width, height, background):
        self.width, self.height = width, height
        self.pixels = [[list(background) for _ in range(width)] for _ in range(height)]

    def paint(self, inside, colour, alpha=1.0, distance=None, exact=True):
        """Blends colour over every pixel by the share of its samples for which inside(x, y).

        distance, when given, is the shape's signed distance (negative inside), or with exact
        False only a lower bound of it outside the shape: a pixel whose centre lies farther
        than half its diagonal from the edge is wholly outside (or, for an exact distance,
        wholly inside), which is what its samples would say, so they are not taken."""
        for y in range(self.height):
            for x in range(self.width):
                if distance is not None:
                    d = distance(x + 0.5, y + 0.5)
                    if d > HALF_DIAGONAL:
                        continue
                    if exact and d < -HALF_DIAGONAL:
                        self.blend(x, y, colour, alpha)
                        continue
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES):
                            hits += 1
                if hits == 0:
                    continue
                self.blend(x, y, colour, alpha * hits / (SAMPLES * SAMPLES))

    def blend(self, x, y, colour, cover):
        """Lays colour over one pixel with the given share of its area covered."""
        pixel = self.pixels[y][x]
        old_alpha = pixel[3] / 255.0
        new_alpha = cover + old_alpha * (1 - cover)
        for i in range(3):
            blended = colour[i] * cover + pixel[i] * old_alpha * (1 - cover)
            pixel[i] = blended / new_alpha if new_alpha > 0 else 0
        pixel[3] = new_alpha * 255.0

    def rgba(self, x, y):
        return tuple(int(round(max(0.0, min(255.0, v)))) for v in self.pixels[y][x])


def box_distance(px, py, x0, y0, x1, y1):
    """Signed distance from (px, py) to the rectangle from (x0, y0) to (x1, y1)."""
    dx = max(x0 - px, 0.0, px - x1)
    dy = max(y0 - py, 0.0, py - y1)
    if dx > 0 or dy > 0:
        return math.hypot(dx, dy)
    return -min(px - x0, x1 - px, py - y0, y1 - py)


def disc(cx, cy, radius):
    """A disc as the two functions paint takes: inside, and the signed distance."""
    return (lambda x, y: math.hypot(x - cx, y - cy) <= radius,
            lambda x, y: math.hypot(x - cx, y - cy) - radius)


def draw_badge(canvas, cx, cy, radius):
    """The zelk badge: a green disc with a darker rim and a white play triangle."""
    inside, distance = disc(cx, cy, radius)
    canvas.paint(inside, DARK_GREEN, distance=distance)
    inside, distance = disc(cx, cy, radius * 0.86)
    canvas.paint(inside, GREEN, distance=distance)
    r = radius * 0.5
    a = (cx - r * 0.55, cy - r * 0.95)
    b = (cx - r * 0.55, cy + r * 0.95)
    c = (cx + r * 1.05, cy)
    # The triangle's box is no farther away than the triangle.
    canvas.paint(lambda x, y: in_triangle(x, y, a, b, c), WHITE, exact=False,
                 distance=lambda x, y: box_distance(x, y, a[0], a[1], c[0], b[1]))


def draw_word(canvas, left, top, height, stroke, colour):
    """The word "zelk" in round strokes: x-height letters z and e, ascenders l and k."""
    half = stroke / 2.0
    xh = height * 0.62                 # x-height
    base = top + height                 # baseline
    mid = base - xh
    strokes = []
    # z
    zl, zr = left + half, left + xh * 0.82
    strokes += [(zl, mid + half, zr, mid + half), (zr, mid + half, zl, base - half),
                (zl, base - half, zr, base - half)]
    # e: a ring open at the lower right, with its bar
    ex = zr + stroke * 1.2 + xh * 0.5
    ey = mid + xh / 2.0
    er = xh / 2.0 - half
    # l
    lx = ex + er + stroke * 1.7
    strokes += [(lx, top + half, lx, base - half)]
    # k
    kx = lx + stroke * 1.9
    strokes += [(kx, top + half, kx, base - half), (kx + xh * 0.7, mid + half, kx + half, ey + half),
                (kx + stroke * 0.9, ey, kx + xh * 0.72, base - half)]

    def inside(x, y):
        for s in strokes:
            if segment_distance(x, y, *s) <= half:
                return True
        d = math.hypot(x - ex, y - ey)
        if abs(d - er) <= half:
            angle = math.degrees(math.atan2(y - ey, x - ex))    # y grows downwards
            if not (8 < angle < 50):
                return True
        if abs(y - ey) <= half * 0.9 and ex - er <= x <= ex + er:
            return True
        return False

    def near(x, y):
        """Not farther from the word than this: the ring's opening only adds distance."""
        d = min(segment_distance(x, y, *s) for s in strokes) - half
        d = min(d, abs(math.hypot(x - ex, y - ey) - er) - half)
        return min(d, box_distance(x, y, ex - er, ey - half * 0.9, ex + er, ey + half * 0.9))

    canvas.paint(inside, colour, distance=near, exact=False)
    return kx + xh * 0.72 + half


def scaled(size, scale):
    """A size in pixels at a screen scale, rounded as Windows' MulDiv rounds (half up)."""
    return int(math.floor(size * scale + 0.5))


def banner(scale=1.0):
    """The banner, 157 x 53 at 96 DPI; every measure grows with the scale."""
    s = scale
    canvas = Canvas(scaled(157, s), scaled(53, s), WHITE + (255,))
    draw_badge(canvas, 27.0 * s, 26.5 * s, 22.0 * s)
    right = draw_word(canvas, 58.0 * s, 8.0 * s, 30.0 * s, 5.0 * s, INK)
    # An underline in the progress green, as wide as the word.
    canvas.paint(lambda x, y: 58.0 * s <= x <= right and 43.0 * s <= y <= 45.0 * s, GREEN,
                 distance=lambda x, y: box_distance(x, y, 58.0 * s, 43.0 * s, right, 45.0 * s))
    return canvas


def icon_picture(size):
    canvas = Canvas(size, size, (0, 0, 0, 0))
    centre = size / 2.0
    draw_badge(canvas, centre, centre, size / 2.0 - max(0.5, size / 32.0))
    return canvas


def bmp_file(canvas):
    """A BMP file: 14-byte file header, 40-byte information header, 24-bit rows bottom-up."""
    row = (canvas.width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(canvas.height - 1, -1, -1):
        line = bytearray()
        for x in range(canvas.width):
            r, g, b, _ = canvas.rgba(x, y)
            line += bytes((b, g, r))
        line += bytes(row - len(line))
        pixels += line
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    offset = 14 + len(info)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + pixels


def and_mask(canvas):
    """The 1-bit mask of an icon image: 1 where the picture is transparent, rows bottom-up."""
    row = (canvas.width + 31) // 32 * 4
    out = bytearray()
    for y in range(canvas.height - 1, -1, -1):
        line = bytearray(row)
        for x in range(canvas.width):
            if canvas.rgba(x, y)[3] < 128:
                line[x // 8] |= 0x80 >> (x % 8)
        out += line
    return out


def icon_image_32(canvas):
    """An icon image with 32 bits per pixel (premultiplication is not used by icons)."""
    pixels = bytearray()
    for y in range(canvas.height - 1, -1, -1):
        for x in range(canvas.width):
            r, g, b, a = canvas.rgba(x, y)
            pixels += bytes((b, g, r, a))
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height * 2, 1, 32, 0,
                       len(pixels), 0, 0, 0, 0)
    return info + pixels + and_mask(canvas), 0, 32


def icon_image_8(canvas):
    """An icon image with 8 bits per pixel: each opaque colour is matched to a palette made
    of the picture's own colours (there are few of them), transparent pixels take index 0."""
    colours = []
    indices = []
    for y in range(canvas.height - 1, -1, -1):
        for x in range(canvas.width):
            r, g, b, a = canvas.rgba(x, y)
            if a < 128:
                indices.append(0)
                continue
            # Blend the soft edge over white so that the solid image keeps its smoothing.
            k = a / 255.0
            c = tuple(int(round(v * k + 255 * (1 - k))) for v in (r, g, b))
            if c not in colours:
                colours.append(c)
            indices.append(colours.index(c) + 1)
    if len(colours) > 255:
        raise SystemExit("too many colours for an 8-bit icon")
    palette = bytearray(4)                        # index 0: black, shown transparent
    for r, g, b in colours:
        palette += bytes((b, g, r, 0))
    palette += bytes(4 * (256 - 1 - len(colours)))
    row = (canvas.width + 3) // 4 * 4
    pixels = bytearray()
    for y in range(canvas.height):
        line = bytes(indices[y * canvas.width:(y + 1) * canvas.width])
        pixels += line + bytes(row - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height * 2, 1, 8, 0,
                       len(pixels), 0, 0, 0, 0)
    return info + bytes(palette) + pixels + and_mask(canvas), 0, 8


def png_file(canvas):
    """A PNG file of the picture: 8-bit RGBA, rows unfiltered, one compressed data chunk."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = bytearray()
    for y in range(canvas.height):
        rows.append(0)
        for x in range(canvas.width):
            rows += bytes(canvas.rgba(x, y))
    header = struct.pack(">IIBBBBB", canvas.width, canvas.height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9))
            + chunk(b"IEND", b""))


def icon_image_png(canvas):
    """An icon image stored as PNG, as icons of 256 pixels are."""
    return png_file(canvas), 0, 32


def ico_file(images):
    """An icon file: 6-byte directory header, 16-byte entries, then the images."""
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = bytearray()
    data = bytearray()
    offset = 6 + 16 * len(images)
    for size, (blob, colour_count, bits) in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, colour_count, 0, 1, bits,
                               len(blob), offset + len(data))
        data += blob
    return head + bytes(entries) + bytes(data)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    window_icons = [(s, icon_image_32(icon_picture(s))) for s in (16, 20, 24, 32, 48)]
    window_icons.append((256, icon_image_png(icon_picture(256))))
    tray_icons = [(16, icon_image_8(icon_picture(16)))]
    tray_icons += [(s, icon_image_32(icon_picture(s))) for s in (16, 20, 24, 32)]
    files = {
        "banner.bmp": bmp_file(banner()),
        "banner_150.bmp": bmp_file(banner(1.5)),
        "banner_200.bmp": bmp_file(banner(2.0)),
        "zelk.ico": ico_file(window_icons),
        "tray.ico": ico_file(tray_icons),
    }
    for name, blob in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(blob)


if __name__ == "__main__":
    main()
