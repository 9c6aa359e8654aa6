#!/usr/bin/env python3
"""Writes se_stft_tables.cpp: the constant tables of the fixed transforms.

Every value is the double-precision cosine or sine (or the window formula on
it) rounded once to single precision; angles at exact quarter turns take the
exact values 0, +-1. Run by hand from this folder: python3 gen_se_stft_tables.py
"""
import math
import struct


def f32(v):
    r = struct.unpack("f", struct.pack("f", v))[0]
    return 0.0 if r == 0.0 else r  # no negative zeros in the tables


def turn(num, den):
    """(cos, sin) of the angle 2 pi num / den, exact at quarter turns."""
    if (4 * num) % den == 0:
        q = (4 * num // den) % 4
        return [(1.0, 0.0), (0.0, 1.0), (-1.0, 0.0), (0.0, -1.0)][q]
    a = 2.0 * math.pi * num / den
    return math.cos(a), math.sin(a)


def lit(v):
    s = "%.9g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def rows(values, per_line):
    out = []
    for i in range(0, len(values), per_line):
        out.append("    " + ", ".join(lit(v) for v in values[i:i + per_line]) + ",")
    return "\n".join(out)


def braced(values, width, group=None):
    """Rows of `width` in braces; with `group`, blocks of that many rows in braces too."""
    lines = ["    {" + ", ".join(lit(v) for v in values[i:i + width]) + "}," for i in range(0, len(values), width)]
    if group is None:
        return "\n".join(lines)
    blocks = []
    for b in range(0, len(lines), group):
        blocks.append("    {\n" + "\n".join("    " + l for l in lines[b:b + group]) + "\n    },")
    return "\n".join(blocks)


def twiddle(num, den):
    c, s = turn(num, den)
    return [f32(c), f32(-s)]


split = []
for j in range(160):
    c, s = turn(j, 320)
    split += [f32(0.5 * (1.0 - s)), f32(-0.5 * c), f32(0.5 * (1.0 + s)), f32(0.5 * c)]

tw20 = []
for i, qs in ((1, range(1, 5)), (2, range(0, 5)), (3, range(0, 5))):
    for q in qs:
        tw20 += twiddle(i * q, 20)

tw80 = []
for s in (1, 2, 3):
    for j in range(20):
        tw80 += twiddle(s * j, 80)

tw160 = []
for j in range(80):
    tw160 += twiddle(j, 160)

sine160 = [f32(turn(n, 320)[1]) for n in range(80)]
hann320 = [f32(0.5 - 0.5 * turn(n, 320)[0]) for n in range(160)]
sine320 = [f32(turn(n, 638)[1]) for n in range(160)]
radix5 = [f32(turn(1, 5)[0]), f32(turn(2, 5)[0]), f32(turn(1, 5)[1]), f32(turn(2, 5)[1])]

body = f"""// Written by gen_se_stft_tables.py; do not edit by hand.
#include "dsp/stft/se_stft_tables.h"

// Entry j: A_j = 0.5 (1 - sin t) - 0.5 i cos t, B_j = 0.5 (1 + sin t) + 0.5 i cos t,
// t = 2 pi j / 320, as (A re, A im, B re, B im).
constexpr float se_rfft_split_twiddles[160][4] = {{
{braced(split, 4)}
}};

// W20^(i q): i = 1, q = 1..4; i = 2, q = 0..4; i = 3, q = 0..4; as (cos, -sin).
constexpr float se_cfft80_twiddles20[14][2] = {{
{braced(tw20, 2)}
}};

// W80^(s j): rows s = 1, 2, 3 of j = 0..19, as (cos, -sin).
constexpr float se_cfft80_twiddles80[60][2] = {{
{braced(tw80, 2)}
}};

// W160^j, j = 0..79, as (cos, -sin).
constexpr float se_cfft160_twiddles160[80][2] = {{
{braced(tw160, 2)}
}};

// cos(2 pi / 5), cos(4 pi / 5), sin(2 pi / 5), sin(4 pi / 5).
constexpr float se_radix5_constants[4] = {{
{rows(radix5, 4)}
}};

// sin(pi n / 160), n = 0..79.
constexpr float se_sine_window_160[80] = {{
{rows(sine160, 4)}
}};

// 0.5 - 0.5 cos(2 pi n / 320), n = 0..159.
constexpr float se_hann_window_320[160] = {{
{rows(hann320, 4)}
}};

// sin(pi n / 319), n = 0..159.
constexpr float se_sine_window_320[160] = {{
{rows(sine320, 4)}
}};
"""

# Lane layouts of the same values for the four-lane passes (struct of arrays).
def col(table, width, idx, pick):
    return [table[width * i + pick] for i in idx]

lane80 = []
for j in range(20):
    lane80 += [1.0] + [tw80[2 * (20 * (s - 1) + j)] for s in (1, 2, 3)]
for j in range(20):
    lane80 += [0.0] + [tw80[2 * (20 * (s - 1) + j) + 1] for s in (1, 2, 3)]

body += f"""
namespace se_stft_lanes {{

// se_cfft80_twiddles80 by j: re[j][s] then im[j][s], s = 0..3 (s = 0 is W^0).
constexpr float cfft80_tw80[2][20][4] = {{
{braced(lane80, 4, 20)}
}};

// se_rfft_split_twiddles by entry j, one array per component.
constexpr float split_a_re[160] = {{
{rows(col(split, 4, range(160), 0), 4)}
}};
constexpr float split_a_im[160] = {{
{rows(col(split, 4, range(160), 1), 4)}
}};
constexpr float split_b_re[160] = {{
{rows(col(split, 4, range(160), 2), 4)}
}};
constexpr float split_b_im[160] = {{
{rows(col(split, 4, range(160), 3), 4)}
}};

// The even entries 2k, k = 0..79 (the 160-point split).
constexpr float split2_a_re[80] = {{
{rows(col(split, 4, range(0, 160, 2), 0), 4)}
}};
constexpr float split2_a_im[80] = {{
{rows(col(split, 4, range(0, 160, 2), 1), 4)}
}};
constexpr float split2_b_re[80] = {{
{rows(col(split, 4, range(0, 160, 2), 2), 4)}
}};
constexpr float split2_b_im[80] = {{
{rows(col(split, 4, range(0, 160, 2), 3), 4)}
}};

// se_cfft160_twiddles160 as real and imaginary arrays.
constexpr float cfft160_tw_re[80] = {{
{rows(col(tw160, 2, range(80), 0), 4)}
}};
constexpr float cfft160_tw_im[80] = {{
{rows(col(tw160, 2, range(80), 1), 4)}
}};

}}  // namespace se_stft_lanes
"""

with open("se_stft_tables.cpp", "w") as f:
    f.write(body)
