// The 1-D convolutions: every call site of the encoder, decoder and level
// predictor (and a few synthetic edge shapes) through the reference and the
// twin harness, streams against one offline convolution of the whole
// zero-prefixed stream, and the grouped kernel's channel isolation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "speechcodec/kernels/CnnConvRef.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

using namespace cnn_test;
using K = ConvKind;

// Ring lengths, windows and scratch sizes as the call tables list them.
TEST(CnnConvSites, RingLengthsMatchTheCallTables) {
    struct Row {
        const char* name;
        int32_t L_out, L_in, R;
    };
    const Row rows[] = {{"E1 input", 168, 166, 166},  {"E14", 7, 13, 13},         {"E15", 5, 7, 7},
                        {"D17 output", 160, 180, 180}, {"enc 12 D7", 160, 208, 202}, {"enc 12->24 S2", 88, 162, 162},
                        {"enc 24->48 S4", 26, 84, 84}, {"enc 48->96 S4", 13, 24, 24}, {"enc 96 D15", 7, 125, 125},
                        {"enc embedding S5", 1, 10, 10}, {"dec 28 D11", 80, 104, 102}, {"dec 14 D5", 160, 175, 170},
                        {"level hidden G10", 1, 11, 11}};
    for (const Row& r : rows) {
        const ConvSite* c = &FindSite(r.name);
        ASSERT_STREQ(c->name, r.name);
        EXPECT_EQ(c->L_out(), r.L_out) << r.name;
        EXPECT_EQ(c->L_in(), r.L_in) << r.name;
        EXPECT_EQ(c->R(), r.R) << r.name;
    }
}

// The kernels check nothing: every call site must keep to their limits
// (taps, stride, dilation and groups at least 1, groups dividing the
// channels, an output ring of at least one frame, a window that fits its
// ring) and its scratch need must fit the network's shared area (encoder
// 1,928 floats, decoder and level predictor as their tables give).
TEST(CnnConvSites, EveryCallSiteKeepsTheKernelLimits) {
    int64_t need[3] = {0, 0, 0};  // encoder, decoder, level predictor
    for (const auto& c : CallSites()) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(c.K, 1);
        EXPECT_GE(c.X, 1);
        EXPECT_EQ(c.Cin % c.G(), 0);
        EXPECT_EQ(c.Cout % c.G(), 0);
        EXPECT_GE(c.L_out(), 1);
        EXPECT_LE(c.R(), c.L_in());
        EXPECT_GE(c.steps, 1);
        const int64_t floats = c.kind == ConvKind::kPlain                       ? 0
                               : c.kind == ConvKind::kGrouped || c.steps == 1 ? int64_t(c.K) * c.Cin
                                                                              : 2 * int64_t(c.K) * c.Cin;
        const std::string n = c.name;
        const int net = n[0] == 'E' || n.rfind("enc", 0) == 0 ? 0 : n[0] == 'D' || n.rfind("dec", 0) == 0 ? 1 : 2;
        need[net] = std::max(need[net], floats);
    }
    EXPECT_EQ(need[0], 1728);  // within the encoder's 1,928
    EXPECT_EQ(need[1], 920);
    EXPECT_LE(need[2], 7048);
    for (const auto& c : TconvSites()) {
        EXPECT_EQ(c.K, c.S);
        EXPECT_EQ(c.steps % c.S, 0);
        EXPECT_EQ(c.L_out(), c.steps);
        EXPECT_EQ(c.L_in(), c.steps / c.S);
    }
}

void RunSite(const ConvSite& c, uint32_t seed, int32_t calls = -1) {
    Rng rng(seed);
    const float ws = 1.0f / std::sqrt(float(c.K * (c.Cin / c.G()) + 1));
    const auto w = rng.Vector(size_t(c.Weights()), ws);
    const auto b = rng.Vector(size_t(c.Cout), 0.5f);
    const float alpha = 1.0f;
    if (calls < 0) calls = WrapCalls(std::max(c.L_in(), c.L_out()), std::min(c.Produced(), c.steps), c.Work());
    RunTwins(
        c.name, {{c.L_in(), c.Cin, c.Produced()}}, c.L_out(), c.Cout, c.steps, calls, c.Scratch(), seed,
        [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float* s) {
            CallConv(k, c, out, in[0], w.data(), c.Bias() ? b.data() : nullptr, s, alpha);
        },
        [&](const std::vector<const Ring*>& in, Expect& want) {
            RefConv(c, *in[0], w.data(), c.Bias() ? b.data() : nullptr, alpha, want);
        },
        {8.0, c.Elu() ? 1e-6 : 0.0, false});
}

TEST(CnnConvSites, EveryCallSiteAgainstReferenceAndTwin) {
    uint32_t seed = 100;
    for (const auto& c : CallSites()) RunSite(c, ++seed);
}

// Shapes the networks do not use but the ring rules allow: an output ring
// shorter than one call (one frame: the last step's ELU, applied once),
// rings whose windows skip old frames, odd steps, widths off the vector
// lanes, no input channels, no steps.
const std::vector<ConvSite>& EdgeSites() {
    static const std::vector<ConvSite> edge = {
        {"one-frame ring, steps 2", K::kElu, 10, 3, 5, 1, 7, 2, 7, 0},
        {"one-frame ring, steps 3, dilated", K::kDilated, 14, 3, 5, 2, 6, 3, 9, 0},
        {"L_out 3 < steps 5", K::kLinear, 12, 2, 9, 1, 5, 5, 8, 1},
        {"L_in longer than the window", K::kElu, 40, 4, 3, 1, 9, 3, 20, 10},
        {"odd steps, Cin 13, Cout 11", K::kLinear, 40, 5, 13, 1, 11, 7, 20, 12},
        {"Cin 0", K::kElu, 20, 3, 0, 1, 6, 4, 10, 10},
        {"Cin 0, no bias", K::kPlain, 20, 3, 0, 1, 6, 4, 10, 10},
        {"steps 0", K::kStrided, 30, 4, 5, 2, 6, 0, 4, 5},
        {"K 1, ring output", K::kLinear, 30, 1, 17, 1, 3, 4, 20, 22},
        {"plain, Cout 5, odd Cin", K::kPlain, 50, 6, 9, 1, 5, 3, 30, 30},
        {"strided steps 3", K::kStrided, 30, 4, 3, 2, 5, 3, 6, 22},
        {"grouped steps 3, Cg 3", K::kGrouped, 20, 4, 9, 3, 6, 3, 10, 12},
    };
    return edge;
}

TEST(CnnConvSites, EdgeShapes) {
    uint32_t seed = 500;
    for (const auto& c : EdgeSites()) RunSite(c, ++seed, 9);
}

// The register-blocked form on weights packed in blocks of eight output
// channels, in place of the twin at every biased call site and edge shape
// it serves (every stride, dilation and width; Cout off the eight lanes;
// output rings shorter than a call): the same reference, guards, counters
// and tolerance as the twins.
TEST(CnnConvSites, PackedWeightsAtEveryCallSiteAndEdgeShape) {
    if (!Twin().avx2) GTEST_SKIP() << "portable form only";
    std::vector<ConvSite> sites = CallSites();
    sites.insert(sites.end(), EdgeSites().begin(), EdgeSites().end());
    // A last block part-filled where the blocks split into parts (three; five
    // as a pair and three; four as two pairs; twelve), with output rings that
    // wrap inside a group of frames or are shorter than a call: the whole
    // vector stores of part blocks must leave every other frame and the
    // counter as they were.
    const ConvSite whole[] = {
        {"Cout 20, L_out 4 < steps 9", K::kLinear, 12, 2, 5, 1, 20, 9, 7, 1},
        // The ELU runs once over the written frames: once per frame here too.
        {"Cout 20, ELU, L_out 4 < steps 9", K::kElu, 12, 2, 5, 1, 20, 9, 7, 1},
        {"Cout 36, ring of 16, steps 11", K::kElu, 40, 3, 7, 1, 36, 11, 22, 20},
        {"Cout 28, L_out = steps 13", K::kLinear, 20, 1, 9, 1, 28, 13, 7, 5},
        {"Cout 92, dilated, ring of 9, steps 7", K::kDilated, 30, 3, 6, 2, 92, 7, 17, 15},
        // Twelve channels run in pairs of frames (block 1 of both in one
        // vector): odd step counts, two steps of a pair on one ring frame, a
        // ring that wraps inside a group.
        {"Cout 12, ELU, L_out 3 < steps 9", K::kElu, 12, 2, 5, 1, 12, 9, 8, 1},
        {"Cout 12, L_out 1, steps 2", K::kLinear, 4, 1, 3, 1, 12, 2, 3, 1},
        {"Cout 12, dilated, ring of 7, steps 11", K::kDilated, 30, 3, 6, 2, 12, 11, 19, 14},
        // Windows of 32 values or more run up to six frames at a time, the
        // last four channels in half vectors: groups of six and a shorter
        // rest, rings shorter than a call or wrapping inside a group,
        // stride and dilation.
        {"Cout 12, window 32, ELU, L_out 3 < steps 9", K::kElu, 16, 4, 8, 1, 12, 9, 10, 1},
        {"Cout 12, window 36, dilated, ring of 7, steps 11", K::kDilated, 30, 4, 9, 2, 12, 11, 17, 10},
        {"Cout 12, window 33, L_out = steps 5", K::kLinear, 20, 3, 11, 1, 12, 5, 13, 5},
        {"Cout 12, window 32, strided, ring of 10, steps 7", K::kStrided, 30, 4, 8, 2, 12, 7, 4, 10},
        // A last block of four channels runs in half vectors beside the
        // block before it: groups of six and a shorter rest, rings shorter
        // than a call or wrapping inside a group, weights streamed past the
        // first pair.
        {"Cout 28, ELU, L_out 3 < steps 9", K::kElu, 12, 2, 5, 1, 28, 9, 8, 1},
        {"Cout 28, dilated, ring of 7, steps 11", K::kDilated, 30, 3, 6, 2, 28, 11, 19, 14},
        {"Cout 44, streamed, strided, ring of 10, steps 7", K::kStrided, 30, 3, 300, 2, 44, 7, 4, 10},
        // Fourteen channels over windows below 32 values run in pairs of
        // frames (channels 12 and 13 of both in one half vector), at most two
        // pairs a group: odd step counts, rings wrapping inside a group or
        // shorter than a call, stride and dilation; a window of 33 values
        // keeps the two-block tiles.
        {"Cout 14, L_out 3 < steps 9", K::kLinear, 12, 1, 5, 1, 14, 9, 9, 1},
        {"Cout 14, dilated, ring of 7, steps 11", K::kDilated, 30, 3, 6, 2, 14, 11, 19, 14},
        {"Cout 14, strided, ring of 11, steps 6", K::kStrided, 30, 2, 7, 2, 14, 6, 4, 10},
        {"Cout 14, window 33, L_out = steps 6", K::kLinear, 20, 3, 11, 1, 14, 6, 12, 5},
        // One step runs every block of the frame in passes of 12, 8, 4 and
        // 1: a part-filled last block after a pass of twelve, a lone one
        // after a pass of four, output rings of one to three frames.
        {"one step, Cout 100, strided, ring of 1", K::kStrided, 30, 4, 7, 2, 100, 1, 13, 22},
        {"one step, Cout 20, ELU, ring of 3", K::kElu, 12, 3, 5, 1, 20, 1, 7, 4},
        {"one step, Cout 44, dilated, ring of 2", K::kDilated, 30, 3, 6, 4, 44, 1, 20, 18},
        // A window above the 2048 frames of the kernel's pointer table: the
        // call runs in pieces of whole steps.
        {"window of 2102 frames, steps 2100", K::kElu, 2102, 3, 2, 1, 9, 2100, 0, 0},
    };
    sites.insert(sites.end(), std::begin(whole), std::end(whole));
    uint32_t seed = 900;
    for (const ConvSite& c : sites) {
        if (c.kind == K::kGrouped || c.kind == K::kPlain || c.K > 16) continue;
        Rng rng(++seed);
        const float ws = 1.0f / std::sqrt(float(c.K * c.Cin + 1));
        const auto w = rng.Vector(size_t(c.Weights()), ws);
        const auto b = rng.Vector(size_t(c.Cout), 0.5f);
        std::vector<float> packed(cnn_packed_floats(c.Cout, c.K * c.Cin) + 1);
        cnn_pack_weights(packed.data(), w.data(), c.Cout, c.K * c.Cin);
        const int32_t calls = WrapCalls(std::max(c.L_in(), c.L_out()), std::min(c.Produced(), c.steps), c.Work());
        RunTwins(
            std::string("packed ") + c.name, {{c.L_in(), c.Cin, c.Produced()}}, c.L_out(), c.Cout, c.steps, calls,
            c.Scratch(), seed,
            [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float* s) {
                if (!k.avx2) return CallConv(k, c, out, in[0], w.data(), b.data(), s, 1.0f);
                cnn_conv1d_packed_avx2(out, in[0], packed.data(), c.T, c.K, c.Cin, c.S(), c.D(), c.Cout, b.data(),
                                       c.steps, c.out_off, c.in_off, c.Elu(), 1.0f);
            },
            [&](const std::vector<const Ring*>& in, Expect& want) {
                RefConv(c, *in[0], w.data(), b.data(), 1.0f, want);
            },
            {8.0, c.Elu() ? 1e-6 : 0.0, false});
    }
}

// The one-output-channel convolution of AVX2 records (eight steps per
// vector) in place of the twin: the decoder's output site, a window above
// its copy limit (the twin's path), steps off the 32 of a pass, an output
// ring shorter than a call, one tap, Cin 0: the same reference, guards,
// counters and tolerance as the twins.
TEST(CnnConvSites, OneChannelOutputConvolution) {
    if (!Twin().avx2) GTEST_SKIP() << "portable form only";
    const ConvSite sites[] = {
        FindSite("D17 output"),
        {"window above the copy limit", K::kPlain, 700, 5, 12, 1, 1, 690, 4, 4},
        {"steps 37, K 4, Cin 3", K::kPlain, 60, 4, 3, 1, 1, 37, 10, 12},
        {"L_out 5 < steps 9", K::kPlain, 12, 3, 9, 1, 1, 9, 5, 0},
        {"K 1, Cin 17", K::kPlain, 40, 1, 17, 1, 1, 8, 20, 30},
        {"Cin 0", K::kPlain, 20, 3, 0, 1, 1, 4, 10, 10},
    };
    uint32_t seed = 1300;
    for (const ConvSite& c : sites) {
        ASSERT_EQ(c.Cout, 1) << c.name;
        Rng rng(++seed);
        const auto w = rng.Vector(size_t(c.Weights()), 1.0f / std::sqrt(float(c.K * c.Cin + 1)));
        const int32_t calls = WrapCalls(std::max(c.L_in(), c.L_out()), c.steps, c.Work());
        RunTwins(
            std::string("one channel ") + c.name, {{c.L_in(), c.Cin, c.Produced()}}, c.L_out(), 1, c.steps, calls,
            c.Scratch(), seed,
            [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float* s) {
                if (!k.avx2) return CallConv(k, c, out, in[0], w.data(), nullptr, s, 1.0f);
                cnn_conv1d_one_avx2(out, in[0], w.data(), c.T, c.K, c.Cin, c.steps, c.out_off, c.in_off);
            },
            [&](const std::vector<const Ring*>& in, Expect& want) { RefConv(c, *in[0], w.data(), nullptr, 1.0f, want); },
            {8.0, 0.0, false});
    }
}

// The strided edge case: K 4, S 2, steps 3, L_in 8, counter 13: step 0 reads
// frames 5, 6, 7, 0, step 1 frames 7, 0, 1, 2, step 2 frames 1, 2, 3, 4.
// One-hot weights (tap k, channel 0 of output k) read the frames out.
TEST(CnnConvSites, StridedWindowsFromTheCounter) {
    // T 10 and in_off 2 give L_in 8; L_out = (10 - 4) / 2 + 1 = 4.
    const int32_t T = 10, in_off = 2;
    std::vector<float> w(size_t(4) * 4, 0.0f), bias(4, 0.0f);
    for (int32_t k = 0; k < 4; ++k) w[size_t(k) * 4 + k] = 1.0f;
    Ring in(8, 1);
    for (int32_t f = 0; f < 8; ++f) in.At(f, 0) = float(f);
    in.SetCounter(13);
    const int32_t L_out = (T - 4) / 2 + 1;  // 4, steps 3
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring out(L_out, 4);
        std::vector<float> scratch(size_t(2) * 4 + 1);
        k->conv1d_strided_elu(out.data(), in.data(), w.data(), T, 4, 1, 2, 4, bias.data(), 3, 0, in_off,
                              scratch.data(), 1.0f);
        const float want[3][4] = {{5, 6, 7, 0}, {7, 0, 1, 2}, {1, 2, 3, 4}};
        for (int32_t s = 0; s < 3; ++s)
            for (int32_t t = 0; t < 4; ++t) EXPECT_EQ(out.At(s, t), want[s][t]) << "step " << s << " tap " << t;
        EXPECT_EQ(out.Counter(), 3);
    }
}

// Streams: a fresh input ring fed `produced` frames per call; every call's
// `steps` newest output frames, in order, against one offline convolution of
// the zero-prefixed stream (output t's window ends at input frame
// (t + 1)·S - 1, tap k at (K - 1 - k)·D frames before that).
void StreamSite(const ConvSite& c, int32_t calls, uint32_t seed) {
    SCOPED_TRACE(c.name);
    Rng rng(seed);
    const int32_t Cg = c.Cin / c.G(), Cog = c.Cout / c.G();
    const auto w = rng.Vector(size_t(c.Weights()), 1.0f / std::sqrt(float(c.K * Cg)));
    const auto b = rng.Vector(size_t(c.Cout), 0.5f);
    const auto x = rng.Vector(size_t(calls) * c.Produced() * c.Cin);
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(c.L_in(), c.Cin), out(c.L_out(), c.Cout);
        std::vector<float> scratch(size_t(c.Scratch()));
        int64_t t = 0;
        for (int32_t m = 0; m < calls; ++m) {
            Produce(in, x.data() + int64_t(m) * c.Produced() * c.Cin, c.Produced());
            CallConv(*k, c, out.data(), in.data(), w.data(), c.Bias() ? b.data() : nullptr, scratch.data(), 1.0f);
            for (int32_t s = 0; s < c.steps; ++s, ++t) {
                const int64_t end = (t + 1) * c.S() - 1;
                for (int32_t o = 0; o < c.Cout; ++o) {
                    Acc a(c.Bias() ? b[o] : 0.0);
                    const int32_t g = o / Cog;
                    for (int32_t tap = 0; tap < c.K; ++tap) {
                        const int64_t f = end - int64_t(c.K - 1 - tap) * c.D();
                        for (int32_t ch = 0; ch < Cg; ++ch)
                            a.Add(w[(int64_t(o) * c.K + tap) * Cg + ch], f < 0 ? 0.0f : x[f * c.Cin + g * Cg + ch]);
                    }
                    const double want = c.Elu() ? RefElu(a.v, 1.0) : a.v;
                    const float got = out.Aged(c.steps - s, o);
                    ASSERT_NEAR(got, want, 8 * std::ldexp(a.m, -24) + 1e-6) << "output " << t << " channel " << o;
                }
            }
        }
    }
}

TEST(CnnConvStream, EveryKindMatchesOneOfflineConvolution) {
    StreamSite(FindSite("E1 input"), 4, 1);          // output ring longer than a call
    StreamSite(FindSite("E14"), 6, 2);               // ring output, 9 taps
    StreamSite(FindSite("D17 output"), 3, 3);        // in place, 21 taps
    StreamSite(FindSite("enc 12->24 S2"), 4, 4);     // stride phase anchored at the newest frame
    StreamSite(FindSite("enc embedding S5"), 5, 5);  // one-frame output
    StreamSite(FindSite("dec 14 D11"), 3, 6);        // reads 182 frames back
    StreamSite(FindSite("enc 96 D15"), 30, 7);
    StreamSite(FindSite("level hidden G10"), 14, 8);
}

// Grouped: an input channel outside group g moves no output of group g; with
// G = 1 the grouped kernel gives the dilated kernel's values (D = 1).
TEST(CnnGroupedConv, GroupsAreIndependentAndOneGroupIsADenseConvolution) {
    Rng rng(9);
    const int32_t T = 11, K = 11, Cin = 320, G = 10, Cout = 160;
    const auto w = rng.Vector(size_t(Cout) * K * (Cin / G), 0.05f);
    const auto b = rng.Vector(size_t(Cout), 0.5f);
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(T, Cin);
        in.Seed(rng, 1);
        Ring out0(1, Cout), out1(1, Cout);
        std::vector<float> scratch(size_t(K) * Cin);
        k->gconv1d_elu(out0.data(), in.data(), w.data(), T, K, Cin, G, Cout, b.data(), 1, 0, 0, scratch.data(), 1.0f);
        for (int32_t f = 0; f < T; ++f) in.At(f, 70) += 3.0f;  // channel 70: group 2 (64..95)
        k->gconv1d_elu(out1.data(), in.data(), w.data(), T, K, Cin, G, Cout, b.data(), 1, 0, 0, scratch.data(), 1.0f);
        for (int32_t o = 0; o < Cout; ++o) {
            if (o / 16 == 2) {
                EXPECT_NE(out0.At(0, o), out1.At(0, o)) << o;
            } else {
                EXPECT_TRUE(SameBits(out0.At(0, o), out1.At(0, o))) << o;
            }
        }
    }
    const int32_t C = 24, K3 = 3, T3 = 20;
    const auto w1 = rng.Vector(size_t(C) * K3 * C, 0.2f);
    const auto b1 = rng.Vector(size_t(C), 0.5f);
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(T3, C);
        in.Seed(rng, 4);
        Ring g(T3 - K3 + 1, C), d(T3 - K3 + 1, C);
        std::vector<float> scratch(size_t(2) * K3 * C);
        k->gconv1d_elu(g.data(), in.data(), w1.data(), T3, K3, C, 1, C, b1.data(), 4, 0, 0, scratch.data(), 1.0f);
        k->conv1d_dilated_elu(d.data(), in.data(), w1.data(), T3, K3, C, 1, C, b1.data(), 4, 0, 0, scratch.data(),
                              1.0f);
        EXPECT_EQ(g.Counter(), d.Counter());
        for (int32_t s = 1; s <= 4; ++s)
            for (int32_t o = 0; o < C; ++o) EXPECT_NEAR(g.Aged(s, o), d.Aged(s, o), 1e-5) << s << " " << o;
    }
}

}  // namespace
