#!/usr/bin/env python3
"""Writes the alpha pitch detector's decimation filters and analysis window.

Output: src/AudioEngine/src/dsp/echo/alpha/AlphaPitchTables.cpp

Made from:
  lp_h16 (65 taps): the truncated sinc sin(2 pi (1000/16000) (n - 32)) / (pi (n - 32)),
      centre 2 * 1000/16000; the stated tolerance is 7e-5 (centre 0.12494, sum 0.9507).
  lp_h48 (193 taps): sinc with cut-off 1000/48000 under a 192-interval Hann window
      0.5 (1 - cos(2 pi n / 192)), normalised to unit sum; tolerance 4e-5 (centre 0.041635).
  win128: sin^2(pi (n + 1) / 32) for n = 0..14, 1.0 for n = 15..96,
      w[127 - j] = sin^2(pi (j + 1) / 64) for j = 0..30.

Run from the repository root: python3 tools/echo/gen_alpha_pitch_tables.py
"""
import math

from table_writer import emit, write_tables


def sinc_lp(n, centre, fc):
    if n == centre:
        return 2.0 * fc
    return math.sin(2 * math.pi * fc * (n - centre)) / (math.pi * (n - centre))


def lp_h16():
    return [sinc_lp(n, 32, 1000.0 / 16000.0) for n in range(65)]


def lp_h48():
    h = [sinc_lp(n, 96, 1000.0 / 48000.0) * 0.5 * (1 - math.cos(2 * math.pi * n / 192)) for n in range(193)]
    s = sum(h)
    return [v / s for v in h]


def win128():
    w = [0.0] * 128
    for n in range(15):
        w[n] = math.sin(math.pi * (n + 1) / 32) ** 2
    for n in range(15, 97):
        w[n] = 1.0
    for j in range(31):
        w[127 - j] = math.sin(math.pi * (j + 1) / 64) ** 2
    return w


def body(f):
    emit(f, "lp_h16", lp_h16())
    emit(f, "lp_h48", lp_h48())
    emit(f, "win128", win128())


def main():
    write_tables("tools/echo/gen_alpha_pitch_tables.py", "src/AudioEngine/src/dsp/echo/alpha/AlphaPitchTables.cpp",
                 "dsp/echo/alpha/AlphaPitchTables.h", "AAEC", body)


if __name__ == "__main__":
    main()
