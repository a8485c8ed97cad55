#!/usr/bin/env python3
"""Generates the constant tables of the colour and screening kernels.

Writes color/HalftoneTables.cpp (threshold matrices and the toner-save tone
curve) and color/ColorMapTable.cpp (the RGB to CMYK lookup grid). Run it from
anywhere; it writes next to itself in ../color. The output is deterministic;
with --check it writes nothing and fails if the committed files differ.

Threshold matrices: every screen is a clustered-dot screen built in three
levels on the pixel lattice.
  1. A small cell (a lattice Lc given in Hermite normal form, basis (a, 0) and
     (b, c)) holds one or two dots. Each pixel of the cell gets its distance to
     the nearest dot centre (an elliptical metric, periodic over Lc); pixels
     are ranked within their dot and the dots interleave, giving the order in
     which a dot grows from its centre outwards.
  2. The copies of the small cell inside a coarser lattice L differ by a
     fraction of one rank step, chosen in a dispersed order (each new copy as
     far as possible from those already placed), so a flat tone grows the
     dots one copy at a time instead of all at once.
  3. The copies of L inside the whole matrix differ by a still smaller
     fraction, in the same dispersed order.
  The resulting fractional ranks are then equalised onto thresholds 1..255:
  the k-th smallest of N cells gets 1 + floor(k * 255 / N), so a flat level v
  sets (v - 1) / 255 of the dots within one cell of the matrix. A handful of
  calibrated cells (the start of the black screens) are fixed values; the
  equalisation leaves them in place and spreads the rest around them.
  For the six-row screens the strip shift is part of the lattice: the screen
  repeats by (width, 0) and (stripShift, 6) on the page, so the small cell
  is (cellWidth, 0), (stripShift mod cellWidth, 6).

Colour grid: 17^3 nodes over the complements of red, green and blue (node n
stands for 16 n). A node's complement vector is split into a gray part
g = min(x, y, z) and the chromatic rest. The chromatic rest goes to the
inks of the primaries (printer cyan is slightly greenish-blue, so RGB cyan
gets a little yellow, dropped again where magenta joins in for blue); the
gray part goes to power curves per ink that pass through the calibrated
mid-gray and black nodes, with black rising fastest in the shadows.

The toner-save curve is a calibrated table reproduced as measured.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
COLOR_DIR = os.path.join(HERE, "..", "color")


# ----------------------------------------------------------------------------
# Lattices in Hermite normal form: basis (a, 0) and (b, c), 0 <= b < a.


class Lattice:
    def __init__(self, a, b, c):
        self.a, self.b, self.c = a, b % a, c

    def rep(self, x, y):
        """Canonical representative of (x, y) in the a x c fundamental strip."""
        k = y // self.c
        return ((x - k * self.b) % self.a, y - k * self.c)

    def area(self):
        return self.a * self.c

    def images(self, reach=2):
        for m in range(-reach, reach + 1):
            for n in range(-reach, reach + 1):
                yield (m * self.a + n * self.b, n * self.c)

    def torus_distance(self, p, q):
        return min(math.hypot(p[0] - q[0] + dx, p[1] - q[1] + dy) for dx, dy in self.images())


def dispersed_order(points, lattice):
    """Orders points (on the torus of `lattice`) so that each next one is as
    far as possible from the ones already taken; starts at points[0]."""
    order = [0]
    remaining = list(range(1, len(points)))
    nearest = [lattice.torus_distance(points[0], p) for p in points]
    while remaining:
        best = max(remaining, key=lambda i: (round(nearest[i], 9), -points[i][1], -points[i][0]))
        order.append(best)
        remaining.remove(best)
        for i in remaining:
            nearest[i] = min(nearest[i], lattice.torus_distance(points[best], points[i]))
    rank = [0] * len(points)
    for r, i in enumerate(order):
        rank[i] = r
    return rank


def cell_classes(inner, outer):
    """Origins of the copies of the `inner` cell modulo the `outer` lattice."""
    classes = []
    for y in range(outer.c):
        for x in range(outer.a):
            o = (x - inner.rep(x, y)[0], y - inner.rep(x, y)[1])
            o = outer.rep(*o)
            if o not in classes:
                classes.append(o)
    assert len(classes) * inner.area() == outer.area(), (inner.area(), outer.area())
    return classes


def build_screen(width, height, shift, cell, centers, metric, coarse, fixed=None, start=(0, 0)):
    """Returns the width x height threshold matrix (row-major list)."""
    fixed = fixed or {}
    tile = Lattice(width, shift % width, height)
    n_cells = width * height
    n_base = cell.area()

    # 1. Growth order inside the small cell.
    sx, sy = metric
    spot = {}
    for y in range(cell.c):
        for x in range(cell.a):
            best = None
            for j, (cx, cy) in enumerate(centers):
                for dx, dy in cell.images():
                    ex, ey = x - (cx + dx), y - (cy + dy)
                    d = math.hypot(ex * sx, ey * sy)
                    key = (round(d, 9), j, math.atan2(ey, ex))
                    if best is None or key < best:
                        best = key
            spot[(x, y)] = best
    by_dot = {}
    for p, (d, j, ang) in spot.items():
        by_dot.setdefault(j, []).append(p)
    interleave = {}
    for j, pixels in by_dot.items():
        pixels.sort(key=lambda p: (spot[p][0], spot[p][2]))
        for r, p in enumerate(pixels):
            interleave[p] = ((r + 0.5) / len(pixels), j)
    growth = sorted(interleave, key=lambda p: interleave[p])

    # 2. and 3. Offsets of the copies: coarse classes of the cell within L,
    # fine classes of L within the whole matrix.
    coarse_classes = cell_classes(cell, coarse)
    fine_classes = cell_classes(coarse, tile)
    sx0, sy0 = cell.rep(*start)
    coarse_start = coarse.rep(start[0] - sx0, start[1] - sy0)
    sx1, sy1 = coarse.rep(*start)
    fine_start = tile.rep(start[0] - sx1, start[1] - sy1)
    coarse_rank = dispersed_order(rotate_to(coarse_classes, coarse_start), coarse)
    coarse_rank = unrotate(coarse_rank, coarse_classes, coarse_start)
    fine_rank = dispersed_order(rotate_to(fine_classes, fine_start), tile)
    fine_rank = unrotate(fine_rank, fine_classes, fine_start)
    m, nf = len(coarse_classes), len(fine_classes)

    def offset(x, y):
        px, py = cell.rep(x, y)
        co = coarse.rep(x - px, y - py)
        qx, qy = coarse.rep(x, y)
        fo = tile.rep(x - qx, y - qy)
        return (coarse_rank[coarse_classes.index(co)] +
                (fine_rank[fine_classes.index(fo)] + 0.5) / nf) / m

    def value_to_rank(v):
        return (v - 0.5) * n_base / 255.0

    # Base rank of each cell position; calibrated positions anchor theirs.
    base = {}
    for y in range(height):
        for x in range(width):
            if (x, y) in fixed:
                p = cell.rep(x, y)
                if p not in base:
                    base[p] = value_to_rank(fixed[(x, y)]) - offset(x, y)
    slots = list(range(n_base))
    for p in sorted(base, key=lambda q: base[q]):
        nearest = min(slots, key=lambda s: abs(s - base[p]))
        slots.remove(nearest)
    free = [p for p in growth if p not in base]
    for p, s in zip(free, slots):
        base[p] = float(s)

    # Equalise onto 1..255 around the calibrated cells.
    levels = [1 + (k * 255) // n_cells for k in range(n_cells)]
    for v in fixed.values():
        nearest = min(range(len(levels)), key=lambda k: (abs(levels[k] - v), k))
        levels.pop(nearest)
    order = []
    for y in range(height):
        for x in range(width):
            if (x, y) not in fixed:
                order.append((base[cell.rep(x, y)] + offset(x, y), y, x))
    order.sort()
    table = [0] * n_cells
    for (d, y, x), v in zip(order, levels):
        table[y * width + x] = v
    for (x, y), v in fixed.items():
        table[y * width + x] = v
    return table


def rotate_to(classes, first):
    i = classes.index(first)
    return classes[i:] + classes[:i]


def unrotate(rank, classes, first):
    i = classes.index(first)
    n = len(classes)
    out = [0] * n
    for k in range(n):
        out[(k + i) % n] = rank[k]
    return out


def quoted(rows):
    return {(x, y): v for y, row in enumerate(rows) for x, v in enumerate(row)}


GRAY_NORMAL_START = quoted([
    [1, 107, 241, 200, 80, 54, 169, 252, 153, 1, 108, 241, 202, 81, 56, 170],
    [18, 172, 253, 133, 8, 122, 231, 210, 90, 19, 173, 253, 134, 8, 123, 232],
])
GRAY_FINENESS_START = quoted([
    [237, 165, 34, 26, 18, 75, 206, 228, 234, 161, 30, 22, 14, 71, 202, 232],
    [191, 140, 98, 91, 83, 124, 147, 180, 188, 136, 95, 87, 79, 120, 151, 184],
])


def normal_screen(width, shift, cell_width, centers, metric, fixed=None, start=(0, 0)):
    cell = Lattice(cell_width, shift % cell_width, 6)
    coarse = Lattice(4 * cell_width, shift % (4 * cell_width), 6)
    return build_screen(width, 6, shift, cell, centers, metric, coarse, fixed, start)


def threshold_tables():
    tables = {}
    tables["grayThresholdData"] = normal_screen(
        108, 15, 9, [(0.3, 0.5), (4.5, 0.5)], (1.0, 0.55), GRAY_NORMAL_START)
    tables["yellowThresholdData"] = normal_screen(108, 93, 9, [(4.0, 2.5)], (1.0, 1.0))
    tables["magentaThresholdData"] = normal_screen(96, 20, 8, [(3.5, 2.5)], (1.0, 1.0))
    # Only the first strip is screened; the others are variants of it with a
    # different copy order, each a complete screen on its own.
    cyan = []
    for strip in range(16):
        cyan += normal_screen(96, 76, 8, [(3.5, 2.5)], (1.0, 1.0), start=(8 * (strip % 12), 0))
    tables["cyanThresholdData"] = cyan

    fine80 = Lattice(40, 20, 20)
    # 18.4 degrees, 18.4 degrees mirrored and 0 degrees; 45 degrees is black's.
    tables["cyanThresholdDataFineness"] = build_screen(
        80, 80, 0, Lattice(20, 6, 2), [(10.0, 0.5)], (1.0, 1.0), fine80)
    tables["magentaThresholdDataFineness"] = build_screen(
        80, 80, 0, Lattice(20, 14, 2), [(10.0, 0.5)], (1.0, 1.0), fine80)
    tables["yellowThresholdDataFineness"] = build_screen(
        80, 80, 0, Lattice(5, 0, 5), [(2.0, 2.0)], (1.0, 1.0), fine80)
    tables["grayThresholdDataFineness"] = build_screen(
        64, 64, 0, Lattice(8, 0, 8), [(3.4, -0.4), (7.4, 3.6)], (0.6, 1.0),
        Lattice(32, 16, 16), GRAY_FINENESS_START, start=(8, 0))
    return tables


LIGHT_GAMMA = [
    0, 4, 6, 8, 9, 10, 11, 12, 12, 13, 14, 14, 15, 15, 16, 17,
    17, 18, 18, 19, 19, 20, 20, 21, 22, 22, 23, 23, 24, 24, 25, 25,
    26, 26, 27, 27, 28, 28, 29, 30, 30, 31, 31, 32, 32, 33, 33, 34,
    34, 35, 35, 36, 36, 37, 37, 38, 38, 39, 39, 40, 40, 41, 41, 42,
    42, 43, 43, 44, 44, 45, 45, 46, 46, 47, 47, 48, 48, 49, 49, 50,
    50, 51, 51, 52, 52, 53, 53, 54, 54, 55, 55, 56, 56, 57, 57, 58,
    58, 59, 59, 60, 60, 61, 61, 62, 62, 63, 63, 64, 64, 65, 66, 66,
    67, 67, 68, 68, 69, 69, 70, 70, 71, 71, 72, 72, 73, 73, 74, 74,
    75, 75, 76, 76, 77, 77, 78, 78, 79, 79, 80, 80, 81, 81, 82, 83,
    83, 84, 84, 85, 85, 86, 86, 87, 87, 88, 88, 89, 90, 90, 91, 91,
    92, 92, 93, 93, 94, 95, 95, 96, 96, 97, 97, 98, 99, 99, 100, 100,
    101, 102, 102, 103, 103, 104, 105, 105, 106, 106, 107, 108, 108, 109, 109, 110,
    111, 111, 112, 113, 113, 114, 115, 115, 116, 117, 117, 118, 119, 119, 120, 121,
    122, 122, 123, 124, 125, 125, 126, 127, 128, 129, 129, 128, 131, 132, 133, 134,
    134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 145, 146, 147, 148, 149, 151,
    152, 154, 155, 157, 159, 161, 164, 167, 172, 177, 182, 187, 191, 195, 199, 201,
]


# ----------------------------------------------------------------------------
# Colour grid.

PRIMARY_CYAN = (209, 0, 56)
PRIMARY_MAGENTA = 231
PRIMARY_YELLOW = 250
GRAY_HALF = (90, 80, 73, 61)
GRAY_FULL = (180, 191, 164, 251)


def gray_curve(g, half, full):
    if g <= 0:
        return 0.0
    exponent = math.log(full / half, 2)
    return full * g ** exponent


def separate(x, y, z):
    """Complements of red, green, blue in 0..1 (1 = 256) -> C, M, Y, K."""
    g = min(x, y, z)
    dx, dy, dz = x - g, y - g, z - g
    c = PRIMARY_CYAN[0] * dx
    m = PRIMARY_MAGENTA * dy
    yel = PRIMARY_YELLOW * dz + PRIMARY_CYAN[2] * dx * (1.0 - dy)
    # The chromatic part shrinks as gray takes over the same colorant.
    keep = 1.0 - 0.35 * g
    ink = [c * keep, m * keep, yel * keep, 0.0]
    for i in range(4):
        ink[i] += gray_curve(g, GRAY_HALF[i], GRAY_FULL[i])
    return [max(0, min(255, int(round(v)))) for v in ink]


def color_grid():
    grid = []
    for i in range(17):
        for j in range(17):
            for k in range(17):
                grid += separate(i / 16.0, j / 16.0, k / 16.0)
    def put(node, values):
        i, j, k = node
        at = (i * 289 + j * 17 + k) * 4
        assert all(abs(a - b) <= 1 for a, b in zip(grid[at:at + 4], values)), (node, grid[at:at + 4])
        grid[at:at + 4] = values
    put((0, 0, 0), [0, 0, 0, 0])
    put((16, 0, 0), [209, 0, 56, 0])
    put((0, 16, 0), [0, 231, 0, 0])
    put((0, 0, 16), [0, 0, 250, 0])
    put((8, 8, 8), [90, 80, 73, 61])
    put((16, 16, 16), [180, 191, 164, 251])
    return grid


# ----------------------------------------------------------------------------
# Output.

HEADER = "// Generated by tools/generate_color_tables.py; do not edit.\n// clang-format off\n"


def c_array(name, values, per_line):
    lines = ["const unsigned char %s[%d] = {" % (name, len(values))]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(v) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return "\n".join(lines) + "\n"


STALE = []


def write(path, text):
    if "--check" in sys.argv[1:]:
        with open(path) as f:
            if f.read() != text:
                STALE.append(path)
        return
    with open(path, "w") as f:
        f.write(text)


def main():
    tables = threshold_tables()
    widths = {"cyanThresholdData": 96, "magentaThresholdData": 96, "yellowThresholdData": 108,
              "grayThresholdData": 108, "cyanThresholdDataFineness": 80,
              "magentaThresholdDataFineness": 80, "yellowThresholdDataFineness": 80,
              "grayThresholdDataFineness": 64}
    out = [HEADER, '#include "color/HalftoneTables.h"\n']
    for name in widths:
        out.append("\n" + c_array(name, tables[name], min(widths[name], 24)))
    out.append("\n" + c_array("lightGammaTable", LIGHT_GAMMA, 16))
    write(os.path.join(COLOR_DIR, "HalftoneTables.cpp"), "".join(out))

    grid = color_grid()
    text = HEADER + '#include "color/ColorMap.h"\n\n' + c_array("lutcmmLUTTableImage", grid, 17 * 4)
    write(os.path.join(COLOR_DIR, "ColorMapTable.cpp"), text)
    for path in STALE:
        print("out of date: %s" % os.path.normpath(path), file=sys.stderr)
    return 1 if STALE else 0


if __name__ == "__main__":
    sys.exit(main())
