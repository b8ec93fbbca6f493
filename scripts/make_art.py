#!/usr/bin/env python3
"""Draws the module's picture (bitmap IDB_ZOVSFX) and icon (icon group IDI_ZOVSFX).

    python3 scripts/make_art.py       # writes src/ui/zovsfx.bmp and src/ui/zovsfx.ico

Both show the same motif: an open-topped box on a blue ground with an arrow
going into it (files going into place). Everything is painted with palette
indices and no anti-aliasing, so that the picture compresses well as an RLE8
bitmap (a few kilobytes instead of 80 for a true-colour one) and the icon fits
16 colours. The outputs are committed; run this again only to change them.
"""
import os
import struct

UI_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "ui")


def inside(poly, x, y):
    """Pixel centre (x + 0.5, y + 0.5) inside the convex polygon (either winding)."""
    px, py = x + 0.5, y + 0.5
    sign = 0
    for i in range(len(poly)):
        ax, ay = poly[i]
        bx, by = poly[(i + 1) % len(poly)]
        cross = (bx - ax) * (py - ay) - (by - ay) * (px - ax)
        if cross != 0:
            s = 1 if cross > 0 else -1
            if sign == 0:
                sign = s
            elif s != sign:
                return False
    return True


def fill(img, poly, index, scale=1.0, dx=0.0, dy=0.0):
    pts = [(px * scale + dx, py * scale + dy) for px, py in poly]
    h, w = len(img), len(img[0])
    x0 = max(0, int(min(p[0] for p in pts)) - 1)
    x1 = min(w, int(max(p[0] for p in pts)) + 2)
    y0 = max(0, int(min(p[1] for p in pts)) - 1)
    y1 = min(h, int(max(p[1] for p in pts)) + 2)
    for y in range(y0, y1):
        for x in range(x0, x1):
            if inside(pts, x, y):
                img[y][x] = index


# The motif in a 64 x 64 design space; the picture and the icons scale it.
# The box: back rim, inside, front faces; the arrow drops in from above.
BOX_INSIDE = [(10, 34), (32, 24), (54, 34), (32, 44)]
BOX_LEFT = [(10, 34), (32, 44), (32, 62), (10, 52)]
BOX_RIGHT = [(32, 44), (54, 34), (54, 52), (32, 62)]
ARROW_SHAFT = [(27, 2), (37, 2), (37, 22), (27, 22)]
ARROW_HEAD = [(18, 20), (46, 20), (32, 38)]
# The front rim of the box hides the arrow's tip where it enters.
RIM_FRONT = [(10, 34), (32, 44), (54, 34), (54, 36.5), (32, 46.5), (10, 36.5)]


def paint_motif(img, ink, scale, dx, dy):
    fill(img, BOX_INSIDE, ink["inside"], scale, dx, dy)
    fill(img, ARROW_SHAFT, ink["arrow"], scale, dx, dy)
    fill(img, ARROW_HEAD, ink["arrow"], scale, dx, dy)
    fill(img, BOX_LEFT, ink["left"], scale, dx, dy)
    fill(img, BOX_RIGHT, ink["right"], scale, dx, dy)
    fill(img, RIM_FRONT, ink["rim"], scale, dx, dy)


# ---- the picture: 92 x 280 pixels. Its frame is 61 x 186 dialog units, which
# at 96 dpi is 92 pixels wide and 279 to 302 pixels high depending on the
# dialog font's height; the picture is shown at its real size, so it is made
# for the smaller frame (a larger one shows a little of the dialog below it).
PIC_W, PIC_H = 92, 280
GRADIENT_STEPS = 24


def picture():
    palette = []
    # Ground: deep blue at the top to teal at the bottom.
    top, bottom = (0x10, 0x23, 0x5C), (0x12, 0x7A, 0x8C)
    for i in range(GRADIENT_STEPS):
        t = i / (GRADIENT_STEPS - 1)
        palette.append(tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)))
    ink = {}
    for name, rgb in (("inside", (0x8A, 0x5A, 0x2B)), ("left", (0xE8, 0xB0, 0x5A)),
                      ("right", (0xC4, 0x86, 0x38)), ("rim", (0xF6, 0xD3, 0x8E)),
                      ("arrow", (0xF2, 0xF5, 0xF8)), ("line", (0x9F, 0xD8, 0xE0))):
        ink[name] = len(palette)
        palette.append(rgb)
    img = [[min(GRADIENT_STEPS - 1, y * GRADIENT_STEPS // PIC_H)] * PIC_W for y in range(PIC_H)]
    # The motif, 80 pixels wide, in the upper middle.
    paint_motif(img, ink, 80 / 64, (PIC_W - 80) / 2, 80)
    # Two thin lines under it, like a shelf.
    for y in (172, 176):
        for x in range(14, PIC_W - 14):
            img[y][x] = ink["line"]
    return palette, img


def rle8(img):
    out = bytearray()
    for row in reversed(img):  # bottom-up
        x = 0
        while x < len(row):
            n = 1
            while x + n < len(row) and row[x + n] == row[x] and n < 255:
                n += 1
            out += bytes((n, row[x]))
            x += n
        out += b"\x00\x00"  # end of line
    out += b"\x00\x01"  # end of bitmap
    return bytes(out)


def write_bmp(path, palette, img):
    bits = rle8(img)
    colours = len(palette)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    info = struct.pack("<IiiHHIIiiII", 40, PIC_W, PIC_H, 1, 8, 1, len(bits), 3780, 3780, colours, colours)
    offset = 14 + len(info) + len(pal)
    header = struct.pack("<2sIHHI", b"BM", offset + len(bits), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(header + info + pal + bits)


# ---- the icon: 32 x 32 and 16 x 16, 16 colours, transparent ground ----------------
ICON_PALETTE = [(0, 0, 0), (0x8A, 0x5A, 0x2B), (0xE8, 0xB0, 0x5A), (0xC4, 0x86, 0x38),
                (0xF6, 0xD3, 0x8E), (0x1E, 0x5A, 0xC8)] + [(0, 0, 0)] * 10
ICON_INK = {"inside": 1, "left": 2, "right": 3, "rim": 4, "arrow": 5}
TRANSPARENT = -1


def icon_image(size):
    img = [[TRANSPARENT] * size for _ in range(size)]
    paint_motif(img, ICON_INK, size / 64, 0, 0)
    xor = bytearray()
    mask = bytearray()
    xor_stride = ((size * 4 + 31) // 32) * 4
    mask_stride = ((size + 31) // 32) * 4
    for row in reversed(img):
        line = bytearray(xor_stride)
        bits = bytearray(mask_stride)
        for x, v in enumerate(row):
            if v == TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
                v = 0
            line[x // 2] |= v << (4 if x % 2 == 0 else 0)
        xor += line
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    pal = b"".join(bytes((b, g, r, 0)) for r, g, b in ICON_PALETTE)
    return info + pal + bytes(xor) + bytes(mask)


def write_ico(path, sizes):
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s, s, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    palette, img = picture()
    write_bmp(os.path.join(UI_DIR, "zovsfx.bmp"), palette, img)
    write_ico(os.path.join(UI_DIR, "zovsfx.ico"), (32, 16))
