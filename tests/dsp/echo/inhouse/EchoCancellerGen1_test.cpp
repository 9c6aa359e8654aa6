/*
 * Drives the first-generation canceller, its delay estimator and its linear filter with generated
 * signals, and compares results with bounds or with a second code path. The canceller tests feed
 * whole frames of synthetic room echo through ProcessCapture. The lower-level tests skip the time
 * domain: Rings writes random spectra into a render ring and derives a microphone block that
 * echoes an earlier one, and the estimator, coherence kernels or filter then read both. Delay
 * indices count from one, so an echo lag of 3 blocks is passed or expected as 4.
 */
#include "dsp/echo/inhouse/EchoCancellerGen1.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/echo/inhouse/EchoPathFixture.h"
#include "support/AudioThreadHarness.h"

namespace EchoCanceller {
namespace {

using inhouse_test::EchoPath;
using inhouse_test::Energy;
using inhouse_test::MakeEcho;

// Microphone energy over output energy in dB. The output window is shifted by kOutputLatency so
// that both cover the same audio, so y must reach to + kOutputLatency. The 1e-30 keeps the ratio
// finite when the output is all zero.
double ErleDb(const std::vector<float>& mic, const std::vector<float>& y, int from, int to) {
    return 10.0 * std::log10(Energy(mic, from, to) / (Energy(y, from + kOutputLatency, to + kOutputLatency) + 1e-30));
}

// The same echo path and bounds as the generation-2 test: the filter's span
// covers the whole path; the suppressor mutes far-only frames.
TEST(EchoCancellerGen1, CancelsSyntheticEcho) {
    EchoPath p;
    const int n = 7 * kSampleRate;
    auto s = MakeEcho(p, n);
    EchoCancellerConfig cfg;
    EchoCancellerImpl aec(cfg, 1, 1);
    ASSERT_EQ(0, aec.Init());
    std::vector<float> lin(n), out(n);
    for (int t = 0; t < n / kFrameSize; ++t) {
        // The inner loop advances the outer counter: frames 300 to 399 run inside the audio-thread
        // scope, then frame 400 falls through to the call below. Each frame is thus processed once
        // and in order.
        if (t == 300) {
            qix_test::AudioThreadScope rt("generation-1 frames");
            for (; t < 400; ++t)
                ASSERT_EQ(0, aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], &lin[t * kFrameSize],
                                                &out[t * kFrameSize]));
        }
        ASSERT_EQ(0, aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], &lin[t * kFrameSize],
                                        &out[t * kFrameSize]));
    }
    // Measuring from second 4 leaves time to converge, and stopping at second 6 of 7 leaves room
    // for the latency shift.
    EXPECT_GT(ErleDb(s.mic, lin, 4 * kSampleRate, 6 * kSampleRate), 15.0);
    EXPECT_GT(ErleDb(s.mic, out, 4 * kSampleRate, 6 * kSampleRate), 30.0);
    onlineMetrics m;
    ASSERT_EQ(0, aec.GetAecMetricsOnline(&m));
    EXPECT_NEAR(5.5, m.delayIndex, 0.5);
    EXPECT_EQ(1, m.delayConfident);  // 0 or 1, never a percentage
    EXPECT_EQ(1, m.renderActive);
    aec.Free();
}

TEST(EchoCancellerGen1, WithoutSuppressionOutEqualsLinearOutAndNullsAreRejected) {
    EchoPath p;
    auto s = MakeEcho(p, kSampleRate);
    EchoCancellerConfig cfg;
    EchoCancellerImpl aec(cfg, 1, 1);
    float lin0[kFrameSize], out0[kFrameSize];
    EXPECT_EQ(-1, aec.ProcessCapture(&s.mic[0], &s.far[0], lin0, out0));  // before Init
    ASSERT_EQ(0, aec.Init());
    aec.SetVornJointNlpFlag(false);
    EXPECT_EQ(-1, aec.ProcessCapture(&s.mic[0], &s.far[0], nullptr, out0));
    EXPECT_EQ(-1, aec.ProcessCapture(&s.mic[0], &s.far[0], lin0, nullptr));
    // Rejected calls must not advance the ring, so the run below starts at position 0.
    EXPECT_EQ(0, aec.RingIndex());
    std::vector<float> lin(s.mic.size()), out(s.mic.size());
    for (int t = 0; t < kSampleRate / kFrameSize; ++t)
        ASSERT_EQ(0, aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], &lin[t * kFrameSize],
                                        &out[t * kFrameSize]));
    EXPECT_EQ(lin, out);
}

struct Rings {
    std::vector<SubbandData> ring{size_t(kRingSize)};
    SubbandData mic{};
    // The fixed seed gives every instance the same sequence, which lets two filters be compared on
    // equal input.
    std::mt19937 rng{9};
    void Next(int pos, int lag) {
        std::normal_distribution<float> g(0.0f, 1.0f);
        SubbandData& b = ring[pos];
        for (int k = 0; k < kBins; ++k) {
            b.re[k] = g(rng);
            b.im[k] = g(rng);
            b.pow[k] = b.re[k] * b.re[k] + b.im[k] * b.im[k];
        }
        // Read after the new block is written, so lag 0 echoes the current block. Adding kRingSize
        // keeps the index from going negative when pos is less than lag.
        const SubbandData& src = ring[(pos - lag + kRingSize) % kRingSize];
        for (int k = 0; k < kBins; ++k) {
            mic.re[k] = 0.6f * src.re[k] + 0.02f * g(rng);
            mic.im[k] = 0.6f * src.im[k] + 0.02f * g(rng);
            mic.pow[k] = mic.re[k] * mic.re[k] + mic.im[k] * mic.im[k];
        }
    }
};

// An echo at the longest lag feeds histogram cell 60, which is never chosen.
TEST(DelayEstimatorGen1, SteadyLagAndTheUnreportedLongestLag) {
    for (int lag : {6, 59}) {
        DelayEstConfig cfg;
        DelayEstimator est(cfg, 1, 1);
        Rings r;
        std::vector<int32_t> out(1);
        // With lag 59 the first 59 frames echo slots not yet written, which leaves 91 frames of
        // real echo.
        for (int t = 0; t < 150; ++t) {
            r.Next(t % kRingSize, lag);
            est.EstimateDelay({r.ring.data()}, t % kRingSize, {&r.mic}, {1}, out);
        }
        if (lag == 59) {
            EXPECT_NE(60, out[0]);
        } else {
            EXPECT_EQ(lag + 1, out[0]);
            EXPECT_GE(est.GetDelayConfidence()[0], 1);
        }
    }
}

TEST(DelayEstimatorGen1, SseAndPortableCoherenceAgree) {
    Rings r;
    r.Next(0, 0);
    std::vector<float> sxyA(2 * kBins, 0.1f), sxyB = sxyA, sxx(kBins, 2.0f), syy(kBins, 1.5f);
    const float a = Gen1CoherenceSumPortable(sxyA.data(), r.ring[0], r.mic, sxx.data(), syy.data(), 0, 84, 0.8f);
    const float b = Gen1CoherenceSumSse(sxyB.data(), r.ring[0], r.mic, sxx.data(), syy.data(), 0, 84, 0.8f);
    EXPECT_NEAR(a, b, 1e-5f * std::fabs(a));
    // The per-bin state must match exactly; just the band sum above is allowed rounding
    // differences.
    EXPECT_EQ(sxyA, sxyB);
}

// cfg must stay declared before lf, which is constructed from it. The pointer vectors refer to
// this object's own members, so a copy would still point into the original.
struct Gen1Filter {
    LinearfilterConfig cfg;
    VornLinearFilter lf{cfg, 1, 1};
    Rings r;
    SubbandData lin{}, echo{};
    std::vector<const SubbandData*> rings{nullptr}, caps{nullptr};
    std::vector<SubbandData*> lins{&lin}, echoes{&echo};
    Gen1Filter() {
        rings[0] = r.ring.data();
        caps[0] = &r.mic;
    }
};

TEST(VornLinearFilterGen1, BothPathsConvergeAndAgreeToRounding) {
    Gen1Filter a, b;
    double resA = 0, resB = 0, in = 0;
    for (int t = 0; t < 120; ++t) {
        a.r.Next(t % kRingSize, 3);
        b.r.Next(t % kRingSize, 3);
        ASSERT_EQ(0, a.lf.LinearFilterProcess(a.rings, a.caps, a.lins, a.echoes, t % kRingSize, {4}, {2}));
        ASSERT_EQ(0, b.lf.LinearFilterProcess_C(b.rings, b.caps, b.lins, b.echoes, t % kRingSize, {4}, {2}));
        // Only the last 20 frames count, after adaptation. The added noise alone is about 0.0004 /
        // 0.36 = 0.0011 of the microphone power, so the 0.01 limit below is within reach.
        if (t >= 100)
            for (int k = 0; k < 272; ++k) {
                resA += double(a.lin.re[k]) * a.lin.re[k] + double(a.lin.im[k]) * a.lin.im[k];
                resB += double(b.lin.re[k]) * b.lin.re[k] + double(b.lin.im[k]) * b.lin.im[k];
                in += a.r.mic.pow[k];
            }
    }
    EXPECT_LT(resA / in, 0.01);
    EXPECT_NEAR(resA / in, resB / in, 1e-3);
}

TEST(VornLinearFilterGen1, ArgumentChecksConfidenceZeroAndPassThrough) {
    Gen1Filter f;
    f.r.Next(0, 0);
    EXPECT_EQ(-1, f.lf.LinearFilterProcess(f.rings, f.caps, f.lins, f.echoes, 0, {4, 4}, {1}));  // > C entries
    EXPECT_EQ(-1, f.lf.LinearFilterProcess(f.rings, f.caps, f.lins, f.echoes, -1, {4}, {1}));
    EXPECT_EQ(-1, f.lf.LinearFilterProcess({}, f.caps, f.lins, f.echoes, 0, {4}, {1}));
    for (int t = 0; t < 10; ++t) {
        f.r.Next(t, 3);
        // Confidence 0 must pass the microphone through bit for bit with a zero echo estimate,
        // although a real echo at lag 3 is present.
        ASSERT_EQ(0, f.lf.LinearFilterProcess(f.rings, f.caps, f.lins, f.echoes, t, {4}, {0}));
        for (int k = 0; k < kBins; ++k) {
            ASSERT_EQ(f.r.mic.re[k], f.lin.re[k]);
            ASSERT_EQ(0.0f, f.echo.im[k]);
        }
    }
}

}  // namespace
}  // namespace EchoCanceller
