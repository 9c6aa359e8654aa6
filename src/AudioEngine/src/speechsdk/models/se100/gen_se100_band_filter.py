#!/usr/bin/env python3
"""Writes se100_band_filter.cpp: the 100-size denoiser's band-limiting table.

h is the 40-tap symmetric low-pass filter (h[39 - n] = h[n]) given by its
first 20 taps, each stored as the nearest single-precision value. Entry k of
the table, k = 0..160, is the 320-point transform of h,
c[k] = sum over n of h[n] e^(-2 pi i k n / 320), summed in double precision
in n order (angles reduced modulo a turn, exact at quarter turns) and rounded
once to single precision; entry 160 (zero for a symmetric filter of even
length) and entry 161 are stored as 0. Run by hand from this folder:
python3 gen_se100_band_filter.py
"""
import math
import struct

TAPS = [
    0.0008465, 0.0012587, -0.0007203, -0.0024844, 0.0002770,
    0.0048351, 0.0015311, -0.0080499, -0.0059477, 0.0111491,
    0.0142038, -0.0123434, -0.0275185, 0.0087863, 0.0478520,
    0.0048987, -0.0819826, -0.0468440, 0.1781853, 0.4120670,
]


def f32(v):
    r = struct.unpack("f", struct.pack("f", v))[0]
    return 0.0 if r == 0.0 else r


def turn(m):
    """(cos, sin) of 2 pi m / 320, exact at quarter turns."""
    m %= 320
    if m % 80 == 0:
        return [(1.0, 0.0), (0.0, 1.0), (-1.0, 0.0), (0.0, -1.0)][m // 80]
    a = 2.0 * math.pi * m / 320.0
    return math.cos(a), math.sin(a)


def lit(v):
    s = "%.9g" % v
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


h = [f32(t) for t in TAPS]
h = h + h[::-1]
table = []
for k in range(162):
    if k >= 160:
        table += [0.0, 0.0]
        continue
    re = 0.0
    im = 0.0
    for n in range(40):
        c, s = turn(k * n)
        re += h[n] * c
        im -= h[n] * s
    table += [f32(re), f32(im)]

lines = []
for k in range(0, 162, 3):
    lines.append("    " + ", ".join(lit(v) for v in table[2 * k:2 * k + 6]) + ",")
with open("se100_band_filter.cpp", "w") as f:
    f.write("// Written by gen_se100_band_filter.py; do not edit.\n")
    f.write('#include "speechsdk/models/se100/se100_band_filter.h"\n\n')
    f.write("const float kSe100BandTaps[20] = {\n")
    for i in range(0, 20, 5):
        f.write("    " + ", ".join(lit(v) for v in h[i:i + 5]) + ",\n")
    f.write("};\n\n")
    f.write("// 162 complex values (real, imaginary), bin k at 2k.\n")
    f.write("const float nb_band_filter[324] = {\n")
    f.write("\n".join(lines) + "\n};\n")
