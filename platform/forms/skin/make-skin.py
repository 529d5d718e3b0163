#!/usr/bin/env python3
"""Draws the window frame skin and packs it into tool.in1.

The skin is two 8-bit pictures and a description:
  toolwindow.bmp  177 x 116  the frame as it looks while the window is inactive:
                             caption strip (rows 0-18) with its left and right ends,
                             3-pixel borders on the left, right and bottom
  active.bmp       78 x  73  the caption strip of the active window (rows 0-18: left
                             end, stretching middle, right end) and the close button
                             as it is drawn normally, under the mouse and pressed
                             (rows 19-31, 13 x 13 each)
  skin.ini                   where each piece lies, the caption font and colours

tool.in1 holds them compressed (the format is described in Skin.h). Run this script
after changing a picture or skin.ini; the program reads only tool.in1.
"""
import os, struct, zlib

HERE = os.path.dirname(os.path.abspath(__file__))

def bmp8(width, height, pixels):
    """pixels: rows top to bottom of (r, g, b) tuples; at most 256 colours."""
    palette = []
    index = {}
    for row in pixels:
        for c in row:
            if c not in index:
                index[c] = len(palette)
                palette.append(c)
    assert len(palette) <= 256
    palette += [(0, 0, 0)] * (256 - len(palette))
    stride = (width + 3) & ~3
    data = bytearray()
    for row in reversed(pixels):
        line = bytes(index[c] for c in row)
        data += line + b"\0" * (stride - width)
    offset = 14 + 40 + 256 * 4
    header = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(data), 3780, 3780, 256, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + info + pal + bytes(data)

def canvas(w, h, c):
    return [[c] * w for _ in range(h)]

def fill(px, x0, y0, x1, y1, c):
    for y in range(y0, y1):
        for x in range(x0, x1):
            px[y][x] = c

def gradient(px, x0, y0, x1, y1, top, bottom):
    n = max(1, y1 - y0 - 1)
    for y in range(y0, y1):
        t = (y - y0) / n
        c = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
        fill(px, x0, y, x1, y + 1, c)

DARK = (64, 64, 64)
LIGHT = (255, 255, 255)
FACE = (212, 208, 200)
SHADOW = (128, 128, 128)
CAPTION_H = 19

def caption(px, x0, x1, top, bottom):
    # A raised strip: light line on top, the gradient, a dark line under it.
    gradient(px, x0, 1, x1, CAPTION_H - 1, top, bottom)
    fill(px, x0, 0, x1, 1, LIGHT)
    fill(px, x0, CAPTION_H - 1, x1, CAPTION_H, SHADOW)

def frame_picture():
    w, h = 177, 116
    px = canvas(w, h, FACE)
    caption(px, 0, w, (236, 236, 232), (200, 198, 192))
    # Borders: outer dark line, a light line, the face.
    for y in range(CAPTION_H, h):
        px[y][0] = DARK; px[y][1] = LIGHT
        px[y][w - 1] = DARK; px[y][w - 2] = SHADOW
    fill(px, 0, h - 1, w, h, DARK)
    fill(px, 1, h - 2, w - 1, h - 1, SHADOW)
    for y in range(0, CAPTION_H):
        px[y][0] = DARK; px[y][w - 1] = DARK
    fill(px, 0, 0, w, 1, DARK)
    return bmp8(w, h, px)

def cross(px, x0, y0, c):
    for i in range(3, 10):
        for d in (0, 1):
            if 0 <= i + d - 3 < 13:
                px[y0 + i][x0 + i + d - 1] = c
                px[y0 + i][x0 + 12 - i - d + 1] = c

def close_button(px, x0, y0, face, edge, mark):
    fill(px, x0, y0, x0 + 13, y0 + 13, face)
    fill(px, x0, y0, x0 + 13, y0 + 1, edge)
    fill(px, x0, y0 + 12, x0 + 13, y0 + 13, edge)
    fill(px, x0, y0, x0 + 1, y0 + 13, edge)
    fill(px, x0 + 12, y0, x0 + 13, y0 + 13, edge)
    cross(px, x0, y0, mark)

def active_picture():
    w, h = 78, 73
    px = canvas(w, h, LIGHT)
    caption(px, 0, w, (196, 220, 248), (120, 160, 220))
    for y in range(0, CAPTION_H):
        px[y][0] = DARK; px[y][w - 1] = DARK
    fill(px, 0, 0, w, 1, DARK)
    close_button(px, 0, 19, (236, 236, 232), SHADOW, (0, 0, 0))       # normal
    close_button(px, 13, 19, (232, 96, 80), (160, 40, 32), LIGHT)      # under the mouse
    close_button(px, 26, 19, (176, 48, 40), (96, 16, 16), LIGHT)       # pressed
    return bmp8(w, h, px)

def pack(entries):
    body = bytearray()
    for name, data in entries:
        n = name.encode("utf-8")
        body += struct.pack(">H", len(n)) + n + struct.pack(">I", len(data)) + data
    return b"RSKN" + struct.pack(">II", 1, len(body)) + zlib.compress(bytes(body), 9)

if __name__ == "__main__":
    frame, active = frame_picture(), active_picture()
    for name, data in (("toolwindow.bmp", frame), ("active.bmp", active)):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
    with open(os.path.join(HERE, "skin.ini"), "rb") as f:
        ini = f.read()
    with open(os.path.join(HERE, "tool.in1"), "wb") as f:
        f.write(pack([("skin.ini", ini), ("toolwindow.bmp", frame), ("active.bmp", active)]))
