#!/usr/bin/env python3
"""Writes the alpha canceller's headset blend weights.

Output: src/AudioEngine/src/dsp/echo/alpha/AlphaHeadsetTables.cpp

Made from: t[0] = 0 and t[k] = 0.1 + 0.3 * sqrt((k - 1) / (T - 1)) rounded to
four decimal places for 1 <= k <= T, with T = 192 (LAECex off) and T = 270
(LAECex on); both tables end at 0.4.

Run from the repository root: python3 tools/echo/gen_alpha_headset_tables.py
"""
import math

from table_writer import emit, write_tables


def table(T):
    t = [0.0]
    for k in range(1, T + 1):
        t.append(round(0.1 + 0.3 * math.sqrt((k - 1) / (T - 1)), 4))
    return t


def body(f):
    emit(f, "kHeadsetBlend192", table(192), fmt="%.4ff", per_line=10)
    emit(f, "kHeadsetBlend270", table(270), fmt="%.4ff", per_line=10)


def main():
    write_tables("tools/echo/gen_alpha_headset_tables.py", "src/AudioEngine/src/dsp/echo/alpha/AlphaHeadsetTables.cpp",
                 "dsp/echo/alpha/AlphaHeadsetTables.h", "AAEC", body)


if __name__ == "__main__":
    main()
