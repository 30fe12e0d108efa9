#!/usr/bin/env python3
"""Writes kuaisou.ico from the program's scalable icon, data/icons/kuaisou.svg:
one image for each size the Windows shell asks for (16, 20, 24, 32, 40, 48, 64
and 256 pixels), each 32-bit with alpha. The images up to 64 pixels are
bitmaps (colour with alpha, and an AND mask for old readers); the 256-pixel
image is stored as PNG, as Windows Vista and later read it.

Needs rsvg-convert (Debian: librsvg2-bin). Run again after changing the SVG:
    python3 app/win32/make_icon.py [output.ico]   (default: kuaisou.ico beside this script)
"""

import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SVG = os.path.join(HERE, "..", "..", "data", "icons", "kuaisou.svg")
SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
PNG_FROM = 256  # images this large are stored as PNG


def render(size):
    """The SVG rendered at size x size, as PNG bytes."""
    return subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png", SVG],
                          check=True, stdout=subprocess.PIPE).stdout


def png_rgba(png):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes) into rows of RGBA bytes."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        raise ValueError("expected 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride, bpp = width * 4, 4
    rows, previous, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            upper_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                predictor = left
            elif kind == 2:
                predictor = up
            elif kind == 3:
                predictor = (left + up) // 2
            elif kind == 4:
                p = left + up - upper_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upper_left)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upper_left)
            else:
                predictor = 0
            line[i] = (line[i] + predictor) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def bitmap(png):
    """One 32-bit icon image: header, BGRA colour rows bottom first, AND mask."""
    width, height, rows = png_rgba(png)
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour, mask = b"", b""
    mask_stride = ((width + 31) // 32) * 4
    for row in reversed(rows):
        bgra = bytearray(row)
        bgra[0::4], bgra[2::4] = row[2::4], row[0::4]
        colour += bytes(bgra)
        bits = bytearray(mask_stride)
        for x in range(width):
            if row[x * 4 + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def main():
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "kuaisou.ico")
    images = []
    for size in SIZES:
        png = render(size)
        images.append((size, png if size >= PNG_FROM else bitmap(png)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        # A width or height of 256 is written as 0.
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, image in images)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
