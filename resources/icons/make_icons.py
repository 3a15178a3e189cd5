#!/usr/bin/env python3
"""Draws the Quelto application icon and writes every size the shell and the packages need.

Standard library only. Writes, next to this script: window_icon.rgba (32 x 32 raw RGBA),
32x32.png, 128x128.png, 128x128@2x.png, icon.png (512 x 512) and icon.icns.
Output is deterministic, so re-running it leaves unchanged files byte for byte the same.
"""

import math
import os
import struct
import sys
import zlib

NAVY = (15, 27, 58)
BLUE = (61, 139, 255)
WHITE = (255, 255, 255)

# Corner radii in units of the icon's side, measured on the 32 px grid. The bottom corners are a
# touch flatter than the top ones, which at 32 px cuts 5 pixels from each top corner and 4 from
# each bottom corner: 18 in all.
TOP_RADIUS = (5 / 32, 5 / 32)
BOTTOM_RADIUS = (5 / 32, 4 / 32)

# The tick: a short blue arm and a long white arm meeting at the bottom point, round caps.
TICK_START = (0.25, 0.53)
TICK_JOINT = (0.43, 0.70)
TICK_END = (0.76, 0.32)
TICK_WIDTH = 0.12


def corner_inside(x, y, size):
    """Whether point (x, y), in pixels, lies inside the rounded square of side `size`."""
    # Fold to the nearest corner on the left-right axis; top and bottom keep their own radii.
    fx = min(x, size - x)
    top = y < size / 2
    fy = y if top else size - y
    rx, ry = TOP_RADIUS if top else BOTTOM_RADIUS
    rx *= size
    ry *= size
    if fx >= rx or fy >= ry:
        return True
    u = (fx - rx) / rx
    v = (fy - ry) / ry
    return u * u + v * v <= 1.0


def shape_coverage(px, py, size):
    """Fraction of pixel (px, py) covered by the rounded square, by supersampling the corners."""
    rx = max(TOP_RADIUS[0], BOTTOM_RADIUS[0]) * size
    ry = max(TOP_RADIUS[1], BOTTOM_RADIUS[1]) * size
    near_x = px < rx or px + 1 > size - rx
    near_y = py < ry or py + 1 > size - ry
    if not (near_x and near_y):
        return 1.0
    n = 16
    hits = 0
    for i in range(n):
        for j in range(n):
            if corner_inside(px + (i + 0.5) / n, py + (j + 0.5) / n, size):
                hits += 1
    return hits / (n * n)


def segment_distance(p, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((p[0] - ax) * dx + (p[1] - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(p[0] - (ax + t * dx), p[1] - (ay + t * dy))


def unit(v):
    length = math.hypot(*v)
    return (v[0] / length, v[1] / length)


def tick_paint(p, size):
    """Coverage of the tick at p and how white it is there (0 = blue arm, 1 = white arm).

    Both arms form one outline, so the joint has no fringe; the colours split along the line that
    halves the tick's angle, which also halves the rounded tip."""
    short_arm = segment_distance(p, TICK_START, TICK_JOINT)
    long_arm = segment_distance(p, TICK_JOINT, TICK_END)
    edge = (min(short_arm, long_arm) - TICK_WIDTH / 2) * size
    coverage = max(0.0, min(1.0, 0.5 - edge))
    to_start = unit((TICK_START[0] - TICK_JOINT[0], TICK_START[1] - TICK_JOINT[1]))
    to_end = unit((TICK_END[0] - TICK_JOINT[0], TICK_END[1] - TICK_JOINT[1]))
    across = unit((to_end[0] - to_start[0], to_end[1] - to_start[1]))  # normal of the split line
    side = (p[0] - TICK_JOINT[0]) * across[0] + (p[1] - TICK_JOINT[1]) * across[1]
    whiteness = max(0.0, min(1.0, 0.5 + side * size))
    return coverage, whiteness


def mix(under, over, amount):
    return tuple(u + (o - u) * amount for u, o in zip(under, over))


def render(size, hard_edges):
    """RGBA bytes, not premultiplied. With hard_edges every pixel is fully opaque or fully clear."""
    out = bytearray()
    for py in range(size):
        for px in range(size):
            alpha = shape_coverage(px, py, size)
            if hard_edges:
                alpha = 1.0 if alpha >= 0.5 else 0.0
            if alpha == 0.0:
                out += bytes(4)
                continue
            p = ((px + 0.5) / size, (py + 0.5) / size)
            coverage, whiteness = tick_paint(p, size)
            color = mix(NAVY, mix(BLUE, WHITE, whiteness), coverage)
            out += bytes(int(round(c)) for c in color)
            out.append(int(round(alpha * 255)))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    stride = size * 4
    raw = b"".join(b"\x00" + rgba[row * stride:(row + 1) * stride] for row in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icns(entries):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def check_window_icon(rgba):
    """The 32 px icon must be opaque except for 18 clear pixels cut from the corners."""
    clear = [(i // 4 % 32, i // 4 // 32) for i in range(0, len(rgba), 4) if rgba[i + 3] == 0]
    partial = [i for i in range(3, len(rgba), 4) if rgba[i] not in (0, 255)]
    in_corners = all(min(x, 31 - x) < 5 and min(y, 31 - y) < 5 for x, y in clear)
    if len(rgba) != 4096 or len(clear) != 18 or partial or not in_corners:
        sys.exit(f"window icon check failed: {len(clear)} clear, {len(partial)} partial, corners={in_corners}")


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    directory = os.path.dirname(os.path.abspath(__file__))
    small = render(32, hard_edges=True)
    check_window_icon(small)
    pngs = {32: png(32, small)}
    for size in (64, 128, 256, 512):
        pngs[size] = png(size, render(size, hard_edges=False))

    write(directory, "window_icon.rgba", small)
    write(directory, "32x32.png", pngs[32])
    write(directory, "128x128.png", pngs[128])
    write(directory, "128x128@2x.png", pngs[256])
    write(directory, "icon.png", pngs[512])
    write(directory, "icon.icns", icns([
        (b"icp5", pngs[32]),   # 32
        (b"ic11", pngs[64]),   # 32@2x
        (b"ic07", pngs[128]),  # 128
        (b"ic12", pngs[128]),  # 64@2x
        (b"ic08", pngs[256]),  # 256
        (b"ic13", pngs[256]),  # 128@2x
        (b"ic09", pngs[512]),  # 512
        (b"ic14", pngs[512]),  # 256@2x
    ]))


if __name__ == "__main__":
    main()
