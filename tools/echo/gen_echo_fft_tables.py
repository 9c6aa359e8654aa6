#!/usr/bin/env python3
"""Writes the constant tables of the echo cancellers' windowed transforms.

Output: src/AudioEngine/src/dsp/echo/common/EchoFftTables.cpp

Made from:
  - 1024-point analysis window, hop 480:
        wa[n] = sin(pi (n + 1) / 962)      0 <= n < 480
                1                          480 <= n < 544
                sin(pi (1024 - n) / 962)   544 <= n < 1024
    synthesis: ws[n] = 0 (n < 64), (1 - wa[n + 480]^2) / wa[n] (64 <= n < 544),
               wa[n] (n >= 544); wa*ws overlap-adds to 1 at hop 480.
  - 384-point analysis window, hop 160: the symmetric table whose first half
    (WIN384_HALF below, six decimals) has no closed formula; the synthesis
    window is its least-squares dual at hop 160:
        ws[n] = wa[n] / sum_k wa[n + 160 k]^2   (0 <= n + 160 k < 384).
  - the 384-point rotation table: (cos 2 pi k / 384, sin 2 pi k / 384), k < 96.

Plain python (no numpy needed). Run from the repository root:
    python3 tools/echo/gen_echo_fft_tables.py
"""
import math

from table_writer import emit, write_tables

WIN384_HALF = [
    0.135266, 0.139223, 0.143221, 0.147261, 0.151341, 0.155462, 0.159623, 0.163824, 0.168065, 0.172345,
    0.176663, 0.181020, 0.185415, 0.189848, 0.194317, 0.198824, 0.203366, 0.207945, 0.212559, 0.217207,
    0.221891, 0.226608, 0.231358, 0.236142, 0.240957, 0.245805, 0.250684, 0.255593, 0.260533, 0.265503,
    0.270502, 0.275529, 0.280584, 0.285666, 0.290775, 0.295910, 0.301070, 0.306255, 0.311464, 0.316697,
    0.321953, 0.327231, 0.332530, 0.337850, 0.343190, 0.348550, 0.353928, 0.359324, 0.364738, 0.370168,
    0.375614, 0.381075, 0.386550, 0.392039, 0.397541, 0.403054, 0.408579, 0.414115, 0.419660, 0.425214,
    0.430777, 0.436346, 0.441923, 0.447505, 0.453141, 0.458730, 0.464322, 0.469916, 0.475512, 0.481109,
    0.486707, 0.492303, 0.497898, 0.503490, 0.509079, 0.514663, 0.520243, 0.525817, 0.531384, 0.536943,
    0.542494, 0.548036, 0.553568, 0.559088, 0.564596, 0.570092, 0.575574, 0.581042, 0.586494, 0.591930,
    0.597349, 0.602750, 0.608132, 0.613494, 0.618836, 0.624156, 0.629454, 0.634728, 0.639979, 0.645205,
    0.650405, 0.655579, 0.660725, 0.665843, 0.670931, 0.675990, 0.681018, 0.686014, 0.690978, 0.695908,
    0.700805, 0.705666, 0.710492, 0.715281, 0.720033, 0.724746, 0.729421, 0.734055, 0.738650, 0.743203,
    0.747713, 0.752181, 0.756606, 0.760986, 0.765321, 0.769610, 0.773852, 0.778047, 0.782194, 0.786292,
    0.790341, 0.794340, 0.798288, 0.802184, 0.806028, 0.809820, 0.813557, 0.817241, 0.820870, 0.824444,
    0.827961, 0.831422, 0.834825, 0.838171, 0.841458, 0.844687, 0.847855, 0.850964, 0.854012, 0.856999,
    0.859924, 0.862787, 0.865588, 0.868325, 0.870998, 0.873608, 0.876153, 0.878632, 0.881047, 0.883395,
    0.885575, 0.887784, 0.889926, 0.892000, 0.894006, 0.895944, 0.897812, 0.899612, 0.901342, 0.903002,
    0.904593, 0.906113, 0.907562, 0.908941, 0.910248, 0.911484, 0.912649, 0.913741, 0.914762, 0.915711,
    0.916587, 0.917391, 0.918122, 0.918781, 0.919366, 0.919879, 0.920318, 0.920685, 0.920978, 0.921198,
    0.921345, 0.921418,
]
assert len(WIN384_HALF) == 192


def win1024():
    wa = []
    for n in range(1024):
        if n < 480:
            wa.append(math.sin(math.pi * (n + 1) / 962.0))
        elif n < 544:
            wa.append(1.0)
        else:
            wa.append(math.sin(math.pi * (1024 - n) / 962.0))
    ws = []
    for n in range(1024):
        if n < 64:
            ws.append(0.0)
        elif n < 544:
            ws.append((1.0 - wa[n + 480] ** 2) / wa[n])
        else:
            ws.append(wa[n])
    return wa, ws


def win384():
    wa = WIN384_HALF + WIN384_HALF[::-1]
    ws = []
    for n in range(384):
        s = 0.0
        m = n % 160
        while m < 384:
            s += wa[m] ** 2
            m += 160
        ws.append(wa[n] / s)
    return wa, ws


def rot384():
    out = []
    for k in range(96):
        out.append(math.cos(2 * math.pi * k / 384))
        out.append(math.sin(2 * math.pi * k / 384))
    return out


FOLD_HELPERS = """namespace {

template <int N>
struct Table {
    float v[N];
};

// A symmetric table of N points from its first half.
template <int N>
constexpr Table<N> Mirror(const float (&half)[N / 2]) {
    Table<N> t{};
    for (int i = 0; i < N / 2; ++i) t.v[i] = t.v[N - 1 - i] = half[i];
    return t;
}

// The 1024-point synthesis window: 0 below 64, its own values over 64 .. 543,
// the analysis window's from 544 on.
constexpr Table<1024> Synthesis1024(const float (&mid)[480], const Table<1024>& analysis) {
    Table<1024> t{};
    for (int i = 0; i < 480; ++i) t.v[64 + i] = mid[i];
    for (int i = 544; i < 1024; ++i) t.v[i] = analysis.v[i];
    return t;
}

"""

FOLD_TABLES = """constexpr Table<1024> kFft1024 = Mirror<1024>(kHalfFft1024);
constexpr Table<1024> kIfft1024 = Synthesis1024(kMidIfft1024, kFft1024);
constexpr Table<384> kFft384 = Mirror<384>(kHalfFft384);
constexpr Table<384> kIfft384 = Mirror<384>(kHalfIfft384);

}  // namespace

const float (&kWinFft1024)[1024] = kFft1024.v;
const float (&kWinIfft1024)[1024] = kIfft1024.v;
const float (&kWinFft384)[384] = kFft384.v;
const float (&kWinIfft384)[384] = kIfft384.v;

"""


def check_folds(wa1, ws1, wa3, ws3):
    """The halves the source keeps once, as written (nine decimals):
    symmetric windows, the 1024-point synthesis window's zeros and its tail
    equal to the analysis window."""
    def same(a, b):
        return "%.9e" % a == "%.9e" % b
    for w in (wa1, wa3, ws3):
        n = len(w)
        assert all(same(w[i], w[n - 1 - i]) for i in range(n)), "window not symmetric"
    assert all(v == 0.0 for v in ws1[:64])
    assert all(same(ws1[i], wa1[i]) for i in range(544, 1024))


def body(f):
    wa1, ws1 = win1024()
    wa3, ws3 = win384()
    check_folds(wa1, ws1, wa3, ws3)
    f.write(FOLD_HELPERS)
    emit(f, "kHalfFft1024", wa1[:512], decl="constexpr float",
         comment="Analysis window, 1024 points, hop 480: first half (symmetric).")
    emit(f, "kMidIfft1024", ws1[64:544], decl="constexpr float",
         comment="Synthesis window, 1024 points, hop 480: points 64 .. 543.")
    emit(f, "kHalfFft384", wa3[:192], decl="constexpr float",
         comment="Analysis window, 384 points, hop 160 (transcribed half, mirrored).")
    emit(f, "kHalfIfft384", ws3[:192], decl="constexpr float",
         comment="Synthesis window, 384 points: least-squares dual at hop 160, first half (symmetric).")
    f.write(FOLD_TABLES)
    emit(f, "kRot384", rot384(), comment="(cos, sin) of 2 pi k / 384, k = 0 .. 95.")


def main():
    write_tables("tools/echo/gen_echo_fft_tables.py", "src/AudioEngine/src/dsp/echo/common/EchoFftTables.cpp",
                 "dsp/echo/common/EchoFftTables.h", "qix_echo", body)


if __name__ == "__main__":
    main()
