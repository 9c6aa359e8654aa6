#include "dsp/echo/inhouse/DelayEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/echo/inhouse/RenderBlockFixture.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace EchoCancellerOpt {
namespace {

struct Blocks {
    std::vector<float> ring, mic;
    std::vector<std::vector<const float*>> rings;
    std::vector<const float*> mics;
    std::mt19937 rng{5};
    explicit Blocks(int ringSize) : ring(size_t(ringSize) * kBlockFloats), mic(kBlockFloats) {
        rings.assign(1, std::vector<const float*>(ringSize));
        for (int i = 0; i < ringSize; ++i) rings[0][i] = &ring[size_t(i) * kBlockFloats];
        mics = {mic.data()};
    }
    // Render block at pos; the microphone echoes the block `lag` frames back (lag < 0: silence).
    void Next(int pos, int lag, int ringSize) {
        std::normal_distribution<float> g(0.0f, 1.0f);
        float* b = &ring[size_t(pos) * kBlockFloats];
        inhouse_test::FillRandomRenderBlock(b, rng, g);
        const float* src = &ring[size_t((pos - std::max(lag, 0) + ringSize) % ringSize) * kBlockFloats];
        for (int k = 0; k < kBins; ++k) {
            mic[2 * k] = lag < 0 ? 0.0f : 0.7f * src[2 * k] + 0.05f * g(rng);
            mic[2 * k + 1] = lag < 0 ? 0.0f : 0.7f * src[2 * k + 1] + 0.05f * g(rng);
            mic[2 * kBins + k] = mic[2 * k] * mic[2 * k] + mic[2 * k + 1] * mic[2 * k + 1];
        }
    }
};

TEST(DelayEstimator, SilenceKeepsDelayAndConfidenceZero) {
    DelayEstConfig cfg;
    DelayEstimator est(cfg, 1, 2, 60, 72);
    std::vector<float> zero(size_t(72) * kBlockFloats, 0.0f), mic(kBlockFloats, 0.0f);
    std::vector<std::vector<const float*>> rings(1, std::vector<const float*>(72));
    for (int i = 0; i < 72; ++i) rings[0][i] = &zero[size_t(i) * kBlockFloats];
    std::vector<int32_t> out(1, -5);
    for (int t = 0; t < 200; ++t) est.EstimateDelay(rings, t % 72, 1, {mic.data()}, {1}, out);
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, est.GetDelayConfidence()[0]);
    EXPECT_EQ(0.0f, est.GetCurrentSmoothedCoherence()[0]);
}

// A steady echo at lag L: the peak must repeat 3 more times before the first
// histogram feed (0.5 x peak), which moves the delay at once when it reaches
// 0.225; the index is the lag plus one. The longest lag, 59, gives index 60.
TEST(DelayEstimator, FindsSteadyLagIncludingTheLongest) {
    for (int lag : {0, 7, 59}) {
        DelayEstConfig cfg;
        DelayEstimator est(cfg, 1, 2, 60, 72);
        Blocks b(72);
        std::vector<int32_t> out(1);
        int firstFrame = -1;
        for (int t = 0; t < 200; ++t) {
            b.Next(t % 72, lag, 72);
            est.EstimateDelay(b.rings, t % 72, 1, b.mics, {1}, out);
            if (firstFrame < 0 && out[0] != 0) firstFrame = t;
        }
        EXPECT_EQ(lag + 1, out[0]) << lag;
        EXPECT_GE(est.GetDelayConfidence()[0], 1) << lag;
        EXPECT_GE(firstFrame, 3) << lag;
        EXPECT_LT(firstFrame, 100) << lag;  // within one second of frames
    }
}

// A new echo path: the delay moves only after the new histogram maximum has
// held for 5 frames (no first-detection shortcut any more).
TEST(DelayEstimator, NewEchoPathSwitchesWithHysteresis) {
    DelayEstConfig cfg;
    DelayEstimator est(cfg, 1, 2, 60, 72);
    Blocks b(72);
    std::vector<int32_t> out(1);
    int t = 0;
    for (; t < 150; ++t) {
        b.Next(t % 72, 4, 72);
        est.EstimateDelay(b.rings, t % 72, 1, b.mics, {1}, out);
    }
    ASSERT_EQ(5, out[0]);
    int switchedAfter = -1;
    for (int u = 0; u < 600 && switchedAfter < 0; ++u, ++t) {
        b.Next(t % 72, 20, 72);
        est.EstimateDelay(b.rings, t % 72, 1, b.mics, {1}, out);
        if (out[0] == 21) switchedAfter = u;
        else ASSERT_EQ(5, out[0]) << u;
    }
    EXPECT_GT(switchedAfter, 5);
    EXPECT_GE(est.GetDelayConfidence()[0], 1);
}

TEST(DelayEstimator, NoHistogramFeedWithoutRenderActivity) {
    DelayEstConfig cfg;
    DelayEstimator est(cfg, 1, 2, 60, 72);
    Blocks b(72);
    std::vector<int32_t> out(1);
    for (int t = 0; t < 100; ++t) {
        b.Next(t % 72, 5, 72);
        est.EstimateDelay(b.rings, t % 72, 1, b.mics, {0}, out);
    }
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(0, est.GetDelayConfidence()[0]);
}

TEST(DelayEstimator, SetEstDelayClampsAndForcesConfidenceOne) {
    DelayEstConfig cfg;
    DelayEstimator est(cfg, 1, 2, 60, 72);
    struct Case {
        int in, want;
    };
    for (const Case c : {Case{0, 1}, Case{-3, 1}, Case{100, 60}, Case{17, 17}}) {
        ASSERT_EQ(0, est.SetEstDelay({c.in}));
        EXPECT_EQ(c.want, est.GetCurrentDelayIndex()[0]);
        EXPECT_EQ(1, est.GetDelayConfidence()[0]);
    }
    EXPECT_EQ(static_cast<int32_t>(0x46004003), est.SetEstDelay({1, 2}));
    EXPECT_EQ(static_cast<int32_t>(0x46004003), est.SetRenderProcessingChannelNum(0));
    EXPECT_EQ(static_cast<int32_t>(0x46004003), est.SetRenderProcessingChannelNum(3));
    EXPECT_EQ(0, est.SetRenderProcessingChannelNum(2));
}

// The kernels compute each bin alike and differ only in the order of the
// band sum: band coherences agree to float rounding (relative 1e-5).
TEST(DelayEstimator, KernelSetsAgree) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> x0(2 * kBins), x1(2 * kBins), y(2 * kBins), sxx0(kBins), sxx1(kBins), syy(kBins);
    for (auto* v : {&x0, &x1, &y}) for (float& e : *v) e = g(rng);
    for (auto* v : {&sxx0, &sxx1, &syy}) for (float& e : *v) e = 1.0f + std::fabs(g(rng));
    for (bool two : {false, true}) {
        std::vector<float> s0a(2 * kBins, 0.1f), s1a(2 * kBins, 0.2f);
        std::vector<float> s0b = s0a, s1b = s1a, s0c = s0a, s1c = s1a;
        auto args = [&](std::vector<float>& s0, std::vector<float>& s1) {
            CoherenceArgs a{s0.data(), two ? s1.data() : nullptr, x0.data(), x1.data(), sxx0.data(), sxx1.data(),
                            y.data(), syy.data(), 0, 84, 0.8f};
            return a;
        };
        const float c = CoherenceSumPortable(args(s0a, s1a));
        const float s = CoherenceSumSse2(args(s0b, s1b));
        EXPECT_NEAR(c, s, 1e-5f * std::fabs(c));
        EXPECT_EQ(s0a, s0b);  // the cross-spectra are per bin, bit-identical
        if (QixAeCpuHasAvx2Fma()) {
            const float v = CoherenceSumAvx2(args(s0c, s1c));
            EXPECT_NEAR(c, v, 1e-5f * std::fabs(c));
            EXPECT_EQ(s0a, s0c);
            EXPECT_EQ(s1a, s1c);
            // The microphone's bins handed over split (as the estimator does
            // once per frame), and the render blocks too (as the canceller
            // keeps its ring): the same bits as the interleaved input, also
            // off bin 0 and with a four-bin tail.
            std::vector<float> yre(kBins), yim(kBins), x0re(kBins), x0im(kBins), x1re(kBins), x1im(kBins);
            for (int k = 0; k < kBins; ++k) {
                yre[k] = y[2 * k];
                yim[k] = y[2 * k + 1];
                x0re[k] = x0[2 * k];
                x0im[k] = x0[2 * k + 1];
                x1re[k] = x1[2 * k];
                x1im[k] = x1[2 * k + 1];
            }
            struct Band {
                int lo, count;
            };
            for (const Band band : {Band{0, 84}, Band{12, 68}, Band{20, 4}}) {
                std::vector<float> s0d(2 * kBins, 0.1f), s1d(2 * kBins, 0.2f), s0e = s0d, s1e = s1d;
                std::vector<float> s0f = s0d, s1f = s1d;
                CoherenceArgs plain = args(s0d, s1d), split = args(s0e, s1e), sse = args(s0f, s1f);
                plain.lo = split.lo = sse.lo = band.lo;
                plain.count = split.count = sse.count = band.count;
                split.yre = yre.data();
                split.yim = yim.data();
                const float v8 = CoherenceSumAvx2(plain);
                EXPECT_EQ(v8, CoherenceSumAvx2(split)) << band.lo;
                EXPECT_EQ(s0d, s0e);
                EXPECT_EQ(s1d, s1e);
                std::vector<float> s0g(2 * kBins, 0.1f), s1g(2 * kBins, 0.2f);
                CoherenceArgs both = args(s0g, s1g);
                both.lo = band.lo;
                both.count = band.count;
                both.yre = yre.data();
                both.yim = yim.data();
                both.x0re = x0re.data();
                both.x0im = x0im.data();
                both.x1re = x1re.data();
                both.x1im = x1im.data();
                EXPECT_EQ(v8, CoherenceSumAvx2(both)) << band.lo;
                EXPECT_EQ(s0d, s0g);
                EXPECT_EQ(s1d, s1g);
                // A band of four bins is the SSE2 kernel's one group, bit for bit.
                const float v4 = CoherenceSumSse2(sse);
                if (band.count == 4) EXPECT_EQ(v4, v8);
                else EXPECT_NEAR(v4, v8, 1e-5f * std::fabs(v4));
                EXPECT_EQ(s0d, s0f);
                EXPECT_EQ(s1d, s1f);
            }
        }
    }
}

// The caller's split copy of the render ring (as the canceller keeps it) must
// give the AVX2 kernel the bits it gets from the interleaved blocks: the same
// band coherences, delays and confidences frame by frame, also with a band
// whose end lies past the copy (the kernel then splits the blocks itself).
TEST(DelayEstimator, SplitRenderRingGivesTheSameBits) {
    if (KernelForOptMethod(1) != KernelSet::kAvx2) GTEST_SKIP() << "no AVX2";
    const int32_t methodBefore = kOptMethod.load();
    kOptMethod.store(1);
    constexpr int kSplit = 128;
    for (const int highBin : {84, 200}) {
        DelayEstConfig cfg;
        cfg.lowBin = 4;
        cfg.highBin = highBin;
        DelayEstimator plain(cfg, 1, 2, 60, 72), split(cfg, 1, 2, 60, 72);
        Blocks b(72);
        std::vector<float> halves(size_t(72) * 2 * kSplit, 0.0f);
        std::vector<std::vector<const float*>> splitRing(1, std::vector<const float*>(72));
        for (int i = 0; i < 72; ++i) splitRing[0][i] = &halves[size_t(i) * 2 * kSplit];
        std::vector<int32_t> outA(1), outB(1);
        for (int t = 0; t < 150; ++t) {
            const int pos = t % 72;
            b.Next(pos, 7, 72);
            float* h = &halves[size_t(pos) * 2 * kSplit];
            for (int k = 0; k < kSplit; ++k) {
                h[k] = b.ring[size_t(pos) * kBlockFloats + 2 * k];
                h[kSplit + k] = b.ring[size_t(pos) * kBlockFloats + 2 * k + 1];
            }
            plain.EstimateDelay(b.rings, pos, 1, b.mics, {1}, outA);
            split.EstimateDelay(b.rings, pos, 1, b.mics, {1}, outB, &splitRing, kSplit);
            for (int L = 0; L < 60; ++L)
                ASSERT_EQ(plain.BandCoherence(0)[L], split.BandCoherence(0)[L]) << highBin << " " << t << " " << L;
            ASSERT_EQ(outA, outB) << t;
            ASSERT_EQ(plain.GetDelayConfidence(), split.GetDelayConfidence()) << t;
        }
        EXPECT_EQ(8, outA[0]) << highBin;  // the echo was found
    }
    kOptMethod.store(methodBefore);
}

TEST(DelayEstimator, FrameAllocatesNothing) {
    DelayEstConfig cfg;
    DelayEstimator est(cfg, 1, 2, 60, 72);
    Blocks b(72);
    std::vector<int32_t> out(1), active{1};
    b.Next(0, 0, 72);
    qix_test::AudioThreadScope rt("delay estimator");
    for (int t = 0; t < 10; ++t) est.EstimateDelay(b.rings, t, 1, b.mics, active, out);
}

}  // namespace
}  // namespace EchoCancellerOpt
