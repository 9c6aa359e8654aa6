// Pooling, ring read-out, pointwise output and mask smoothing: every call
// row of the networks through the reference and the twin comparator (the
// maxima and copies bit-identical), and the pairing, read-out and smoothing
// rules as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarnessB2.h"

namespace {

using namespace kernel_test;

// Runs the pooling, ring read-out, pointwise linear and 4-tap smoothing kernels in a plain and an
// AVX2 form and compares them with results worked out here in simple loops. The shape structs
// carry the arguments of a kernel call; a ring's length follows from them as T minus its offset,
// and one counter float sits behind its frames. The shape tables for pooling and pointwise output
// go through RunTwins, which gets one lambda that calls the kernel and one that builds the
// expected values. The other tests call the kernels directly on vectors they fill themselves. AVX2
// forms run only where UseTwin() is true.
struct PoolShape {
    bool tf;  // nn_maxpool_tf2
    // An input row is C + extra floats wide, but only its first C channels are pooled. steps
    // counts output frames, not input frames.
    int32_t T, F, C, steps, out_off, in_off, extra;
    // Rounds up because an odd F leaves row 0 as an output row of its own: 81 gives 41, 8 gives 4,
    // 1 gives 1.
    int32_t Fo() const { return (F + 1) / 2; }
    // Only tf2 halves the time axis, and its out_off counts in halved frames: T = 292 gives 146,
    // so out_off = 144 leaves an output ring of 2 frames.
    int32_t Nout() const { return tf ? T / 2 : T; }
    std::string Label() const {
        return std::string(tf ? "tf2" : "f2") + " T " + std::to_string(T) + " F " + std::to_string(F) + " C " +
               std::to_string(C) + "+" + std::to_string(extra) + " steps " + std::to_string(steps);
    }
};

PoolShape F2(int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra = 0) {
    return {false, T, F, C, steps, out_off, in_off, extra};
}
PoolShape TF2(int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off, int32_t in_off, int32_t extra = 0) {
    return {true, T, F, C, steps, out_off, in_off, extra};
}

// The pooling calls of the networks, then even and tiny F, and channel
// counts past whole vectors by 1 .. 7.
std::vector<PoolShape> PoolShapes() {
    // The offsets decide whether a ring needs its counter. F2(520, ...) has 520 - 516 = 4 frames
    // for 4 steps on both sides, which makes plain buffers; F2(200, ...) reads from a ring of 200
    // - 188 = 12 frames with 2 steps, so its read start moves from call to call.
    return {
        F2(520, 81, 8, 4, 516, 516, 6),  TF2(496, 41, 16, 2, 246, 492, 18), TF2(228, 21, 32, 1, 113, 226, 32),
        F2(94, 11, 48, 1, 93, 93, 64),   F2(200, 81, 12, 2, 198, 188),      TF2(186, 41, 24, 1, 92, 174),
        F2(79, 21, 32, 1, 78, 68),       F2(65, 11, 48, 1, 64, 50),         F2(306, 81, 12, 4, 302, 292),
        TF2(292, 41, 24, 2, 144, 278),   TF2(132, 21, 36, 1, 65, 120),      F2(52, 11, 64, 1, 51, 37),
        F2(310, 81, 12, 4, 306, 296),    TF2(296, 41, 24, 2, 146, 282),     TF2(134, 21, 36, 1, 66, 122),
        F2(53, 11, 64, 1, 52, 38),       F2(306, 161, 24, 4, 302, 292),     TF2(292, 81, 48, 2, 144, 278),
        TF2(132, 41, 72, 1, 65, 120),    F2(52, 21, 96, 1, 51, 37),         F2(582, 161, 24, 4, 578, 568),
        TF2(568, 81, 48, 2, 282, 554),   TF2(270, 41, 72, 1, 134, 258),     F2(121, 21, 96, 1, 120, 106),
        F2(108, 81, 12, 4, 104, 104),    TF2(104, 41, 24, 2, 50, 98),       TF2(48, 21, 36, 1, 23, 44),
        F2(20, 11, 48, 1, 19, 13),       F2(302, 81, 12, 4, 298, 288),      TF2(288, 41, 24, 2, 142, 274),
        TF2(130, 21, 36, 1, 64, 118),    F2(51, 11, 64, 1, 50, 36),
        F2(10, 8, 3, 4, 2, 4, 2),        TF2(20, 6, 5, 2, 4, 9),            F2(6, 1, 9, 2, 0, 3),
        TF2(12, 1, 17, 2, 3, 5, 1),      F2(7, 2, 8, 3, 0, 0),              TF2(13, 3, 1, 1, 5, 4),
        F2(10, 7, 13, 4, 2, 4, 2),       TF2(20, 6, 7, 2, 4, 9),            F2(6, 3, 15, 2, 0, 3),
        TF2(20, 5, 13, 2, 4, 9, 3),
    };
}

// Computes the expected output from logical frame numbers 0 .. T - 1 and leaves the mapping to
// ring slots to Ring::Frame, so it shares no position arithmetic with the kernels.
Expected PoolReference(const PoolShape& s, const Ring& in) {
    const int32_t xs = s.C + s.extra, first = s.F & 1;
    Expected e(s.steps, s.Fo() * s.C);
    for (int32_t t = 0; t < s.steps; ++t) {
        std::vector<const float*> frames;
        if (s.tf) {
            // The newest 2 * steps frames, taken in pairs: T = 292 and steps = 2 give (288, 289)
            // for t = 0 and (290, 291) for t = 1.
            frames = {in.Frame(s.T - 2 * s.steps + 2 * t, s.steps), in.Frame(s.T - 2 * s.steps + 2 * t + 1, s.steps)};
        } else {
            frames = {in.Frame(s.T - s.steps + t, s.steps)};
        }
        for (int32_t j = 0; j < s.Fo(); ++j) {
            // Odd F: row 0 alone, then (2j - 1, 2j); even F: (2j, 2j + 1).
            std::vector<int32_t> rows;
            if (first && j == 0) {
                rows = {0};
            } else {
                // The last pair ends exactly at row F - 1 in both cases: F = 5, j = 2 gives rows 3
                // and 4; F = 4, j = 1 gives rows 2 and 3.
                const int32_t r = first ? 2 * j - 1 : 2 * j;
                rows = {r, r + 1};
            }
            for (int32_t c = 0; c < s.C; ++c) {
                // Starting at 0 instead would hide the maximum wherever all candidates are
                // negative.
                double m = -INFINITY;
                for (const float* x : frames)
                    for (int32_t r : rows) m = std::max(m, double(x[r * xs + c]));
                const size_t i = e.Index(t, j * s.C + c);
                e.val[i] = m;
                // A maximum is one of the inputs unchanged, so there is no rounding error to scale
                // a tolerance by.
                e.mag[i] = 0;
            }
        }
    }
    return e;
}

TEST(NnMaxpool, EveryShapeBitIdenticalToReference) {
    uint32_t seed = 5100;
    for (const auto& s : PoolShapes()) {
        const RingShape inSpec = RingShape::Of(s.T, s.in_off, s.F * (s.C + s.extra));
        const RingShape outSpec = RingShape::Of(s.Nout(), s.out_off, s.Fo() * s.C);
        // The input ring must advance by the frames a call consumes, which for tf2 is two per
        // output frame.
        const int32_t produced = s.tf ? 2 * s.steps : s.steps;
        Tolerance tol;
        tol.exact = true;
        // The longer of the two rings goes into WrapCalls, since both have to be covered. The last
        // lambda matters for rows such as TF2(496, ...): its input ring has 496 - 492 = 4 frames,
        // more than steps = 2 but no more than the 4 produced, so its counter is set to 0.
        RunTwins(
            s.Label(), {inSpec}, {produced}, outSpec, s.steps, WrapCalls(std::max(inSpec.L, outSpec.L), s.steps, 0),
            0, seed += 5,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                // Without AVX2, form 1 runs the plain kernel again, so the comparison still has
                // two results.
                const bool twin = form == 1 && UseTwin();
                auto fn = s.tf ? (twin ? nn_maxpool_tf2_avx2 : nn_maxpool_tf2)
                               : (twin ? nn_maxpool_f2_avx2 : nn_maxpool_f2);
                fn(out, ins[0], s.T, s.F, s.C, s.steps, s.out_off, s.in_off, s.extra);
            },
            [&](const std::vector<const Ring*>& ins) { return PoolReference(s, *ins[0]); }, tol,
            [&](std::vector<Ring>& ins) {
                // A ring of just the call's frames whose producer keeps no
                // counter: the zeroed state buffer's 0 in its slot.
                if (inSpec.L > s.steps && inSpec.L <= produced) ins[0].SetCounter(0);
            });
    }
}

// The pairing rules with rows that tell their source: input row r of frame
// a holds 10·r + a (channel 0) or its negation (channel 1).
TEST(NnMaxpool, PairsOddAndEvenBinCountsAndBothFrames) {
    struct Case {
        bool tf;
        int32_t F;
        std::vector<float> want;  // channel 0 of each output row
    };
    // Since channel 0 grows with the row and the frame, the wanted value names the last row and
    // the newest frame of each group: for tf2 with F = 5, output row 1 covers rows 1 and 2 of
    // frames 0 and 1, so 10 * 2 + 1 = 21.
    const std::vector<Case> table = {
        {false, 5, {0, 20, 40}},   // odd: row 0 alone although row 1 is larger
        {false, 4, {10, 30}},      // even: (0, 1), (2, 3)
        {false, 1, {0}},
        {true, 5, {1, 21, 41}},    // both frames, the newer one larger
        {true, 4, {11, 31}},
        {true, 1, {1}},
    };
    for (const auto& c : table) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE(std::string(c.tf ? "tf2" : "f2") + " F " + std::to_string(c.F) + " form " + std::to_string(twin));
            const int32_t C = 2, frames = c.tf ? 2 : 1, Fo = (c.F + 1) / 2;
            // The extra input float is the counter slot. A tf2 call with T = 2 and steps = 1 has a
            // ring longer than its steps, and the zero there makes frame 0 the older one. The
            // extra output float holds 5 as a guard.
            std::vector<float> in(size_t(frames) * c.F * C + 1, 0.0f), out(size_t(Fo) * C + 1, 5.0f);
            for (int32_t a = 0; a < frames; ++a)
                for (int32_t r = 0; r < c.F; ++r) {
                    in[(size_t(a) * c.F + r) * C] = float(10 * r + a);
                    in[(size_t(a) * c.F + r) * C + 1] = -float(10 * r + a);
                }
            if (c.tf) {
                (twin ? nn_maxpool_tf2_avx2 : nn_maxpool_tf2)(out.data(), in.data(), 2, c.F, C, 1, 0, 0, 0);
            } else {
                (twin ? nn_maxpool_f2_avx2 : nn_maxpool_f2)(out.data(), in.data(), 1, c.F, C, 1, 0, 0, 0);
            }
            for (int32_t j = 0; j < Fo; ++j) EXPECT_EQ(out[size_t(j) * C], c.want[size_t(j)]) << "row " << j;
            // The guard behind the last output row must keep its value.
            EXPECT_EQ(out[size_t(Fo) * C], 5.0f);
        }
    }
}

// An input ring of 14 frames with counter 30, steps 2: reading starts at
// frame (14 - 4 + 30) mod 14 = 12; the pairs are frames (12, 13), (0, 1).
TEST(NnMaxpool, TimePoolingPairsFramesFromTheCounter) {
    const int32_t L = 14, F = 1, C = 1;
    for (int twin = 0; twin < 2; ++twin) {
        if (twin && !UseTwin()) continue;
        // The input needs one float beyond its 14 frames for the counter. The output ring has 292
        // / 2 - 144 = 2 frames, equal to steps, so it is written from slot 0.
        std::vector<float> in(size_t(L) + 1), out(3, 0.0f);
        // Falling values make a wrong start visible: a reader that ignored the counter would begin
        // at frame 14 - 4 = 10 and return 90 first, not 88.
        for (int32_t t = 0; t < L; ++t) in[size_t(t)] = float(100 - t);  // older slot, larger value
        nn_ring_set_counter(in.data(), L, 1, 30);
        (twin ? nn_maxpool_tf2_avx2 : nn_maxpool_tf2)(out.data(), in.data(), 292, F, C, 2, 144, 278, 0);
        EXPECT_EQ(out[0], 88.0f) << twin;  // max(frame 12, frame 13)
        // The second pair starts at 12 + 2 = 14, which wraps to slot 0.
        EXPECT_EQ(out[1], 100.0f) << twin;  // max(frame 0, frame 1)
    }
}

// Input and output share T but not the offset, so their rings can differ in length: {9, 5, 13, 3,
// 2, 3, 1} reads from 8 frames and writes into 6. The row with Cin = 0 has no terms to sum, so its
// output is the bias alone.
struct PwShape {
    int32_t T, F, Cin, Cout, steps, out_off, in_off;
};

TEST(NnPwconvLinear, EveryShapeAgainstReferenceAndTwin) {
    const std::vector<PwShape> shapes = {
        {4, 81, 4, 2, 4, 0, 0},       {2, 81, 6, 2, 2, 0, 0},     {8, 81, 6, 2, 4, 0, 4},
        {12, 81, 6, 4, 4, 8, 8},      {8, 161, 6, 2, 4, 0, 4},    {284, 161, 6, 4, 4, 280, 280},
        {4, 41, 6, 2, 4, 0, 0},       {9, 5, 13, 3, 2, 3, 1},     {6, 3, 0, 3, 1, 2, 5},
        {7, 1, 17, 5, 3, 0, 2},
    };
    uint32_t seed = 5300;
    for (const auto& s : shapes) {
        Rng rng(seed += 3);
        // W is stored by output channel, Cin weights each, and the same weights and biases serve
        // all frequency bins.
        const auto W = rng.Vector(size_t(s.Cout) * s.Cin, 0.5f), b = rng.Vector(size_t(s.Cout), 0.5f);
        const RingShape inSpec = RingShape::Of(s.T, s.in_off, s.F * s.Cin), outSpec = RingShape::Of(s.T, s.out_off, s.F * s.Cout);
        RunTwins(
            "pwconv F " + std::to_string(s.F) + " " + std::to_string(s.Cin) + "->" + std::to_string(s.Cout), {inSpec},
            {s.steps}, outSpec, s.steps, WrapCalls(std::max(inSpec.L, outSpec.L), s.steps, 0), 0, seed,
            [&](int form, float* out, const std::vector<const float*>& ins, float*) {
                (form == 1 && UseTwin() ? nn_pwconv_linear_avx2 : nn_pwconv_linear)(
                    out, ins[0], W.data(), s.T, s.F, s.Cin, s.Cout, b.data(), s.steps, s.out_off, s.in_off);
            },
            [&](const std::vector<const Ring*>& ins) {
                Expected e(s.steps, s.F * s.Cout);
                for (int32_t t = 0; t < s.steps; ++t) {
                    const float* x = ins[0]->Frame(s.T - s.steps + t, s.steps);
                    for (int32_t f = 0; f < s.F; ++f)
                        for (int32_t o = 0; o < s.Cout; ++o) {
                            Acc a;
                            a.v = b[size_t(o)];
                            // The magnitude starts at the absolute bias because the bias is a term
                            // of the sum too; the comparison needs the size of the terms, as they
                            // can cancel to a small value.
                            a.m = std::fabs(a.v);
                            for (int32_t i = 0; i < s.Cin; ++i) a.Add(W[size_t(o) * s.Cin + i], x[f * s.Cin + i]);
                            e.val[e.Index(t, f * s.Cout + o)] = a.v;
                            e.mag[e.Index(t, f * s.Cout + o)] = a.m;
                        }
                }
                return e;
            });
    }
}

// The twin's order, computed independently: lane l sums the terms i = l mod 8
// (lane 0 starts at the bias; unused lanes +0), then ((l0 + l4) + (l1 + l5))
// + ((l2 + l6) + (l3 + l7)). Bin counts around the four-bin blocks, term
// counts inside, at and past one vector, odd and even output counts.
TEST(NnPwconvLinear, TwinKeepsItsLaneOrderBitForBit) {
    if (!UseTwin()) GTEST_SKIP() << "no AVX2";
    struct Case {
        int32_t F, Cin, Cout;
    };
    const std::vector<Case> table = {
        {81, 6, 2}, {80, 6, 2}, {7, 6, 4}, {6, 6, 3}, {5, 8, 2}, {4, 13, 5}, {3, 6, 2}, {9, 17, 1}, {10, 24, 6},
    };
    uint32_t seed = 9100;
    for (const auto& c : table) {
        Rng rng(seed += 7);
        const auto W = rng.Vector(size_t(c.Cout) * c.Cin, 0.5f), b = rng.Vector(size_t(c.Cout), 0.5f);
        const auto x = rng.Vector(size_t(c.F) * c.Cin, 1.0f);
        std::vector<float> y(size_t(c.F) * c.Cout + 8, -1.0f);
        // With T = steps = 1 and zero offsets both sides are plain single frames, so x and y need
        // no counter slot.
        nn_pwconv_linear_avx2(y.data(), x.data(), W.data(), 1, c.F, c.Cin, c.Cout, b.data(), 1, 0, 0);
        for (int32_t f = 0; f < c.F; ++f)
            for (int32_t o = 0; o < c.Cout; ++o) {
                // Lanes that get no term stay at +0. With Cin = 6 those are lanes 6 and 7; with
                // Cin = 13 lanes 0 to 4 take two terms and lanes 5 to 7 one.
                float l[8] = {b[size_t(o)], 0, 0, 0, 0, 0, 0, 0};
                for (int32_t i = 0; i < c.Cin; ++i)
                    l[i % 8] = std::fma(W[size_t(o) * c.Cin + i], x[size_t(f) * c.Cin + i], l[i % 8]);
                // Float addition is not associative, so this grouping must match the kernel's for
                // the bits to agree. The fused multiply-add above matters as well, since it rounds
                // once per term.
                const float want = ((l[0] + l[4]) + (l[1] + l[5])) + ((l[2] + l[6]) + (l[3] + l[7]));
                EXPECT_TRUE(SameBits(y[size_t(f) * c.Cout + o], want))
                    << "F " << c.F << " " << c.Cin << "->" << c.Cout << " bin " << f << " out " << o;
            }
        EXPECT_EQ(y[size_t(c.F) * c.Cout], -1.0f) << "F " << c.F << ": wrote past the frame";
    }
}

// The read-out: all T frames oldest first to [F][T][C], bit for bit; with
// T = steps the counter slot is not read (it holds garbage here).
TEST(NnRingRead, CopiesTheWholeRingOldestFirst) {
    struct Case {
        // oldest is the slot of the first frame to be read, counter mod T when T > steps: 12 mod 8
        // = 4, 6 mod 5 = 1. In the T = steps row it is 0 whatever the counter says.
        int32_t T, F, C, steps, counter, oldest;
    };
    const std::vector<Case> table = {
        {4, 81, 2, 4, -777, 0}, {8, 81, 2, 4, 12, 4}, {8, 161, 2, 4, 8, 0}, {8, 81, 2, 4, 11, 3}, {5, 3, 3, 2, 6, 1},
    };
    for (const auto& c : table) {
        for (int twin = 0; twin < 2; ++twin) {
            if (twin && !UseTwin()) continue;
            SCOPED_TRACE("T " + std::to_string(c.T) + " counter " + std::to_string(c.counter) + " form " +
                         std::to_string(twin));
            const int32_t n = c.F * c.C;
            Rng rng(uint32_t(c.T * 31 + c.counter));
            std::vector<float> ring = rng.Vector(size_t(c.T) * n + 1);
            // Replaces the random float behind the frames, so it has to come after the ring is
            // filled.
            nn_ring_set_counter(ring.data(), c.T, n, c.counter);
            std::vector<float> out(size_t(c.T) * n + 4, 3.0f);
            (twin ? nn_ring_read_avx2 : nn_ring_read)(out.data(), ring.data(), c.T, c.F, c.C, c.steps);
            // Time moves inside frequency: for T = 8, C = 2 and oldest = 4, bin 1 at t = 0 lands
            // at (1 * 8 + 0) * 2 = 16 and comes from slot 4, while t = 4 wraps to slot 0.
            for (int32_t t = 0; t < c.T; ++t)
                for (int32_t f = 0; f < c.F; ++f)
                    for (int32_t ch = 0; ch < c.C; ++ch)
                        ASSERT_TRUE(SameBits(out[(size_t(f) * c.T + t) * c.C + ch],
                                             ring[size_t((c.oldest + t) % c.T) * n + f * c.C + ch]))
                            << t << " " << f << " " << ch;
            for (size_t i = size_t(c.T) * n; i < out.size(); ++i) EXPECT_EQ(out[i], 3.0f);
        }
    }
}

// The per-bin 4-tap smoothing: rows - 3 output rows (none below 4 rows)
// against the reference; the taps (0, 0, 0, 1) give the newest row exactly.
TEST(NnConv2dFlat, SmoothsEachBinOverFourRows) {
    struct Case {
        int32_t rows, N;
        bool newest;  // taps (0, 0, 0, 1)
    };
    const std::vector<Case> table = {{4, 81, false}, {8, 81, false}, {8, 161, false}, {8, 81, true},
                                     {8, 161, true}, {3, 81, false}, {6, 5, false}};
    for (const auto& c : table) {
        Rng rng(uint32_t(c.rows * 7 + c.N));
        const auto in = rng.Vector(size_t(c.rows) * c.N);
        std::vector<float> W = rng.Vector(size_t(c.N) * 4);
        if (c.newest)
            for (int32_t n = 0; n < c.N; ++n)
                for (int32_t k = 0; k < 4; ++k) W[size_t(n) * 4 + k] = k == 3 ? 1.0f : 0.0f;
        // Each output row needs four input rows, so 8 rows give 5 and 4 give 1. With 3 rows the
        // plain difference would be 0 and with fewer negative, hence the clamp.
        const int32_t rowsOut = c.rows >= 4 ? c.rows - 3 : 0;
        std::vector<float> y[2];
        for (int twin = 0; twin < 2; ++twin) {
            // With no output rows the vector is just the 8 guard floats, and the check at the end
            // then proves that nothing was written.
            y[twin].assign(size_t(rowsOut) * c.N + 8, 3.0f);
            (twin && UseTwin() ? nn_conv2d_flat_avx2 : nn_conv2d_flat)(y[twin].data(), in.data(), W.data(), c.rows, 1,
                                                                       c.N, 4, 1);
        }
        for (int twin = 0; twin < 2; ++twin) {
            SCOPED_TRACE("rows " + std::to_string(c.rows) + " N " + std::to_string(c.N) + " form " + std::to_string(twin));
            for (int32_t r = 0; r < rowsOut; ++r)
                for (int32_t n = 0; n < c.N; ++n) {
                    // The reference sums in double, so the difference measured is in effect the
                    // kernel's own rounding; mag collects the absolute terms to scale the bound.
                    double v = 0, mag = 0;
                    for (int32_t k = 0; k < 4; ++k) {
                        const double p = double(W[size_t(n) * 4 + k]) * in[size_t(r + k) * c.N + n];
                        v += p;
                        mag += std::fabs(p);
                    }
                    const float got = y[twin][size_t(r) * c.N + n];
                    if (c.newest) {
                        // Three products are zero and the fourth is the input times 1, so no
                        // rounding occurs: output row 0 must equal input row 3.
                        ASSERT_EQ(got, in[size_t(r + 3) * c.N + n]);
                    } else {
                        ASSERT_NEAR(got, v, Bound(mag)) << r << " " << n;
                    }
                }
            for (size_t i = size_t(rowsOut) * c.N; i < y[twin].size(); ++i) EXPECT_EQ(y[twin][i], 3.0f);
        }
    }
}

}  // namespace
