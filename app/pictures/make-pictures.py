#!/usr/bin/env python3
"""Draws the main window's button pictures as 24-bit bitmaps on white (white is not
drawn by the buttons): query.bmp 25x22 (a magnifier over a sheet), printer.bmp 25x21
(shared by preview and print), exit.bmp 25x24 (an open door with an arrow)."""
import math, os, struct

HERE = os.path.dirname(os.path.abspath(__file__))
WHITE = (255, 255, 255)

def bmp24(w, h, px):
    stride = (w * 3 + 3) & ~3
    data = bytearray()
    for row in reversed(px):
        line = b"".join(struct.pack("BBB", b, g, r) for (r, g, b) in row)
        data += line + b"\0" * (stride - w * 3)
    off = 54
    return (b"BM" + struct.pack("<IHHI", off + len(data), 0, 0, off)
            + struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 3780, 3780, 0, 0) + bytes(data))

def canvas(w, h):
    return [[WHITE] * w for _ in range(h)]

def rect(px, x0, y0, x1, y1, c):
    for y in range(y0, y1):
        for x in range(x0, x1):
            if 0 <= y < len(px) and 0 <= x < len(px[0]):
                px[y][x] = c

def frame(px, x0, y0, x1, y1, c):
    rect(px, x0, y0, x1, y0 + 1, c); rect(px, x0, y1 - 1, x1, y1, c)
    rect(px, x0, y0, x0 + 1, y1, c); rect(px, x1 - 1, y0, x1, y1, c)

def query():
    w, h = 25, 22
    px = canvas(w, h)
    # a sheet with lines
    rect(px, 2, 1, 15, 19, (250, 250, 236)); frame(px, 2, 1, 15, 19, (96, 96, 96))
    for y in (4, 7, 10, 13):
        rect(px, 4, y, 13, y + 1, (150, 150, 170))
    # the magnifier
    cx, cy, r = 14, 10, 5.2
    for y in range(h):
        for x in range(w):
            d = math.hypot(x - cx, y - cy)
            if d <= r - 1.3:
                px[y][x] = (168, 216, 248)
            elif d <= r + 0.6:
                px[y][x] = (24, 64, 160)
    for i in range(7):
        for t in (0, 1):
            x, y = 18 + i + t, 14 + i
            if x < w and y < h:
                px[y][x] = (120, 72, 24)
    px[7][12] = px[8][12] = px[7][13] = WHITE  # glint
    return bmp24(w, h, px)

def printer():
    w, h = 25, 21
    px = canvas(w, h)
    rect(px, 6, 1, 19, 8, (252, 252, 252)); frame(px, 6, 1, 19, 8, (96, 96, 96))
    for y in (3, 5):
        rect(px, 8, y, 17, y + 1, (140, 140, 160))
    rect(px, 1, 8, 24, 17, (192, 192, 200)); frame(px, 1, 8, 24, 17, (64, 64, 72))
    rect(px, 2, 9, 23, 10, (232, 232, 236))
    rect(px, 5, 13, 20, 15, (48, 48, 56))
    rect(px, 19, 10, 22, 12, (40, 200, 64))
    rect(px, 4, 17, 21, 20, (160, 160, 168)); frame(px, 4, 17, 21, 20, (64, 64, 72))
    return bmp24(w, h, px)

def exit_picture():
    w, h = 25, 24
    px = canvas(w, h)
    rect(px, 3, 1, 15, 23, (96, 96, 104)); rect(px, 4, 2, 14, 23, (60, 60, 64))  # door frame, dark opening
    # the open door leaf
    for x in range(4, 11):
        top, bottom = 2 + (x - 4) // 2, 22 - (x - 4) // 3
        rect(px, x, top, x + 1, bottom, (176, 112, 48))
    rect(px, 9, 12, 10, 14, (240, 208, 64))
    # the arrow out
    red = (208, 32, 24)
    rect(px, 13, 10, 20, 13, red)
    for i in range(5):
        rect(px, 19 + i, 7 + i, 20 + i, 16 - i, red)
    return bmp24(w, h, px)

if __name__ == "__main__":
    for name, data in (("query.bmp", query()), ("printer.bmp", printer()), ("exit.bmp", exit_picture())):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
