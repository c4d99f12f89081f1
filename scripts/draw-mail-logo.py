#!/usr/bin/env python3
"""Draws the logo of the mails: a 128x128 RGBA PNG, a cream K on the brand green with an amber
road line. Run from the repository root; writes internal/email/compose/logo.png."""
import math
import struct
import zlib

SIZE = 128
SAMPLES = 4  # per axis, for smooth edges
GREEN = (0x1F, 0x4D, 0x3A)
CREAM = (0xFA, 0xF9, 0xF5)
AMBER = (0xB6, 0x79, 0x2A)


def in_rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def near_segment(x, y, ax, ay, bx, by, half):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py) <= half


def colour_at(x, y):
    if not in_rounded_rect(x, y, 0, 0, SIZE, SIZE, 28):
        return None
    if 28 <= y <= 92:
        if in_rounded_rect(x, y, 34, 28, 50, 92, 3):
            return CREAM
        if near_segment(x, y, 50, 66, 88, 28, 8.5) and x >= 46:
            return CREAM
        if near_segment(x, y, 60, 56, 92, 92, 8.5) and x >= 50:
            return CREAM
    if in_rounded_rect(x, y, 34, 102, 94, 110, 4):
        return AMBER
    return GREEN


def main():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])
        for px in range(SIZE):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row += bytes(4)
            else:
                row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // (SAMPLES * SAMPLES)])
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"".join(rows), 9))
    png += chunk(b"IEND", b"")
    with open("internal/email/compose/logo.png", "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
