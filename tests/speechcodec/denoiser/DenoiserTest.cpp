// The pre-denoiser: its network's call table and state layout, both kernel
// forms, the split over two calls, and the record's flags, modes, fade-in,
// energies, reset and lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "speechcodec/denoiser/codec_denoiser.h"
#include "foundation/CpuFeatures.h"
#include "support/ForcePortablePass.h"
#include "speechcodec/modelfile/codec_weights.h"
#include "speechcodec/denoiser/DenoiserFixture.h"

namespace {

namespace net = codec_denoiser_net;

using denoiser_test::Noise;
using denoiser_test::WeightsLoaded;

struct StateBuf {
    void* p = std::aligned_alloc(32, kCodecDenoiserStateSize);
    StateBuf() { std::memset(p, 0, kCodecDenoiserStateSize); }
    ~StateBuf() { std::free(p); }
};

using Forward = void (*)(float*, const float*, void*, int32_t, int32_t, int32_t);

bool Avx2() { return QixAeUseAvx2Kernels(); }

// ---- Network -------------------------------------------------------------

// Every ring's length follows from the call table's T and offsets exactly as
// its writer and readers derive it; the state holds every ring, the flat
// arrays and the scratch without overlap.
TEST(DenoiserNet, RingLengthsAndStateLayout) {
    const int32_t spec_L[net::kRings + 1] = {4, 6, 14, 8, 14, 14, 6, 12, 12, 5, 11, 15, 5,
                                             15, 15, 5, 6, 6, 7, 8, 14, 8, 4, 8};
    for (int r = 0; r <= net::kRings; ++r) EXPECT_EQ(net::kRingTable[r].L, spec_L[r]) << "r" << r;
    int32_t t_floats = 0, scratch = 0;
    for (int i = 0; i < net::kLayers; ++i) {
        const auto& s = net::kLayerTable[i];
        SCOPED_TRACE(i + 1);
        const bool up = s.kind == net::kUnetF || s.kind == net::kUnetTf;
        const int fine = 2 * s.F - 1;
        int32_t L_out = s.T - s.out_off, L_in = s.T - s.in_off, W_out = s.F * s.Cout;
        switch (s.kind) {
            case net::kTconv: L_out -= 2 * s.D; break;
            case net::kUnetF: L_out -= 2 * s.D; W_out = fine * s.Cout; break;
            case net::kUnetTf:
                L_out = 2 * s.T - s.out_off - 2 * s.D;
                L_in = 2 * s.T - s.in_off;
                W_out = fine * s.Cout;
                break;
            case net::kPoolF: W_out = (s.F + 1) / 2 * s.Cin; break;
            case net::kPoolTf: L_out = s.T / 2 - s.out_off; W_out = (s.F + 1) / 2 * s.Cin; break;
            default: break;
        }
        if (s.out == net::kT) {
            t_floats = std::max(t_floats, L_out * W_out);
        } else {
            EXPECT_EQ(L_out, net::kRingTable[s.out].L);
            EXPECT_EQ(W_out, net::kRingTable[s.out].W);
        }
        if (s.in != net::kT) { EXPECT_EQ(L_in, net::kRingTable[s.in].L); }
        if (s.in != net::kT) {
            EXPECT_EQ(net::kRingTable[s.in].W, (up ? fine : s.F) * s.Cin);
        }
        if (s.kind == net::kUnetF) { EXPECT_EQ(s.T - s.in_off, net::kRingTable[s.in2].L); }
        if (s.kind == net::kUnetTf) { EXPECT_EQ(s.T - s.in_off2, net::kRingTable[s.in2].L); }
        if (up) { EXPECT_EQ(net::kRingTable[s.in2].W, s.F * s.Cin2); }
        if (s.kind == net::kTconv) scratch = std::max(scratch, s.F * 3 * s.Cin);
        if (up) scratch = std::max({scratch, fine * 3 * s.Cin, s.F * 3 * s.Cin2});
    }
    EXPECT_EQ(t_floats, 4 * 41 * 24);  // layer 31
    EXPECT_LE(t_floats, net::kRingTable[net::kT].L * net::kRingTable[net::kT].W);
    EXPECT_LE(scratch, net::kScratchFloats);
    // The head stages 8 x 81 floats in t and in r22.
    EXPECT_GE(net::kRingTable[net::kT].L * net::kRingTable[net::kT].W, 8 * 81);
    EXPECT_GE(net::kRingTable[22].L * net::kRingTable[22].W, 8 * 81);

    struct Area { int32_t at, bytes; };
    std::vector<Area> areas;
    for (int r = 1; r <= net::kT; ++r)
        areas.push_back({net::kRingOffset[r], net::kRingTable[r].L * net::kRingTable[r].W * 4 + 4});
    for (int32_t at : {net::kSmooth0Offset, net::kSmooth1Offset, net::kReorder0Offset, net::kReorder1Offset})
        areas.push_back({at, net::kSmoothFloats * 4});
    areas.push_back({net::kSmoothInOffset, net::kSmoothInFloats * 4});
    areas.push_back({net::kScratchOffset, net::kScratchFloats * 4});
    std::sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) { return a.at < b.at; });
    for (size_t i = 0; i < areas.size(); ++i) {
        EXPECT_EQ(areas[i].at % 32, 0) << i;
        if (i + 1 < areas.size()) { EXPECT_LE(areas[i].at + areas[i].bytes, areas[i + 1].at) << i; }
    }
    EXPECT_LE(areas.back().at + areas.back().bytes, kCodecDenoiserStateSize);
    EXPECT_LE(net::kStateUsed, kCodecDenoiserStateSize);
    EXPECT_EQ(codec_denoiser_state_size(), 562816);
}

struct NetRun {
    std::vector<std::vector<float>> outs;
    std::vector<unsigned char> state;
};

NetRun RunNet(Forward f, int frames, bool split, uint32_t seed) {
    StateBuf st;
    NetRun r;
    for (int i = 0; i < frames; ++i) {
        auto buf = Noise(5 * 162, seed + i, 20.f);
        if (split) {
            f(buf.data(), buf.data(), st.p, 0, 1, 0);
            f(buf.data(), buf.data(), st.p, 0, 0, 1);
        } else {
            f(buf.data(), buf.data(), st.p, 0, 0, 0);
        }
        r.outs.push_back(buf);
    }
    const auto* b = static_cast<const unsigned char*>(st.p);
    r.state.assign(b, b + kCodecDenoiserStateSize);
    return r;
}

// From a zeroed state, output frame 0 of the first call is exactly zero;
// frame 0 of a call repeats frame 4 of the previous one; the split over two
// calls is bit-identical to one call, output and state, in both forms.
TEST(DenoiserNet, SplitEqualsOneCallAndHeadRows) {
    WeightsLoaded w;
    std::vector<Forward> forms = {codec_denoiser_forward};
    if (Avx2()) forms.push_back(codec_denoiser_forward_avx2);
    for (Forward f : forms) {
        SCOPED_TRACE(f == codec_denoiser_forward ? "portable" : "avx2");
        const auto one = RunNet(f, 40, false, 100), two = RunNet(f, 40, true, 100);
        EXPECT_TRUE(one.state == two.state);
        for (size_t i = 0; i < one.outs.size(); ++i) EXPECT_TRUE(one.outs[i] == two.outs[i]) << i;
        for (int b = 0; b < 162; ++b) EXPECT_EQ(one.outs[0][b], 0.f) << b;
        double mag = 0;
        for (size_t i = 1; i < one.outs.size(); ++i)
            for (int b = 0; b < 162; ++b) {
                const float prev = one.outs[i - 1][4 * 162 + b];
                EXPECT_NEAR(one.outs[i][b], prev, 1e-4f * (1.f + std::fabs(prev))) << i << " " << b;
                mag += std::fabs(prev);
            }
        EXPECT_GT(mag, 0.0);  // the network is not silent
    }
}

// Portable and AVX2 forward passes agree to rounding over a long run.
TEST(DenoiserNet, FormsAgreeOverALongRun) {
    if (!Avx2()) GTEST_SKIP() << "no AVX2+FMA here";
    WeightsLoaded w;
    const auto p = RunNet(codec_denoiser_forward, 60, false, 7), a = RunNet(codec_denoiser_forward_avx2, 60, false, 7);
    double worst = 0, scale = 0;
    for (size_t i = 0; i < p.outs.size(); ++i)
        for (int b = 0; b < 5 * 162; ++b) {
            worst = std::max(worst, double(std::fabs(p.outs[i][b] - a.outs[i][b])));
            scale = std::max(scale, double(std::fabs(p.outs[i][b])));
        }
    EXPECT_GT(scale, 0.0);
    EXPECT_LE(worst, 1e-4 * (1.0 + scale));
}

// The record's weights packed once give the same bits as the per-call
// transpose: output and state over a split run on the real model, and every
// call site with weights on the outer-product path packed (a site left
// unpacked would also agree, so the count is checked from the table).
// Records from the same weights share one packed set.
TEST(DenoiserNet, PackedWeightsBitIdentical) {
    if (!Avx2()) GTEST_SKIP() << "no AVX2+FMA here";
    WeightsLoaded w;
    cnn_pack_call calls[net::kPackCalls];
    net::PackCalls(calls);
    const float* packed[net::kPackCalls];
    const cnn_packed_set* set = cnn_packed_acquire(calls, net::kPackCalls, packed);
    ASSERT_NE(set, nullptr);
    int sites = 0;
    for (int i = 0; i < net::kPackCalls; ++i) sites += packed[i] != nullptr;
    // Counted by hand from the layer table, 3·Cin <= 544 (every layer):
    // time convolutions 6/12, 12/12 x2, 12/24, 24/24 x2, 36/36 x3, 64/64
    // x2, 96/96, 6/6; frequency convolutions (Cin 4, 32, 48 unrolled) 2/6,
    // 12/12 x3, 24/24 x2, 24/36, 36/36 x2, 36/64, 64/64, 64/96, 36/24,
    // 24/12, 12/6, tanh 6/6; U-Net skip and coarse of 64+96/48, 36/36,
    // 24/24 and 12/12.
    EXPECT_EQ(sites, 37);
    auto packed_fwd = [&](float* o, const float* i, void* st, int32_t f, int32_t a, int32_t b) {
        codec_denoiser_forward_packed_avx2(o, i, st, f, a, b, packed);
    };
    StateBuf sa, sb;
    for (int i = 0; i < 30; ++i) {
        auto x = Noise(5 * 162, 300 + i, 20.f), y = x;
        codec_denoiser_forward_avx2(x.data(), x.data(), sa.p, 0, 1, 0);
        codec_denoiser_forward_avx2(x.data(), x.data(), sa.p, 0, 0, 1);
        packed_fwd(y.data(), y.data(), sb.p, 0, 1, 0);
        packed_fwd(y.data(), y.data(), sb.p, 0, 0, 1);
        ASSERT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float))) << "frame " << i;
    }
    EXPECT_EQ(0, std::memcmp(sa.p, sb.p, kCodecDenoiserStateSize));

    codec_denoiser_model* m1 = codec_denoiser_create(0x20);
    codec_denoiser_model* m2 = codec_denoiser_create(0x20);
    ASSERT_TRUE(m1 && m2);
    EXPECT_EQ(m1->packed_set, set);
    EXPECT_EQ(m2->packed_set, set);
    EXPECT_EQ(0, std::memcmp(m1->packed, packed, sizeof packed));
    codec_model_destroy(m1);
    codec_model_destroy(m2);
    cnn_packed_release(set);
}

}  // namespace
