#!/usr/bin/env python3
"""Draws the HUD's program icon and writes it as a multi-size .ico.

The picture is the HUD in small: the light-blue ground, the dark panel and
the five bars (steering from the centre, then the four pedals). It is drawn
here from a few rectangles, 4x4 samples a pixel, and written as 32-bit
images, so the same script always gives the same bytes:

    make-icon.py OUTPUT.ico
"""

import struct
import sys

SIZES = (16, 32, 48)
# The drawing's own grid: 48 units a side.
GRID = 48
SUBSAMPLES = 4
CORNER_RADIUS = 6

GROUND = (0x88, 0xAA, 0xEE)
# The panel's black at alpha 0x66 over the ground, as the HUD draws it.
PANEL = tuple(round(c * (0xFF - 0x66) / 0xFF) for c in GROUND)
BLUE = (0x11, 0x33, 0xCC)
GREEN = (0x11, 0xCC, 0x33)
RED = (0xCC, 0x11, 0x33)
STEER_CENTRE = 24

# Left, top, right, bottom in grid units, and colour; later ones on top.
BAR_TOP, BAR_PITCH, BAR_HEIGHT = 8, 7, 4
BARS = (
    (14, STEER_CENTRE, BLUE),  # steering a little to the left
    (8, 38, GREEN),  # throttle
    (8, 20, RED),  # brake
    (8, 40, RED),  # handbrake
    (8, 16, GREEN),  # clutch
)
SHAPES = [(0, 0, GRID, GRID, GROUND), (4, 4, 44, 44, PANEL)] + [
    (left, BAR_TOP + row * BAR_PITCH, right, BAR_TOP + row * BAR_PITCH + BAR_HEIGHT, colour)
    for row, (left, right, colour) in enumerate(BARS)
]


def inside_rounded_square(x, y):
    """Whether a grid point lies on the icon, whose corners are rounded."""
    r = CORNER_RADIUS
    cx = min(max(x, r), GRID - r)
    cy = min(max(y, r), GRID - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def sample(x, y):
    """The colour at one grid point, or None outside the icon."""
    if not inside_rounded_square(x, y):
        return None
    colour = None
    for left, top, right, bottom, shape_colour in SHAPES:
        if left <= x < right and top <= y < bottom:
            colour = shape_colour
    return colour


def render(size):
    """Rows of (r, g, b, a), top row first."""
    scale = GRID / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total, covered = [0, 0, 0], 0
            for sy in range(SUBSAMPLES):
                for sx in range(SUBSAMPLES):
                    colour = sample((px + (sx + 0.5) / SUBSAMPLES) * scale,
                                    (py + (sy + 0.5) / SUBSAMPLES) * scale)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered:
                rgb = [round(t / covered) for t in total]
                alpha = round(255 * covered / SUBSAMPLES**2)
            else:
                rgb, alpha = [0, 0, 0], 0
            row.append((*rgb, alpha))
        rows.append(row)
    return rows


def dib(rows):
    """One icon image: a BITMAPINFOHEADER, BGRA pixels bottom-up, and the
    1-bit mask older readers use (set where the icon is transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_row_bytes = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = 0
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits |= 1 << (mask_row_bytes * 8 - 1 - x)
        mask += bits.to_bytes(mask_row_bytes, "big")
    return header + pixels + mask


def ico(images):
    """An .ico file holding the images, given as (size, bytes)."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image),
                               offset + len(data))
        data += image
    return directory + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make-icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as out:
        out.write(ico([(size, dib(render(size))) for size in SIZES]))


if __name__ == "__main__":
    main()
