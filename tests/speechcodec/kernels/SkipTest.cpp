// The zero-skipping packed convolutions against the packed kernels they
// stand for, bit for bit: mostly zero weights (all-zero blocks, scattered
// vectors, lanes zero inside kept vectors) over successive calls that wrap
// every ring, whole output buffers (frames, counter, guard) compared; and
// the windows and sums where skipping would change a bit (a non-finite input
// under a skipped weight, a -0 bias over skipped rows), where the kernels
// must give the packed bits all the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

using namespace cnn_test;

// What a case plants in its inputs (kZero: weights all zero, the others
// planted over them; kLowBlocksEmpty: block 0 all zero too; kNegZeroSums:
// block 0's bias -0 and its kept products underflowing to -0).
enum class Plant { kNone, kNan, kInf, kNegZeroBias, kZero, kZeroNan, kZeroNegZeroBias, kLowBlocksEmpty, kNegZeroSums };

struct SkipCase {
    const char* name;
    bool tconv;
    int32_t T, K, Cin, S, D, Cout, steps, out_off, in_off;
    Plant plant;
    int32_t L_out() const { return tconv ? S * T - out_off : (T - (K - 1) * D - 1) / S + 1 - out_off; }
    int32_t L_in() const { return T - in_off; }
};

// Cout x K x Cin weights, the packing's vectors zero but for about one in
// eight (one in 24 for a lone input frame, whose rows share channels in
// groups; a few lanes inside those zero too, and every vector of block 1
// zero), so the plans keep little and hold empty blocks and empty rows.
std::vector<float> SparseWeights(const SkipCase& c, Rng& rng) {
    const int32_t one_in = c.tconv && c.L_in() == 1 ? 24 : 8;
    std::vector<float> w(size_t(c.Cout) * c.K * c.Cin, 0.0f);
    if (c.plant == Plant::kZero || c.plant == Plant::kZeroNan || c.plant == Plant::kZeroNegZeroBias) return w;
    const int32_t n = c.K * c.Cin;
    for (int32_t b = 0; b < (c.Cout + 7) / 8; ++b) {
        if (b == 1 || (b == 0 && c.plant == Plant::kLowBlocksEmpty)) continue;
        for (int32_t m = 0; m < n; ++m) {
            if (rng.Int(0, one_in - 1) != 0) continue;
            for (int32_t o = 8 * b; o < 8 * b + 8 && o < c.Cout; ++o)
                if (rng.Int(0, 4) != 0) w[size_t(o) * n + m] = rng.Uniform();
        }
    }
    return w;
}

// A ring of L frames of W floats, its counter and a guard of 16 floats.
std::vector<float> RingBuffer(int32_t L, int32_t W) { return std::vector<float>(size_t(L) * W + 1 + 16, 0.0f); }

void RunSkipCase(const SkipCase& c, uint32_t seed) {
    SCOPED_TRACE(c.name);
    Rng rng(seed);
    std::vector<float> w = SparseWeights(c, rng);
    std::vector<float> bias = rng.Vector(size_t(c.Cout), 0.5f);
    // Block 0's kept sums: -0 + (-1e-30 · 1e-30, which rounds to -0): -0
    // where the packed ones add +0 products of its zero weights.
    if (c.plant == Plant::kNegZeroSums)
        for (int32_t o = 0; o < 8 && o < c.Cout; ++o) {
            bias[size_t(o)] = -0.0f;
            for (int32_t m = 0; m < c.K * c.Cin; ++m)
                if (w[size_t(o) * c.K * c.Cin + m] != 0.0f) w[size_t(o) * c.K * c.Cin + m] = -1e-30f;
        }
    // -0 bias on the empty block: its skipping sums end at -0 where the
    // packed ones reach +0 (a +0 product added), so the call must not keep
    // them.
    if (c.plant == Plant::kNegZeroBias || c.plant == Plant::kZeroNegZeroBias)
        for (int32_t o = 8; o < 16 && o < c.Cout; ++o) bias[size_t(o)] = -0.0f;
    std::vector<float> packed(cnn_packed_floats(c.Cout, c.K * c.Cin));
    cnn_pack_weights(packed.data(), w.data(), c.Cout, c.K * c.Cin);
    const bool one_frame = c.tconv && c.L_in() == 1;
    const cnn_skip_plan* plan = cnn_skip_plan_acquire(packed.data(), c.Cout, c.K, c.Cin, one_frame);
    ASSERT_NE(plan, nullptr);
    // The same weights ask again: the same plan, counted.
    const cnn_skip_plan* again = cnn_skip_plan_acquire(packed.data(), c.Cout, c.K, c.Cin, one_frame);
    EXPECT_EQ(again, plan);
    cnn_skip_plan_release(again);

    std::vector<float> in = RingBuffer(c.L_in(), c.Cin);
    std::vector<float> want = RingBuffer(c.L_out(), c.Cout), got = want;
    for (float& v : want) v = rng.Uniform();
    if (!c.tconv) cnn_ring_set_counter(want.data(), c.L_out(), c.Cout, rng.Int(0, 2 * c.L_out()));
    else cnn_ring_set_counter(want.data(), c.L_out(), c.Cout, 0);
    got = want;
    // Enough calls to wrap the longer ring twice.
    const int32_t per_call = std::max(1, std::min(c.steps, c.L_out()));
    const int32_t calls = c.tconv ? 3 : 2 * std::max(c.L_in(), c.L_out()) / per_call + 2;
    for (int32_t call = 0; call < calls; ++call) {
        for (size_t i = 0; i < size_t(c.L_in()) * c.Cin; ++i)
            in[i] = c.plant == Plant::kNegZeroSums ? 1e-30f : rng.Uniform();
        if (!c.tconv) cnn_ring_set_counter(in.data(), c.L_in(), c.Cin, rng.Int(0, 3 * c.L_in()));
        if (c.plant == Plant::kNan || c.plant == Plant::kInf || c.plant == Plant::kZeroNan)
            if (call % 2 == 1)
                in[size_t(rng.Int(0, c.L_in() * c.Cin - 1))] =
                    c.plant == Plant::kInf ? -std::numeric_limits<float>::infinity()
                                           : std::numeric_limits<float>::quiet_NaN();
        if (c.tconv) {
            cnn_tconv_packed_avx2(want.data(), in.data(), packed.data(), c.T, c.Cin, c.Cout, c.S, c.K, bias.data(),
                                  c.steps, c.out_off, c.in_off);
            cnn_tconv_skip_avx2(got.data(), in.data(), packed.data(), plan, c.T, c.Cin, c.Cout, c.S, c.K,
                                bias.data(), c.steps, c.out_off, c.in_off);
        } else {
            const bool elu = call % 2 == 0;
            cnn_conv1d_packed_avx2(want.data(), in.data(), packed.data(), c.T, c.K, c.Cin, c.S, c.D, c.Cout,
                                   bias.data(), c.steps, c.out_off, c.in_off, elu, 1.0f);
            cnn_conv1d_skip_avx2(got.data(), in.data(), packed.data(), plan, c.T, c.K, c.Cin, c.S, c.D, c.Cout,
                                 bias.data(), c.steps, c.out_off, c.in_off, elu, 1.0f);
        }
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0) << "call " << call;
    }
    cnn_skip_plan_release(plan);
}

TEST(CnnSkip, SkippingSumsGiveThePackedBits) {
    if (!Twin().avx2) GTEST_SKIP() << "portable form only";
    using P = Plant;
    const SkipCase cases[] = {
        // The decoder's shapes: 92, 56, 28 and 14 channels, K 1, 3 and 5,
        // dilations 5 and 11, whole-ring outputs.
        {"dec 92 K3", false, 85, 3, 92, 1, 1, 92, 5, 78, 78, P::kNone},
        {"dec 92 K5 D11", false, 63, 5, 92, 1, 11, 92, 5, 14, 14, P::kNone},
        {"dec 56 K3 D5", false, 74, 3, 56, 1, 5, 56, 20, 44, 44, P::kNone},
        {"dec 28 K1", false, 166, 1, 28, 1, 1, 28, 80, 86, 86, P::kNone},
        {"dec 14 K3 D11", false, 256, 3, 14, 1, 11, 14, 160, 74, 74, P::kNone},
        // Rings that wrap inside a call or are shorter than it, one step,
        // a stride, Cout under eight and off the eight lanes.
        {"Cout 20, L_out 4 < steps 9", false, 12, 2, 5, 1, 1, 20, 9, 7, 1, P::kNone},
        {"Cout 14, dilated, ring of 7, steps 11", false, 30, 3, 6, 1, 2, 14, 11, 19, 14, P::kNone},
        {"Cout 5, ring of 6, steps 4", false, 20, 3, 9, 1, 1, 5, 4, 12, 2, P::kNone},
        {"one step, Cout 44, ring of 2", false, 30, 3, 6, 1, 4, 44, 1, 20, 18, P::kNone},
        {"strided, Cout 36, ring of 10, steps 7", false, 30, 4, 8, 2, 1, 36, 7, 4, 10, P::kNone},
        // The encoder's shapes: the input convolution (one input channel),
        // strides 2 and 4 over rings shorter than the input, dilations 9
        // and 15, and the embedding convolution (one step, 40 blocks: its
        // chains run eight blocks side by side).
        {"enc input K7 Cin 1", false, 7570, 7, 1, 1, 1, 12, 160, 7396, 7404, P::kNone},
        {"enc 12->24 K4 S2", false, 7462, 4, 12, 2, 1, 24, 80, 3642, 7300, P::kNone},
        {"enc 24 K7 D9", false, 3682, 7, 24, 1, 9, 24, 80, 3548, 3547, P::kNone},
        {"enc 48->96 K8 S4", false, 804, 8, 48, 4, 1, 96, 5, 187, 780, P::kNone},
        {"enc 96 K9 D15", false, 132, 9, 96, 1, 15, 96, 5, 5, 7, P::kNone},
        {"enc embedding 96->320 K10 S5", false, 10, 10, 96, 5, 1, 320, 1, 0, 0, P::kNone},
        // One frame kept of three steps, nine blocks (a group of eight and
        // a part block alone).
        {"one of 3 steps, Cout 68", false, 20, 3, 6, 1, 1, 68, 3, 17, 14, P::kNone},
        {"one step, blocks 0 and 1 empty", false, 10, 10, 96, 5, 1, 320, 1, 0, 0, P::kLowBlocksEmpty},
        {"one step, Cout 68, blocks 0 and 1 empty", false, 20, 3, 6, 1, 1, 68, 3, 17, 14, P::kLowBlocksEmpty},
        {"one step, Cout 80 (a group of eight, then one)", false, 20, 3, 24, 1, 1, 80, 3, 17, 14, P::kNone},
        // Transposed: the decoder's four (the first one input frame, its rows
        // in groups), an odd one, one frame over a part group.
        {"tconv 320->92 one frame", true, 17, 5, 320, 5, 1, 92, 5, 80, 16, P::kNone},
        {"tconv 92->56", true, 19, 4, 92, 4, 1, 56, 20, 56, 14, P::kNone},
        {"tconv 56->28", true, 42, 4, 56, 4, 1, 28, 80, 88, 22, P::kNone},
        {"tconv 28->14", true, 134, 2, 28, 2, 1, 14, 160, 108, 54, P::kNone},
        {"tconv 9->3, three frames", true, 5, 3, 9, 3, 1, 3, 9, 6, 2, P::kNone},
        {"tconv one frame, 51 x 3 taps", true, 1, 3, 7, 3, 1, 51, 3, 0, 0, P::kNone},
        // Where skipping would change a bit.
        {"NaN in the window", false, 74, 3, 56, 1, 5, 56, 20, 44, 44, P::kNan},
        {"infinity in the window, ring shorter than a call", false, 12, 2, 5, 1, 1, 20, 9, 7, 1, P::kInf},
        {"-0 bias", false, 166, 1, 28, 1, 1, 28, 80, 86, 86, P::kNegZeroBias},
        {"NaN, one step", false, 10, 10, 96, 5, 1, 320, 1, 0, 0, P::kNan},
        {"-0 bias, one step", false, 10, 10, 96, 5, 1, 320, 1, 0, 0, P::kNegZeroBias},
        {"-0 sums, one step", false, 20, 3, 24, 1, 1, 80, 3, 17, 14, P::kNegZeroSums},
        {"-0 sums", false, 74, 3, 56, 1, 5, 56, 20, 44, 44, P::kNegZeroSums},
        {"NaN, tconv one frame", true, 17, 5, 320, 5, 1, 92, 5, 80, 16, P::kNan},
        {"-0 bias, tconv one frame", true, 17, 5, 320, 5, 1, 92, 5, 80, 16, P::kNegZeroBias},
        {"infinity, tconv", true, 42, 4, 56, 4, 1, 28, 80, 88, 22, P::kInf},
        {"-0 bias, tconv", true, 134, 2, 28, 2, 1, 14, 160, 108, 54, P::kNegZeroBias},
        // No weight kept: every frame the bias (or its ELU).
        {"zero weights, 14 channels", false, 256, 3, 14, 1, 11, 14, 160, 74, 74, P::kZero},
        {"zero weights, Cout 20, L_out 4 < steps 9", false, 12, 2, 5, 1, 1, 20, 9, 7, 1, P::kZero},
        {"zero weights, Cout 5, ring of 6", false, 20, 3, 9, 1, 1, 5, 4, 12, 2, P::kZero},
        {"zero weights, NaN", false, 166, 1, 28, 1, 1, 28, 80, 86, 86, P::kZeroNan},
        {"zero weights, -0 bias", false, 74, 3, 56, 1, 5, 56, 20, 44, 44, P::kZeroNegZeroBias},
        {"zero weights, tconv", true, 134, 2, 28, 2, 1, 14, 160, 108, 54, P::kZero},
    };
    uint32_t seed = 4100;
    for (const SkipCase& c : cases) RunSkipCase(c, ++seed);
}

// A non-finite value at each place of the input ring in turn (the window
// wrapping at a different frame each call, its float count off the eight
// lanes): wherever the window holds it, the skipping call gives the packed
// bits.
TEST(CnnSkip, NonFiniteAnywhereInTheWindowGivesThePackedBits) {
    if (!Twin().avx2) GTEST_SKIP() << "portable form only";
    using P = Plant;
    const SkipCase cases[] = {
        {"Cout 20, L_out 4 < steps 9", false, 12, 2, 5, 1, 1, 20, 9, 7, 1, P::kNan},
        {"strided, Cout 36", false, 30, 4, 7, 2, 1, 36, 3, 9, 11, P::kNan},
        {"zero weights, Cout 5", false, 20, 3, 9, 1, 1, 5, 4, 12, 2, P::kZeroNan},
    };
    uint32_t seed = 6100;
    for (const SkipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rng rng(++seed);
        const std::vector<float> w = SparseWeights(c, rng);
        const std::vector<float> bias = rng.Vector(size_t(c.Cout), 0.5f);
        std::vector<float> packed(cnn_packed_floats(c.Cout, c.K * c.Cin));
        cnn_pack_weights(packed.data(), w.data(), c.Cout, c.K * c.Cin);
        const cnn_skip_plan* plan = cnn_skip_plan_acquire(packed.data(), c.Cout, c.K, c.Cin, false);
        ASSERT_NE(plan, nullptr);
        std::vector<float> in = RingBuffer(c.L_in(), c.Cin), want = RingBuffer(c.L_out(), c.Cout), got = want;
        for (int32_t at = 0; at < c.L_in() * c.Cin; ++at) {
            for (size_t i = 0; i < size_t(c.L_in()) * c.Cin; ++i) in[i] = rng.Uniform();
            in[size_t(at)] = at % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
            cnn_ring_set_counter(in.data(), c.L_in(), c.Cin, at % c.L_in());
            cnn_conv1d_packed_avx2(want.data(), in.data(), packed.data(), c.T, c.K, c.Cin, c.S, c.D, c.Cout,
                                   bias.data(), c.steps, c.out_off, c.in_off, true, 1.0f);
            cnn_conv1d_skip_avx2(got.data(), in.data(), packed.data(), plan, c.T, c.K, c.Cin, c.S, c.D, c.Cout,
                                 bias.data(), c.steps, c.out_off, c.in_off, true, 1.0f);
            ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0) << "at " << at;
        }
        cnn_skip_plan_release(plan);
    }
}

// The one-output convolution (the decoder's last layer) through its plan
// against cnn_conv1d_one_avx2: the decoder's site, steps off the 32 of a
// pass, an output ring shorter than a call, one tap, a window above the copy
// limit; a NaN under skipped weights, and a sum that underflows to -0 in
// both tap chains where the full sums end at +0.
TEST(CnnSkip, OneOutputSkippingGivesTheFullBits) {
    if (!Twin().avx2) GTEST_SKIP() << "portable form only";
    struct Case {
        const char* name;
        int32_t T, K, Cin, steps, out_off, in_off;
        Plant plant;
    };
    const Case cases[] = {
        {"dec output", 234, 21, 14, 160, 54, 54, Plant::kNone},
        {"steps 37, K 4, Cin 3", 60, 4, 3, 37, 10, 12, Plant::kNone},
        {"L_out 5 < steps 9", 12, 3, 9, 9, 5, 0, Plant::kNone},
        {"K 1, Cin 17", 40, 1, 17, 8, 20, 30, Plant::kNone},
        {"window above the copy limit", 700, 5, 12, 690, 4, 4, Plant::kNone},
        {"NaN in the window", 234, 21, 14, 160, 54, 54, Plant::kNan},
        {"-0 sums", 234, 21, 14, 160, 54, 54, Plant::kNegZeroBias},
    };
    uint32_t seed = 5100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rng rng(++seed);
        const int32_t L_in = c.T - c.in_off, L_out = c.T - c.K + 1 - c.out_off, n = c.K * c.Cin;
        std::vector<float> w(size_t(n), 0.0f);
        for (int32_t m = 0; m < n; ++m)
            if (rng.Int(0, 9) == 0) w[size_t(m)] = rng.Uniform();
        w[0] = 0.7f;  // one weight at least
        if (c.plant == Plant::kNegZeroBias) {
            // Channel 0 at taps 0 and 1 only: each chain's product -1e-60
            // rounds to -0.
            std::fill(w.begin(), w.end(), 0.0f);
            w[0] = w[size_t(c.Cin)] = -1e-30f;
        }
        const cnn_skip_plan* plan = cnn_skip_plan_acquire_one(w.data(), c.K, c.Cin);
        ASSERT_NE(plan, nullptr);
        std::vector<float> in = RingBuffer(L_in, c.Cin), want = RingBuffer(L_out, 1), got;
        for (float& v : want) v = rng.Uniform();
        cnn_ring_set_counter(want.data(), L_out, 1, rng.Int(0, 2 * L_out));
        got = want;
        for (int32_t call = 0; call < 2 * std::max(L_in, L_out) / std::min(c.steps, L_out) + 2; ++call) {
            for (size_t i = 0; i < size_t(L_in) * c.Cin; ++i)
                in[i] = c.plant == Plant::kNegZeroBias ? (i % size_t(c.Cin) == 0 ? 1e-30f : rng.Uniform(0.1f, 1.0f))
                                                       : rng.Uniform();
            cnn_ring_set_counter(in.data(), L_in, c.Cin, rng.Int(0, 3 * L_in));
            if (c.plant == Plant::kNan && call % 2 == 1)
                in[size_t(rng.Int(0, L_in - 1)) * c.Cin + 5] = std::numeric_limits<float>::quiet_NaN();
            cnn_conv1d_one_avx2(want.data(), in.data(), w.data(), c.T, c.K, c.Cin, c.steps, c.out_off, c.in_off);
            cnn_conv1d_one_skip_avx2(got.data(), in.data(), w.data(), plan, c.T, c.K, c.Cin, c.steps, c.out_off,
                                     c.in_off);
            ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(float)), 0) << "call " << call;
        }
        cnn_skip_plan_release(plan);
    }
}

// Dense weights keep the packed kernels: no plan.
TEST(CnnSkip, DenseWeightsGetNoPlan) {
    Rng rng(77);
    const int32_t Cout = 28, K = 3, Cin = 28;
    const std::vector<float> w = rng.Vector(size_t(Cout) * K * Cin);
    std::vector<float> packed(cnn_packed_floats(Cout, K * Cin));
    cnn_pack_weights(packed.data(), w.data(), Cout, K * Cin);
    EXPECT_EQ(cnn_skip_plan_acquire(packed.data(), Cout, K, Cin, false), nullptr);
    EXPECT_EQ(cnn_skip_plan_acquire(packed.data(), Cout, K, Cin, true), nullptr);
    EXPECT_EQ(cnn_skip_plan_acquire_one(w.data(), K, Cout * Cin), nullptr);
}

}  // namespace
