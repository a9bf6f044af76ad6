"""Reads the HUD's picture back: colours at chosen pixels, bar extents and
the value texts, each check returning a list of faults (empty when right).

The geometry is the HUD layout's, in client coordinates. Texts are read by
matching each glyph on the panel against the glyphs of the face the system
gives the HUD's font request (printed by the probe's --glyphs mode):
at 17 pixels that face's dotted zero looks like an 8 to general OCR, while
glyph shapes from the same face tell 0, 6 and 8 apart without fail.
"""

import os
import subprocess

# The picture, in client coordinates.
# Written out apart from hud/HudLayout.cpp on purpose: a wrong copy fails a test.
GROUND = (0x88, 0xAA, 0xEE)
# The panel's black at alpha 0x66 over the ground keeps 0x99/0xFF of it.
PANEL = tuple(round(c * (0xFF - 0x66) / 0xFF) for c in GROUND)
PANEL_LEFT, PANEL_TOP, PANEL_RIGHT, PANEL_BOTTOM = 30, 12, 200, 152
WHITE = (0xFF, 0xFF, 0xFF)
BLUE = (0x11, 0x33, 0xCC)
GREEN = (0x11, 0xCC, 0x33)
RED = (0xCC, 0x11, 0x33)
BAR_HALF_HEIGHT = 8
STEER_CENTRE_X = 90
PEDAL_START_X = 40
# Row name, bar centre y, bar colour, in the HUD's order.
ROWS = (
    ("steer", 30, BLUE),
    ("throttle", 56, GREEN),
    ("brake", 82, RED),
    ("handbrake", 108, RED),
    ("clutch", 134, GREEN),
)
VALUE_LEFT, VALUE_RIGHT = 140, 190
COLOUR_TOLERANCE = 3
EDGE_TOLERANCE = 1.0

# The labels are written over the bars' upper part; these rows below them
# show the bar alone.
LABEL_FREE_ROWS = (5, 6, 7)


class Picture:
    """An RGB capture of the HUD's client area."""

    def __init__(self, width, height, pixels):
        self.width = width
        self.height = height
        self.pixels = pixels

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.pixels[i : i + 3])

    def save(self, path):
        header = b"P6\n%d %d\n255\n" % (self.width, self.height)
        with open(path + ".ppm", "wb") as out:
            out.write(header + bytes(self.pixels))
        subprocess.run(["convert", path + ".ppm", path], check=True)
        os.unlink(path + ".ppm")


def parse_ppm(data):
    # ImageMagick writes "P6\nW H\n255\n" and then the pixels.
    magic, size, depth, pixels = data.split(b"\n", 3)
    if magic != b"P6" or depth != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = map(int, size.split())
    return Picture(width, height, pixels[: 3 * width * height])


def close_to(colour, expected, tolerance=COLOUR_TOLERANCE):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


GLYPH_CHARACTERS = "0123456789%LCR"
# Coverage above this counts as ink when cutting a text into glyphs.
INK = 0.25
# A glyph must match its best shape this well, and better than any other.
LEAST_LIKENESS = 0.6
LEAST_MARGIN = 0.03
ROW_HALF_TEXT = 8  # text rectangles are the bars' 16 rows

# Ground outside the panel, panel inside it away from bars and texts; the
# pairs straddle the panel's edges.
GROUND_POINTS = ((5, 5), (PANEL_LEFT - 1, 82), (PANEL_RIGHT, 82), (100, PANEL_TOP - 1),
                 (100, PANEL_BOTTOM), (250, 90), (320, 160), (15, 165))
PANEL_POINTS = ((PANEL_LEFT, 82), (PANEL_LEFT, PANEL_TOP), (PANEL_RIGHT - 1, PANEL_BOTTOM - 1),
                (35, 20), (195, 82), (100, PANEL_TOP), (100, PANEL_BOTTOM - 1), (100, 43),
                (120, 147))


# How far the checks above read: the picture must reach that far in any
# client area a Wine's frame leaves the window.
EXTENT = (max(x for x, _ in GROUND_POINTS + PANEL_POINTS) + 1,
          max(y for _, y in GROUND_POINTS + PANEL_POINTS) + 1)


def fit_faults(width, height):
    """What of the picture a client area of width x height would cut off."""
    faults = []
    if width < PANEL_RIGHT or height < PANEL_BOTTOM:
        faults.append(f"a client area of {width}x{height} cuts the panel, "
                      f"which ends at x {PANEL_RIGHT}, y {PANEL_BOTTOM}")
    if width < EXTENT[0] or height < EXTENT[1]:
        faults.append(f"a client area of {width}x{height} leaves out ground the checks read, "
                      f"up to x {EXTENT[0] - 1}, y {EXTENT[1] - 1}")
    return faults


def ground_and_panel_faults(picture):
    faults = []
    for points, colour, name in ((GROUND_POINTS, GROUND, "ground"),
                                 (PANEL_POINTS, PANEL, "panel")):
        for x, y in points:
            seen = picture.at(x, y)
            if not close_to(seen, colour):
                faults.append(f"({x},{y}) is {seen}, not the {name} {colour}")
    return faults


def bar_span(row, value):
    """The x range the layout gives a bar for a value, as (low, high)."""
    if row == "steer":
        start, end = STEER_CENTRE_X, STEER_CENTRE_X + value / 2
    else:
        start, end = PEDAL_START_X, PEDAL_START_X + value
    return min(start, end), max(start, end)


def bar_columns(picture, y, colour):
    return [x for x in range(picture.width) if close_to(picture.at(x, y), colour)]


def bar_faults(picture, row, value):
    """The row's bar covers exactly the layout's span, on all its 16 rows."""
    _, centre, colour = next(r for r in ROWS if r[0] == row)
    low, high = bar_span(row, value)
    faults = []
    top, bottom = centre - BAR_HALF_HEIGHT, centre + BAR_HALF_HEIGHT
    band = {y: bar_columns(picture, y, colour) for y in range(top - 2, bottom + 2)}
    if high - low < 0.5:
        coloured = [y for y, columns in band.items() if columns]
        if coloured:
            faults.append(f"{row} {value}: no bar expected, bar colour on rows {coloured}")
        return faults
    for y in (top - 2, top - 1, bottom, bottom + 1):
        if band[y]:
            faults.append(f"{row} {value}: bar colour on row {y}, outside the bar")
    # The label covers the middle of a short bar; above and below it the bar
    # shows on every row.
    missing = [y for y in (top, *range(centre + 3, bottom)) if not band[y]]
    if missing:
        faults.append(f"{row} {value}: no bar on rows {missing}")
    for offset in LABEL_FREE_ROWS:
        columns = band[centre + offset]
        if not columns:
            continue
        seen_low, seen_high = columns[0], columns[-1] + 1
        if len(columns) != seen_high - seen_low:
            faults.append(f"{row} {value}: bar broken on row {centre + offset}")
        if abs(seen_low - low) > EDGE_TOLERANCE or abs(seen_high - high) > EDGE_TOLERANCE:
            faults.append(f"{row} {value}: bar on x {seen_low}..{seen_high} (row "
                          f"{centre + offset}), layout gives {low}..{high}")
    return faults


def zero_sample():
    return {"steer": 0, "throttle": 0, "brake": 0, "handbrake": 0, "clutch": 0}


def bars_faults(picture, sample):
    faults = []
    for row, _, _ in ROWS:
        faults += bar_faults(picture, row, sample[row])
    return faults


# Texts.

def parse_glyphs(lines):
    """The --glyphs answer: {character: (left, top, rows of coverage 0..1)},
    and the advance. Offsets are from the text's origin, top down."""
    header = lines[0].split()
    ascent = int(header[header.index("ascent") + 1])
    advance = int(header[header.index("advance") + 1])
    glyphs = {}
    at = 1
    while at < len(lines):
        _, character, width, height, origin_x, origin_y, _ = lines[at].split()
        width, height = int(width), int(height)
        rows = [[int(line[2 * x:2 * x + 2], 16) / 64.0 for x in range(width)]
                for line in lines[at + 1:at + 1 + height]]
        glyphs[character] = (int(origin_x), ascent - int(origin_y), rows)
        at += 1 + height
    return glyphs, advance


def coverage(picture, left, top, right, bottom):
    """How much white lies over the panel, 0..1, at each pixel of a box."""
    rows = []
    for y in range(top, bottom):
        row = []
        for x in range(left, right):
            shares = [(c - p) / (255 - p) for c, p in zip(picture.at(x, y), PANEL)]
            row.append(min(1.0, max(0.0, sum(shares) / 3)))
        rows.append(row)
    return rows


def likeness(ink, glyph_rows, x0, y0):
    """Normalised correlation of a glyph placed at (x0, y0) with the ink."""
    height, width = len(ink), len(ink[0])
    placed = [[0.0] * width for _ in range(height)]
    for gy, glyph_row in enumerate(glyph_rows):
        for gx, level in enumerate(glyph_row):
            x, y = x0 + gx, y0 + gy
            if 0 <= x < width and 0 <= y < height:
                placed[y][x] = level
    a = [v for row in ink for v in row]
    b = [v for row in placed for v in row]
    mean_a, mean_b = sum(a) / len(a), sum(b) / len(b)
    da = [v - mean_a for v in a]
    db = [v - mean_b for v in b]
    norm = (sum(v * v for v in da) * sum(v * v for v in db)) ** 0.5
    return sum(p * q for p, q in zip(da, db)) / norm if norm else 0.0


def glyph_boxes(ink, advance):
    """Column ranges of the glyphs in a line of ink: runs of inked columns,
    touching glyphs cut at the advance from the right."""
    inked = [any(row[x] > INK for row in ink) for x in range(len(ink[0]))]
    runs, x = [], 0
    while x < len(inked):
        if inked[x]:
            start = x
            while x < len(inked) and inked[x]:
                x += 1
            runs.append((start, x))
        x += 1
    boxes = []
    for start, end in runs:
        while end - start > advance + 1:
            boxes.append((end - advance, end))
            end -= advance
        boxes.append((start, end))
    return sorted(boxes)


def read_text(picture, left, top, right, bottom, glyphs, advance):
    """The characters drawn in a box on the panel, spaces left out; a '?'
    for a glyph that matches no shape well enough."""
    margin = 2
    ink = coverage(picture, left, top, right, bottom)
    text = ""
    for start, end in glyph_boxes(ink, advance):
        window = [row[max(0, start - margin):end + margin] for row in ink]
        shift = start - max(0, start - margin)
        inked_rows = [y for y, row in enumerate(ink) if any(v > INK for v in row[start:end])]
        scores = sorted(
            (max(likeness(window, rows, shift + dx, inked_rows[0] + dy)
                 for dx in (-1, 0, 1) for dy in (-1, 0, 1)), character)
            for character, (_, _, rows) in glyphs.items() if rows)
        (score, best), (runner_up, _) = scores[-1], scores[-2]
        if score < LEAST_LIKENESS or score - runner_up < LEAST_MARGIN:
            best = "?"
        text += best
    return text


def side_letter(steer):
    return "L" if steer < 0 else "R" if steer > 0 else "C"


def expected_texts(sample):
    """Each row's value text as the layout formats it, spaces left out; the
    steer row also holds the side letter to the value's left."""
    texts = {row: f"{sample[row] & 0xFFFFFFFF}%" for row, _, _ in ROWS[1:]}
    texts["steer"] = side_letter(sample["steer"]) + f"{abs(sample['steer'])}%"
    return texts


def text_faults(picture, sample, glyphs, advance):
    faults = []
    for row, centre, _ in ROWS:
        expected = expected_texts(sample)[row]
        seen = read_text(picture, VALUE_LEFT, centre - ROW_HALF_TEXT, VALUE_RIGHT + 2,
                         centre + ROW_HALF_TEXT, glyphs, advance)
        if seen != expected:
            faults.append(f"{row}: reads {seen!r}, expected {expected!r}")
    return faults


# The glyphs of the face Wine gives the HUD's font, read once per run.
_glyphs = None


def sample_of(values):
    return dict(zip((row for row, _, _ in ROWS), values))


def glyphs(rig):
    global _glyphs
    if _glyphs is None:
        _glyphs = parse_glyphs(rig.ask_probe("--glyphs", GLYPH_CHARACTERS))
    return _glyphs


def picture_faults(rig, sample):
    """Everything wrong with a picture of this sample; the texts are read
    only once the colours and bars are right."""
    def faults(picture):
        found = ground_and_panel_faults(picture) + bars_faults(picture, sample)
        return found or text_faults(picture, sample, *glyphs(rig))
    return faults
