#!/usr/bin/env python3
"""Draws lintradesk.svg's printer (the tray icon's picture) into the Windows
icon lintradesk.ico: 16, 32 and 48 pixels, 32-bit colour with alpha.

    python3 drawicon.py OUTPUT.ico

Pure Python (no image library), so it runs on any machine of the build."""
import struct
import sys

STROKE = (0x20, 0x30, 0x50)
BODY = (0x2e, 0x6d, 0xb4)
WHITE = (0xff, 0xff, 0xff)
LAMP = (0x7c, 0xe0, 0x7c)


def inside_rect(x, y, r, grow=0.0, radius=0.0):
    x0, y0, w, h = r
    x0 -= grow; y0 -= grow; w += 2 * grow; h += 2 * grow
    if not (x0 <= x <= x0 + w and y0 <= y <= y0 + h):
        return False
    radius = max(radius + grow, 0.0)
    cx = min(max(x, x0 + radius), x0 + w - radius)
    cy = min(max(y, y0 + radius), y0 + h - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def near_line(x, y, a, b, width):
    (ax, ay), (bx, by) = a, b
    t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                     ((bx - ax) ** 2 + (by - ay) ** 2)))
    return (x - ax - t * (bx - ax)) ** 2 + (y - ay - t * (by - ay)) ** 2 <= (width / 2) ** 2


def colour_at(x, y):
    """The colour of the 32-unit picture at (x, y), or None (transparent)."""
    c = None
    for rect, fill, radius in (((9.5, 2.5, 13, 10), WHITE, 0),
                               ((2.5, 10.5, 27, 13), BODY, 3),
                               ((8.5, 19.5, 15, 10), WHITE, 0)):
        if inside_rect(x, y, rect, -0.75, radius):
            c = fill
        elif inside_rect(x, y, rect, 0.75, radius):
            c = STROKE
    for a, b in (((11, 23), (21, 23)), ((11, 26), (19, 26))):
        if near_line(x, y, a, b, 1.0):
            c = STROKE
    if (x - 25) ** 2 + (y - 15) ** 2 <= 4:
        c = LAMP
    return c


def image(size, samples=4):
    """Rows top to bottom of (r, g, b, a), each pixel averaged over samples²."""
    rows = []
    scale = 32.0 / size
    for py in range(size):
        row = []
        for px in range(size):
            r = g = b = n = 0
            for sy in range(samples):
                for sx in range(samples):
                    c = colour_at((px + (sx + 0.5) / samples) * scale,
                                  (py + (sy + 0.5) / samples) * scale)
                    if c:
                        r += c[0]; g += c[1]; b += c[2]; n += 1
            row.append((r // n, g // n, b // n, 255 * n // samples ** 2) if n else (0, 0, 0, 0))
        rows.append(row)
    return rows


def dib(size):
    """One icon image: BITMAPINFOHEADER (double height), BGRA rows bottom up, AND mask."""
    rows = image(size)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = ((size + 31) // 32) * 4
    mask = bytes(stride * size)  # the alpha channel decides; the mask is all "show"
    return header + pixels + mask


def main():
    sizes = (16, 32, 48)
    images = [dib(s) for s in sizes]
    out = struct.pack('<HHH', 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack('<BBBBHHII', s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], 'wb') as f:
        f.write(out + b''.join(images))


if __name__ == '__main__':
    main()
