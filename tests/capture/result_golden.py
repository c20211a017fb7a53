#!/usr/bin/env python3
"""Writes the fixture of the computerized result test, independently of the program's code:

    data/result_layers.bin   7 x 36 x 36 little-endian float32 layer values (stored order)
    data/result_golden.xml   the result file those layers give for side 1 and correction 0.05

Every float32 step is rounded as the program rounds it (sums and quotients formed in double and narrowed
once, which is exact for float32 operands). Run it from this folder: python3 result_golden.py
"""
import math
import os
import struct

SIDE = 1
CORRECTION = 0.05


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


ROW_START = [6, 4, 3, 2, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 6]


def inside(r, c):
    s = ROW_START[r]
    return s <= c <= 17 - s


# Threshold rows k = 1..89: (lower, upper) as in the device maker's table.
BOUNDS = [
    (0.31, 0.52), (0.32, 0.53), (0.33, 0.54), (0.34, 0.54), (0.35, 0.55), (0.36, 0.56), (0.37, 0.56),
    (0.38, 0.57), (0.39, 0.58), (0.40, 0.59), (0.41, 0.59), (0.43, 0.60), (0.44, 0.61), (0.45, 0.61),
    (0.46, 0.62), (0.47, 0.63), (0.48, 0.64), (0.49, 0.64), (0.50, 0.65), (0.51, 0.66), (0.52, 0.67),
    (0.53, 0.68), (0.54, 0.68), (0.55, 0.69), (0.56, 0.70), (0.57, 0.71), (0.58, 0.72), (0.59, 0.72),
    (0.61, 0.73), (0.62, 0.74), (0.63, 0.75), (0.64, 0.76), (0.65, 0.77), (0.66, 0.77), (0.67, 0.78),
    (0.68, 0.79), (0.69, 0.80), (0.70, 0.81), (0.71, 0.82), (0.72, 0.83), (0.73, 0.83), (0.74, 0.84),
    (0.75, 0.85), (0.76, 0.86), (0.77, 0.87), (0.78, 0.88), (0.79, 0.89), (0.80, 0.90), (0.81, 0.91),
    (0.82, 0.92), (0.83, 0.93), (0.84, 0.94), (0.85, 0.95), (0.86, 0.96), (0.87, 0.97), (0.88, 0.98),
    (0.88, 0.99), (0.89, 1.00), (0.90, 1.01), (0.91, 1.02), (0.92, 1.03), (0.93, 1.04), (0.94, 1.05),
    (0.95, 1.06), (0.96, 1.07), (0.97, 1.08), (0.98, 1.09), (0.99, 1.10), (1.00, 1.11), (1.01, 1.12),
    (1.02, 1.13), (1.03, 1.14), (1.03, 1.15), (1.04, 1.16), (1.05, 1.17), (1.06, 1.18), (1.07, 1.20),
    (1.08, 1.21), (1.09, 1.22), (1.10, 1.23), (1.11, 1.24), (1.12, 1.25), (1.13, 1.26), (1.13, 1.28),
    (1.14, 1.29), (1.15, 1.30), (1.16, 1.31), (1.17, 1.32), (1.18, 1.33),
]


def bounds(key):
    if math.isnan(key) or key < 0.01 or key > 0.89:
        return f32(1.3), f32(1.3)
    k = int(key * 100)
    lo, up = BOUNDS[k - 1]
    return f32(lo), f32(up)


def layers():
    """Layer values: a pseudo-random field around a level that differs per layer; layer 7 lies above the
    table's keys (bounds 1.3), one cell of layer 6 is not a number."""
    seed = 12345
    out = []
    for layer in range(7):
        level = [0.12, 0.25, 0.33, 0.41, 0.52, 0.60, 1.25][layer]
        grid = []
        for r in range(36):
            for c in range(36):
                seed = (seed * 1103515245 + 12345) % (1 << 31)
                u = seed / float(1 << 31)
                grid.append(f32(level + (u - 0.3)))
        out.append(grid)
    out[5][17 * 36 + 20] = float('nan')
    return out


def grade(values):
    texts = []
    ones = twos = 0
    for grid in values:
        s = 0.0
        n = 0
        for r in range(36):
            for c in range(36):
                if inside(r // 2, c // 2):
                    s = f32(s + f32(grid[(35 - r) * 36 + c] + CORRECTION))
                    n += 1
        key = f32(s / n)
        lo, up = bounds(key)
        t = []
        for r in range(36):
            for c in range(36):
                x = f32(grid[(35 - r) * 36 + c] + CORRECTION)
                if x > up:
                    t.append('2')
                    twos += 1
                elif lo <= x <= up:
                    t.append('1')
                    ones += 1
                else:
                    t.append('0')
        texts.append(''.join(t))
    return texts, ones, twos


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    values = layers()
    texts, ones, twos = grade(values)
    with open(os.path.join(here, 'data', 'result_layers.bin'), 'wb') as f:
        for grid in values:
            f.write(struct.pack('<%df' % len(grid), *grid))
    onco = '2' if twos else '1' if ones else '0'
    breast = {1: 'L', 2: 'R'}.get(SIDE, ' ')
    lines = ['<?xml version="1.0" encoding="gb2312" standalone="no"?>', '<Computerized_Result_file>',
             '  <Breast>%s</Breast>' % breast, '  <Onco>%s</Onco>' % onco]
    lines += ['  <Layer%d>%s</Layer%d>' % (i + 1, t, i + 1) for i, t in enumerate(texts)]
    lines.append('</Computerized_Result_file>')
    data = ''.join(l + '\r\n' for l in lines).encode('ascii')
    with open(os.path.join(here, 'data', 'result_golden.xml'), 'wb') as f:
        f.write(data)
    print(len(data), 'bytes;', 'ones', ones, 'twos', twos, 'per layer', [t.count('0') for t in texts])


if __name__ == '__main__':
    main()
