#!/usr/bin/env python3
"""Draws the application icon (a blue flower spike on a rounded tile) as PNG
files in the sizes the window and desktop entries use. Pure Python: run it
again only when the design changes; the PNGs are kept in app/icons."""
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 24, 32, 48, 256)
SUPERSAMPLE = 4

# Shapes in unit coordinates (0..1), painted in order.
TILE = (0.04, 0.04, 0.96, 0.96, 0.18)            # x0, y0, x1, y1, corner radius
TILE_COLOUR = (0xE8, 0xF1, 0xFB)
STEM = (0.485, 0.30, 0.515, 0.90)
STEM_COLOUR = (0x3C, 0x8D, 0x3F)
FLOWERS = [  # centre x, centre y, radius, colour
    (0.50, 0.78, 0.15, (0x1F, 0x5F, 0xB4)),
    (0.50, 0.57, 0.13, (0x2B, 0x79, 0xD6)),
    (0.50, 0.39, 0.11, (0x4A, 0x90, 0xE2)),
    (0.50, 0.24, 0.08, (0x7A, 0xB0, 0xF0)),
    (0.50, 0.13, 0.05, (0xA8, 0xCC, 0xF6)),
]


def inside_tile(x, y):
    x0, y0, x1, y1, r = TILE
    if not (x0 <= x <= x1 and y0 <= y <= y1):
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(x, y):
    colour = None
    if inside_tile(x, y):
        colour = TILE_COLOUR
    if STEM[0] <= x <= STEM[2] and STEM[1] <= y <= STEM[3]:
        colour = STEM_COLOUR
    for cx, cy, r, c in FLOWERS:
        if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
            colour = c
    return colour


def render(size):
    rows = []
    n = SUPERSAMPLE
    for py in range(size):
        row = bytearray([0])  # filter: none
        for px in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    if c:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes(acc[i] // hits for i in range(3)) + bytes([255 * hits // (n * n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b"")


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "app/icons")
    out.mkdir(parents=True, exist_ok=True)
    for size in SIZES:
        (out / f"larkspan-{size}.png").write_bytes(png(size, render(size)))


if __name__ == "__main__":
    main()
