/*
 * Drives the linear echo filter with two render channels and one capture, checking that the kernel
 * sets agree bit for bit, that the echo of both channels is cancelled, how a merge to one channel
 * treats the coefficients, and that frames allocate nothing. StereoFrames writes one random block
 * per render ring and builds the capture from older blocks; the filter reads them through pointer
 * tables and writes its results back into the same object. RunStereo wraps that loop for the tests
 * that compare or measure whole runs. The kernel choice is the global kOptMethod, so a run sets it
 * first and puts 2 back afterwards.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/echo/inhouse/RenderBlockFixture.h"
#include "dsp/echo/inhouse/VornLinearFilter.h"
#include "dsp/echo/inhouse/VornLinearFilterKernels.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace EchoCancellerOpt {
namespace {

// Two independent render rings; the capture is a fixed mix of both, each
// through its own per-bin gain and lag.
struct StereoFrames {
    // The pointer tables below refer to this object's own vectors, so these must not be resized,
    // and a copy of the struct would still point into the source's buffers.
    std::vector<float> ring[2];
    std::vector<std::vector<const float*>> rings;
    std::vector<float> cap, lin, echo;
    std::vector<const float*> caps;
    std::vector<float*> lins, echoes;
    std::mt19937 rng{21};
    StereoFrames() : cap(kBlockFloats), lin(2 * kBins), echo(2 * kBins) {
        rings.assign(2, std::vector<const float*>(kRingSize));
        for (int r = 0; r < 2; ++r) {
            // The zeros matter: the first frames read blocks not written yet. At position 0 the
            // capture is built from slots 69 and 68 of the 72.
            ring[r].assign(size_t(kRingSize) * kBlockFloats, 0.0f);
            for (int i = 0; i < kRingSize; ++i) rings[r][i] = &ring[r][size_t(i) * kBlockFloats];
        }
        caps = {cap.data()};
        lins = {lin.data()};
        echoes = {echo.data()};
    }
    void Next(int pos) {
        std::normal_distribution<float> g(0.0f, 1.0f);
        for (int r = 0; r < 2; ++r) {
            float* b = &ring[r][size_t(pos) * kBlockFloats];
            inhouse_test::FillRandomRenderBlock(b, rng, g);
        }
        const float* l = &ring[0][size_t((pos - 3 + kRingSize) % kRingSize) * kBlockFloats];
        const float* rr = &ring[1][size_t((pos - 4 + kRingSize) % kRingSize) * kBlockFloats];
        for (int k = 0; k < kBins; ++k) {
            // Channel 0 gets a gain of 0.5 and channel 1 a factor of -0.3i, which turns (re, im)
            // into (0.3 im, -0.3 re). Render bins have a mean power of 2, so the echo power is 0.5
            // + 0.18 = 0.68 against 2e-4 of noise.
            cap[2 * k] = 0.5f * l[2 * k] + 0.3f * rr[2 * k + 1] + 0.01f * g(rng);
            cap[2 * k + 1] = 0.5f * l[2 * k + 1] - 0.3f * rr[2 * k] + 0.01f * g(rng);
            cap[2 * kBins + k] = cap[2 * k] * cap[2 * k] + cap[2 * k + 1] * cap[2 * k + 1];
        }
    }
};

struct StereoRun {
    std::vector<float> lin, echo, state;
    double residual = 0, input = 0;
};

StereoRun RunStereo(int method, int frames, float lambda) {
    kOptMethod.store(method);
    LinearfilterConfig cfg;
    cfg.proportionateWeight = lambda;
    VornLinearFilter lf(cfg, 1, 2);
    StereoFrames f;
    StereoRun r;
    for (int t = 0; t < frames; ++t) {
        const int pos = t % kRingSize;
        f.Next(pos);
        // ASSERT_EQ cannot be used in a function that returns a value; with EXPECT_EQ the run also
        // reaches the line that restores kOptMethod.
        EXPECT_EQ(0, lf.StereoLinearFilterProcessOpt(f.rings, 2, f.caps, f.lins, f.echoes, pos, {4}, {3}));
        // Summing the last 20 frames alone keeps the adaptation phase out of the residual-to-input
        // ratio.
        if (t >= frames - 20)
            for (int k = 0; k < 272; ++k) {
                r.residual += double(f.lin[2 * k]) * f.lin[2 * k] + double(f.lin[2 * k + 1]) * f.lin[2 * k + 1];
                r.input += f.cap[2 * kBins + k];
            }
    }
    EXPECT_EQ(2, lf.RenderProcessingChannelNum());
    r.lin = f.lin;
    r.echo = f.echo;
    r.state = lf.StateForTest(0);
    kOptMethod.store(2);
    return r;
}

// Each run builds a new StereoFrames with the same seed, so the kernel sets see identical input
// and exact comparison is meaningful. One differing rounding step would feed back through the
// adapted coefficients and show up in the state.
TEST(VornLinearFilterStereo, KernelSetsAreBitIdentical) {
    for (float lambda : {0.0f, 0.5f}) {
        const StereoRun c = RunStereo(0, 60, lambda);
        const StereoRun s = RunStereo(2, 60, lambda);
        EXPECT_EQ(c.lin, s.lin);
        EXPECT_EQ(c.state, s.state);
        if (QixAeCpuHasAvx2Fma()) {
            // The override spans just the method 1 run and is reset before the comparisons, so the
            // next lambda's runs start without it.
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
            const StereoRun a = RunStereo(1, 60, lambda);
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
            EXPECT_EQ(c.lin, a.lin);
            EXPECT_EQ(c.state, a.state);
        }
    }
}

TEST(VornLinearFilterStereo, CancelsAnEchoOfBothRenderChannels) {
    // The limit needs both channels: with channel 1 left uncancelled the ratio would stay near
    // 0.18 / 0.68 = 0.26. The 200 frames also take the ring past its end twice, at 72 and 144.
    const StereoRun r = RunStereo(2, 200, 0.0f);
    EXPECT_LT(r.residual / r.input, 0.02);
}

// 2 -> 1 leaves render channel 0 holding the sum of both channels'
// coefficients and channel 1 zeros; 0 and 3 are refused.
TEST(VornLinearFilterStereo, MergeToMono) {
    kOptMethod.store(2);
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    StereoFrames f;
    for (int t = 0; t < 20; ++t) {
        f.Next(t);
        ASSERT_EQ(0, lf.StereoLinearFilterProcessOpt(f.rings, 2, f.caps, f.lins, f.echoes, t, {4}, {3}));
    }
    // This has to be a copy, because the merge rewrites the state that it is compared with.
    const std::vector<float> before = lf.StateForTest(0);
    EXPECT_EQ(static_cast<int32_t>(0x46004003), lf.SetRenderProcessingChannelNum(0));
    EXPECT_EQ(static_cast<int32_t>(0x46004003), lf.SetRenderProcessingChannelNum(3));
    // A refused channel count must leave the state exactly as it was.
    EXPECT_EQ(before, lf.StateForTest(0));
    ASSERT_EQ(0, lf.SetRenderProcessingChannelNum(1));
    const std::vector<float>& after = lf.StateForTest(0);
    for (int g : {0, 20, 33})
        for (int k = 0; k < 3; ++k)
            for (int p = 0; p < lf::kLongParts; ++p)
                for (int o = 0; o < 16; ++o) {
                    const size_t h0 = lf::LongAt(g, k, 0, p) + o, h1 = lf::LongAt(g, k, 1, p) + o;
                    // Exact equality holds because the merge is a single float addition of these
                    // two operands.
                    ASSERT_EQ(before[h0] + before[h1], after[h0]);
                    ASSERT_EQ(0.0f, after[h1]);
                }
    // Groups at or above numFilterBins are not touched.
    const size_t hi = lf::LongAt(40, 1, 1, 0);
    EXPECT_EQ(before[hi], after[hi]);
    EXPECT_EQ(0, lf.SetRenderProcessingChannelNum(1));  // R = 1: nothing changes
    EXPECT_EQ(1, lf.RenderProcessingChannelNum());
}

// Filter 1's extra reset (error above twice the capture power) in a bin whose
// short trio was marked diverged: nothing was saved for that bin, so filter 1
// takes the bin's own best filter, not what an earlier bin left in the save buffer.
TEST(VornLinearFilterStereo, ExtraResetInADivergedTrioCopiesTheBinsBestFilter) {
    kOptMethod.store(2);
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    ASSERT_EQ(0, lf.SetRenderProcessingChannelNum(2));
    std::vector<float> zero(size_t(kRingSize) * kBlockFloats, 0.0f), cap(kBlockFloats, 0.0f), lin(1024), echo(1024);
    std::vector<std::vector<const float*>> rings(2, std::vector<const float*>(kRingSize));
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < kRingSize; ++i) rings[r][i] = &zero[size_t(i) * kBlockFloats];
    std::vector<float>& st = lf.MutableStateForTest(0);
    for (int r = 0; r < 2; ++r)
        for (int p = 0; p < lf::kShortParts; ++p) {
            // The values differ so that the result names its source: 0.25 is the best filter, 7
            // would mean no reset, 0.5 the wrong filter and -3 the stale save buffer.
            st[lf::ShortAt(0, 0, r, p)] = 0.25f;  // the best filter of bin 0
            st[lf::ShortAt(0, 1, r, p)] = 7.0f;   // the filter to reset
            st[lf::ShortAt(0, 2, r, p)] = 0.5f;
        }
    for (int j = 0; j < 12; ++j) st[lf::kOffSaveS + j] = -3.0f;  // left by an earlier bin
    // These powers trigger both conditions at once: 6 x 1 = 6 exceeds 2, which marks the trio, and
    // 10 exceeds 2 x 0.1, which asks for the extra reset.
    st[lf::PsAt(0, 0)] = 1.0f;   // minS
    st[lf::PsAt(0, 1)] = 10.0f;  // > 2 PM
    st[lf::PsAt(0, 2)] = 5.0f;
    st[lf::PsAt(0, 6)] = 2.0f;   // 6 minS > Ps_6: the trio is marked diverged
    st[lf::kOffPM] = 0.1f;
    // Render and capture are silent, so the frame brings no new error power and the planted
    // coefficients can be compared exactly.
    ASSERT_EQ(0, lf.StereoLinearFilterProcessOpt(rings, 2, {cap.data()}, {lin.data()}, {echo.data()}, 0, {4}, {1}));
    const std::vector<float>& after = lf.StateForTest(0);
    for (int r = 0; r < 2; ++r)
        for (int p = 0; p < lf::kShortParts; ++p) EXPECT_EQ(0.25f, after[lf::ShortAt(0, 1, r, p)]) << r << p;
    EXPECT_FLOAT_EQ(0.95f, after[lf::PsAt(0, 1)]);  // set to minS after this frame's smoothing
}

TEST(VornLinearFilterStereo, FrameAllocatesNothing) {
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    StereoFrames f;
    f.Next(0);
    // The vectors are built before the scope opens, since writing {4} and {3} in the call would
    // allocate inside it.
    const std::vector<int32_t> d{4}, c{3};
    qix_test::AudioThreadScope rt("stereo linear filter");
    for (int t = 0; t < 10; ++t) lf.StereoLinearFilterProcessOpt(f.rings, 2, f.caps, f.lins, f.echoes, t, d, c);
}

}  // namespace
}  // namespace EchoCancellerOpt
