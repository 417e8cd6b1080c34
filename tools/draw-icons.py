#!/usr/bin/python3
"""Draws Ferno's icons: the program icon (128) and the file-list item icon (133).

Each icon is a list of layers of simple shapes. The same layers are written as SVG and
rasterised here (supersampled, standard library only), so the PNGs need no image tool and the
build needs nothing but the committed files. A 128-unit drawing scaled to 32 or 16 px blurs
every edge and loses its outlines, so 32 px has its own pixel-aligned layers and the 16 px
images are placed pixel by pixel.

    /usr/bin/python3 tools/draw-icons.py          # rewrites res/icons/
"""

import math
import os
import struct
import sys
import zlib

ICON_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "res", "icons")

# Colours: a white page in slate ink, a blue server cloud, a green upload arrow.
INK = (0x2F, 0x3B, 0x4A)
PAPER = (0xFF, 0xFF, 0xFF)
FOLD = (0xC9, 0xD3, 0xDE)
LINES = (0x8D, 0x9C, 0xAE)
CLOUD = (0x4A, 0x9B, 0xE8)
CLOUD_INK = (0x1F, 0x5A, 0x9E)
ARROW = (0x34, 0xA8, 0x53)
ARROW_INK = (0x1A, 0x66, 0x30)


# --- Shapes: each knows its signed distance (negative inside) and writes itself as SVG. ---


class Circle:
    def __init__(self, cx, cy, r):
        self.cx, self.cy, self.r = cx, cy, r

    def bounds(self):
        return (self.cx - self.r, self.cy - self.r, self.cx + self.r, self.cy + self.r)

    def distance(self, x, y):
        return math.hypot(x - self.cx, y - self.cy) - self.r

    def svg(self):
        return f'<circle cx="{fmt(self.cx)}" cy="{fmt(self.cy)}" r="{fmt(self.r)}"/>'


class Rect:
    def __init__(self, x0, y0, x1, y1, r=0):
        self.x0, self.y0, self.x1, self.y1, self.r = x0, y0, x1, y1, r

    def bounds(self):
        return (self.x0, self.y0, self.x1, self.y1)

    def distance(self, x, y):
        r = self.r
        hx, hy = (self.x1 - self.x0) / 2 - r, (self.y1 - self.y0) / 2 - r
        qx = abs(x - (self.x0 + self.x1) / 2) - hx
        qy = abs(y - (self.y0 + self.y1) / 2) - hy
        outside = math.hypot(max(qx, 0), max(qy, 0))
        return outside + min(max(qx, qy), 0) - r

    def svg(self):
        rx = f' rx="{fmt(self.r)}"' if self.r else ""
        return (f'<rect x="{fmt(self.x0)}" y="{fmt(self.y0)}" width="{fmt(self.x1 - self.x0)}" '
                f'height="{fmt(self.y1 - self.y0)}"{rx}/>')


class Polygon:
    def __init__(self, *points):
        self.points = points

    def bounds(self):
        xs = [p[0] for p in self.points]
        ys = [p[1] for p in self.points]
        return (min(xs), min(ys), max(xs), max(ys))

    def distance(self, x, y):
        best = float("inf")
        inside = False
        pts = self.points
        for i, (ax, ay) in enumerate(pts):
            bx, by = pts[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            best = min(best, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -best if inside else best

    def svg(self):
        pts = " ".join(f"{fmt(x)},{fmt(y)}" for x, y in self.points)
        return f'<polygon points="{pts}"/>'


class Layer:
    """The union of the shapes filled with one colour; with an outline, the union grown by
    `outline` units is painted in the outline colour first (round joins, as SVG strokes it)."""

    def __init__(self, shapes, fill, outline=0, outline_colour=None):
        self.shapes, self.fill = shapes, fill
        self.outline, self.outline_colour = outline, outline_colour


def fmt(v):
    return f"{v:g}"


def hex_colour(c):
    return "#%02x%02x%02x" % c


# --- The program icon: a page sending an arrow up into a server cloud. ---


def program_icon_large():
    """128-unit drawing: the SVG master and the 48 and 128 px images."""
    cloud = [Circle(86, 30, 20), Circle(106, 40, 14), Circle(66, 40, 14),
             Rect(52, 36, 120, 56, 10)]
    page = [Polygon((12, 44), (56, 44), (76, 64), (76, 120), (12, 120))]
    fold = [Polygon((56, 44), (56, 64), (76, 64))]
    lines = [Rect(24, y, 60, y + 6, 3) for y in (74, 88, 102)]
    arrow = [Polygon((86, 56), (114, 84), (98, 84), (98, 118), (74, 118), (74, 84), (58, 84))]
    return [
        Layer(cloud, CLOUD, 4, CLOUD_INK),
        Layer(page, PAPER, 4, INK),
        Layer(fold, FOLD, 2, INK),
        Layer(lines, LINES),
        Layer(arrow, ARROW, 4, ARROW_INK),
    ]


def program_icon_32():
    """32 px on a 16-unit grid: every filled edge on a pixel border and a one-pixel outline
    around it, so that nothing blurs."""

    def rect(x0, y0, x1, y1):
        return Rect(x0 * 2, y0 * 2, x1 * 2, y1 * 2)

    def poly(*pts):
        return Polygon(*[(x * 2, y * 2) for x, y in pts])

    cloud = [Circle(22, 7, 5), Circle(17, 10, 3), Circle(27, 10, 3), rect(8.5, 4, 13.5, 6.5)]
    page = [poly((2, 6), (6, 6), (9, 9), (9, 15), (2, 15))]
    fold = [poly((6, 6), (6, 9), (9, 9))]
    lines = [rect(3, y, 8, y + 0.5) for y in (10.5, 11.75, 13)]
    arrow = [poly((11.5, 6.5), (15, 10), (13, 10), (13, 15), (10, 15), (10, 10), (8, 10))]
    return [
        Layer(cloud, CLOUD, 1, CLOUD_INK),
        Layer(page, PAPER, 1, INK),
        Layer(fold, FOLD, 1, INK),
        Layer(lines, LINES),
        Layer(arrow, ARROW, 1, ARROW_INK),
    ]


# At 16 px every pixel is placed by hand: shapes scaled this far blur into blots.
PIXEL_COLOURS = {
    "k": INK, "w": PAPER, "f": FOLD, "l": LINES,
    "b": CLOUD_INK, "c": CLOUD, "d": ARROW_INK, "g": ARROW,
}

PROGRAM_ICON_16 = """
.......bbbb.....
......bccccbbb..
....bbccccccccb.
...bcccccccccccb
...bcccccccccccb
.kkkkkkccccdcccb
.kwwwwkkbbdgdbb.
.kwwwwkfkdgggd..
.kwwwwkkdgggggd.
.kwwwwwdgggggggd
.kwwwwwdddgggddd
.kwlllllldgggd..
.kwwwwwwwdgggd..
.kwlllllwdgggd..
.kwwwwwwwdgggd..
.kkkkkkkkddddd..
"""

ITEM_ICON_16 = """
................
...kkkkkk.......
...kwwwwkk......
...kwwwwkfk.....
...kwwwwkffk....
...kwwwwkkkkk...
...kwwwwwwwwk...
...kwllllllwk...
...kwwwwwwwwk...
...kwllllllwk...
...kwwwwwwwwk...
...kwllllllwk...
...kwwwwwwwwk...
...kwwwwwwwwk...
...kkkkkkkkkk...
................
"""


def pixel_art(text):
    rows = text.strip().splitlines()
    assert len(rows) == 16 and all(len(row) == 16 for row in rows), "a 16 x 16 grid"
    rgba = []
    for row in rows:
        for ch in row:
            rgba.append([*PIXEL_COLOURS[ch], 1.0] if ch != "." else [0, 0, 0, 0.0])
    return rgba


# --- Rasteriser and writers. ---


def coverage(shapes, grow, x, y):
    for s in shapes:
        x0, y0, x1, y1 = s.bounds()
        if x0 - grow <= x <= x1 + grow and y0 - grow <= y <= y1 + grow:
            if s.distance(x, y) <= grow:
                return True
    return False


def render(layers, units, pixels, samples):
    """RGBA rows of a units x units drawing at pixels x pixels, samples^2 per pixel."""
    scale = units / pixels
    rgba = [[0.0, 0.0, 0.0, 0.0] for _ in range(pixels * pixels)]
    for layer in layers:
        passes = []
        if layer.outline:
            passes.append((layer.outline, layer.outline_colour))
        passes.append((0, layer.fill))
        for grow, colour in passes:
            for py in range(pixels):
                for px in range(pixels):
                    hits = 0
                    for sy in range(samples):
                        y = (py + (sy + 0.5) / samples) * scale
                        for sx in range(samples):
                            x = (px + (sx + 0.5) / samples) * scale
                            hits += coverage(layer.shapes, grow, x, y)
                    if hits:
                        a = hits / (samples * samples)
                        dst = rgba[py * pixels + px]
                        out_a = a + dst[3] * (1 - a)
                        for i in range(3):
                            dst[i] = (colour[i] * a + dst[i] * dst[3] * (1 - a)) / out_a
                        dst[3] = out_a
    return rgba


def write_png(path, rgba, pixels):
    raw = bytearray()
    for py in range(pixels):
        raw.append(0)
        for px in range(pixels):
            r, g, b, a = rgba[py * pixels + px]
            if a == 0:
                r = g = b = 0
            raw += bytes((round(r), round(g), round(b), round(a * 255)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", pixels, pixels, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def write_svg(path, layers, units, title):
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{units}" height="{units}" '
           f'viewBox="0 0 {units} {units}">', f"  <title>{title}</title>"]
    for layer in layers:
        shapes = "".join(s.svg() for s in layer.shapes)
        if layer.outline:
            c = hex_colour(layer.outline_colour)
            out.append(f'  <g fill="{c}" stroke="{c}" stroke-width="{fmt(2 * layer.outline)}" '
                       f'stroke-linejoin="round">{shapes}</g>')
        out.append(f'  <g fill="{hex_colour(layer.fill)}">{shapes}</g>')
    out.append("</svg>\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


def main():
    os.makedirs(ICON_DIR, exist_ok=True)
    large = program_icon_large()
    images = [
        ("128-16.png", 16, lambda: pixel_art(PROGRAM_ICON_16)),
        ("128-32.png", 32, lambda: render(program_icon_32(), 32, 32, 8)),
        ("128-48.png", 48, lambda: render(large, 128, 48, 6)),
        ("128-128.png", 128, lambda: render(large, 128, 128, 4)),
        ("133-16.png", 16, lambda: pixel_art(ITEM_ICON_16)),
    ]
    for name, pixels, draw in images:
        write_png(os.path.join(ICON_DIR, name), draw(), pixels)
        print("wrote", name, file=sys.stderr)
    write_svg(os.path.join(ICON_DIR, "ferno.svg"), large, 128, "Ferno")


if __name__ == "__main__":
    main()
