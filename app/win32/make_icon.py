#!/usr/bin/env python3
"""Writes kuaisou.ico: a plain picture of a window (frame, blue caption bar
with a close box, white client area holding a few list lines) as the three
classic images: 32x32 in 16 colours, 32x32 in two colours, 16x16 in 16 colours.

Usage: python3 make_icon.py [output.ico]   (default: kuaisou.ico beside this script)
"""

import os
import struct
import sys

# The 16 colours of the standard Windows palette, as (red, green, blue).
PALETTE16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
PALETTE2 = [(0, 0, 0), (255, 255, 255)]

BLACK, NAVY, SILVER, GREY, WHITE = 0, 4, 7, 8, 15


def window_picture(size):
    """Rows of colour indexes (top row first) into PALETTE16; None is transparent."""
    pixels = [[None] * size for _ in range(size)]
    if size == 32:
        left, top, right, bottom, bar = 1, 3, 30, 28, 6
        lines = [(11, 5, 24), (14, 5, 21), (17, 5, 25), (20, 5, 18)]
        close = (25, 5, 3)  # left, top, size of the close box
    else:
        left, top, right, bottom, bar = 0, 1, 15, 14, 3
        lines = [(7, 2, 12), (10, 2, 10)]
        close = (12, 2, 1)
    for y in range(top, bottom + 1):
        for x in range(left, right + 1):
            if x in (left, right) or y in (top, bottom):
                pixels[y][x] = BLACK
            elif y <= top + bar:
                pixels[y][x] = NAVY
            else:
                pixels[y][x] = WHITE
    cx, cy, cs = close
    for y in range(cy, cy + cs):
        for x in range(cx, cx + cs):
            pixels[y][x] = SILVER
    for y, x0, x1 in lines:
        for x in range(x0, x1 + 1):
            pixels[y][x] = GREY
    return pixels


def monochrome(pixels):
    """The same picture in black and white: caption bar and lines black."""
    out = []
    for row in pixels:
        out.append([None if p is None else (1 if p in (WHITE, SILVER) else 0) for p in row])
    return out


def padded(row_bytes):
    return row_bytes + b"\0" * ((4 - len(row_bytes) % 4) % 4)


def pack_bits(values, bits):
    """Packs small integers, most significant bits first, into bytes."""
    out = bytearray()
    per_byte = 8 // bits
    for i in range(0, len(values), per_byte):
        byte = 0
        for k, v in enumerate(values[i:i + per_byte]):
            byte |= v << (8 - bits * (k + 1))
        out.append(byte)
    return bytes(out)


def dib(pixels, palette, bits):
    """One icon image: header, palette, colour bitmap and transparency mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0, len(palette), 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    xor = b""
    mask = b""
    for row in reversed(pixels):  # bitmaps are stored bottom row first
        xor += padded(pack_bits([0 if p is None else p for p in row], bits))
        mask += padded(pack_bits([1 if p is None else 0 for p in row], 1))
    return header + colours + xor + mask


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                 "kuaisou.ico")
    big = window_picture(32)
    images = [
        (32, 16, 4, dib(big, PALETTE16, 4)),
        (32, 2, 1, dib(monochrome(big), PALETTE2, 1)),
        (16, 16, 4, dib(window_picture(16), PALETTE16, 4)),
    ]
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, count, bits, image in images:
        data += struct.pack("<BBBBHHII", size, size, count, 0, 1, bits, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, _, _, image in images)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
