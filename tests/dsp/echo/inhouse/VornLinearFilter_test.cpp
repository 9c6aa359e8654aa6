/*
 * Drives the linear echo filter with one render channel and one capture, covering kernel
 * agreement, convergence, the confidence 0 bypass, delay tracking, argument checks and allocation.
 * Frames produces a render block and a capture block holding a delayed, scaled copy of a render
 * block plus noise, and owns the buffers the filter reads and writes. RunFilter repeats that for a
 * number of frames and returns the last output, the state and the power sums. It selects the
 * kernels through the global kOptMethod and sets it back to 2 at the end.
 */
#include "dsp/echo/inhouse/VornLinearFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "dsp/echo/inhouse/RenderBlockFixture.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

namespace EchoCancellerOpt {
namespace {

// A render ring of random blocks and capture blocks that hold a fixed
// per-bin echo of one render block plus noise.
struct Frames {
    std::vector<float> ring;  // 72 blocks
    std::vector<std::vector<const float*>> rings;
    std::vector<float> cap;
    std::vector<const float*> caps;
    std::vector<float> lin, echo;
    std::vector<float*> lins, echoes;
    std::mt19937 rng{11};

    // The tables point into the vectors of this same object, so it must stay in place and must not
    // be copied while a filter uses them.
    Frames() : ring(size_t(kRingSize) * kBlockFloats), cap(kBlockFloats), lin(2 * kBins), echo(2 * kBins) {
        rings.assign(1, std::vector<const float*>(kRingSize));
        for (int i = 0; i < kRingSize; ++i) rings[0][i] = &ring[size_t(i) * kBlockFloats];
        caps = {cap.data()};
        lins = {lin.data()};
        echoes = {echo.data()};
    }
    // Writes render block `pos` and a capture block echoing block pos - lag.
    void Next(int pos, int lag) {
        std::normal_distribution<float> g(0.0f, 1.0f);
        float* b = &ring[size_t(pos) * kBlockFloats];
        // The render block is written before src is read, because with lag 0 the capture echoes
        // this very block.
        inhouse_test::FillRandomRenderBlock(b, rng, g);
        // Adding kRingSize keeps the index from going negative, as % keeps the sign in C++:
        // position 1 with lag 3 gives (1 - 3 + 72) % 72 = 70.
        const float* src = &ring[size_t((pos - lag + kRingSize) % kRingSize) * kBlockFloats];
        for (int k = 0; k < kBins; ++k) {
            const float hr = 0.5f, hi = -0.25f;
            // This is a complex product with 0.5 - 0.25i, the same echo path in each bin and
            // frame, so there is a fixed solution to converge to.
            cap[2 * k] = src[2 * k] * hr - src[2 * k + 1] * hi + 0.01f * g(rng);
            cap[2 * k + 1] = src[2 * k + 1] * hr + src[2 * k] * hi + 0.01f * g(rng);
            cap[2 * kBins + k] = cap[2 * k] * cap[2 * k] + cap[2 * k + 1] * cap[2 * k + 1];
        }
    }
};

struct FilterRun {
    std::vector<float> lastLin, lastEcho, state;
    double residual = 0, input = 0;
};

FilterRun RunFilter(int method, int frames, int confidence, int numBins = 272) {
    kOptMethod.store(method);
    LinearfilterConfig cfg;
    cfg.numFilterBins = numBins;
    VornLinearFilter lf(cfg, 1, 2);
    Frames f;
    FilterRun r;
    for (int t = 0; t < frames; ++t) {
        const int pos = t % kRingSize;
        f.Next(pos, 3);
        // A delay of 4 puts the tap start at pos - 2, so the echo at lag 3 lies one block further
        // back.
        EXPECT_EQ(0, lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, pos, {4}, {confidence}));
        if (t >= frames - 20) {
            for (int k = 0; k < 272; ++k) {
                r.residual += double(f.lin[2 * k]) * f.lin[2 * k] + double(f.lin[2 * k + 1]) * f.lin[2 * k + 1];
                r.input += f.cap[2 * kBins + k];
            }
        }
    }
    r.lastLin = f.lin;
    r.lastEcho = f.echo;
    r.state = lf.StateForTest(0);
    kOptMethod.store(2);
    return r;
}

// The three kernel sets perform the same operations in the same order
// without fused multiply-add: outputs and the whole state agree bit for bit.
TEST(VornLinearFilter, KernelSetsAreBitIdentical) {
    // Equal seeds give the runs equal input, and 120 frames take the ring past its end once, so
    // the wrapped tap positions are compared too.
    const FilterRun c = RunFilter(0, 120, 3);
    const FilterRun sse = RunFilter(2, 120, 3);
    EXPECT_EQ(c.lastLin, sse.lastLin);
    EXPECT_EQ(c.lastEcho, sse.lastEcho);
    EXPECT_EQ(c.state, sse.state);
    // The skip comes after the comparisons above, so those still run on a CPU without AVX2.
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2 on this CPU";
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    const FilterRun avx = RunFilter(1, 120, 3);
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    EXPECT_EQ(c.lastLin, avx.lastLin);
    EXPECT_EQ(c.lastEcho, avx.lastEcho);
    EXPECT_EQ(c.state, avx.state);
}

TEST(VornLinearFilter, ConvergesOnAFixedEchoPath) {
    // Render bins have a mean power of 2, so the echo is about 0.625 and the best possible ratio
    // about 2e-4 / 0.625 = 3.2e-4, well under the limit of 0.01.
    const FilterRun r = RunFilter(2, 150, 3);
    // Echo power 0.3125 per unit render power, noise 2e-4: the residual must
    // approach the noise floor.
    EXPECT_LT(r.residual / r.input, 0.01);
}

TEST(VornLinearFilter, ConfidenceZeroPassesCaptureAndHigherBinsPassThrough) {
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    Frames f;
    for (int t = 0; t < 30; ++t) {
        f.Next(t, 3);
        ASSERT_EQ(0, lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, t, {4}, {t < 20 ? 0 : 2}));
        for (int k = 0; k < kBins; ++k) {
            // For 20 frames confidence is 0 and each bin must equal the capture with a zero echo.
            // Afterwards confidence is 2 and this holds just for bins from 272 up, which the
            // filter does not process.
            if (t < 20 || k >= 272) {
                ASSERT_EQ(f.cap[2 * k], f.lin[2 * k]) << t << " " << k;
                ASSERT_EQ(f.cap[2 * k + 1], f.lin[2 * k + 1]);
                ASSERT_EQ(0.0f, f.echo[2 * k]);
                ASSERT_EQ(0.0f, f.echo[2 * k + 1]);
            }
        }
    }
}

TEST(VornLinearFilter, DelayHysteresisAndTapStart) {
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    Frames f;
    f.Next(10, 0);
    struct Step {
        int delay, inUse, tap;
    };
    // tap start = ringPos - (delay in use - 2), mod 72; a change of 1 is ignored.
    for (const Step s : {Step{1, 0, 10}, Step{2, 2, 10}, Step{3, 2, 10}, Step{6, 6, 6}, Step{5, 6, 6}, Step{14, 14, 70}}) {
        // The steps share one filter and depend on their order, since each delay is compared with
        // the one in use: 3 is ignored after 2, while 6 is taken. Delay 14 gives 10 - 12 = -2,
        // which wraps to 70. With 0 in use the tap stays at 10, not 12, so the offset does not go
        // below zero.
        ASSERT_EQ(0, lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, 10, {s.delay}, {1}));
        EXPECT_EQ(s.inUse, lf.GetLastDelayIndexs()[0]) << s.delay;
        EXPECT_EQ(s.tap, lf.GetRenderTapStart()[0]) << s.delay;
    }
}

TEST(VornLinearFilter, RejectsBadArguments) {
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    Frames f;
    EXPECT_EQ(-1, lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, -1, {4}, {1}));
    // Two render channels are announced, but the table holds one ring.
    EXPECT_EQ(-1, lf.LinearFilterProcessOpt(f.rings, 2, f.caps, f.lins, f.echoes, 0, {4}, {1}));
    EXPECT_EQ(-1, lf.LinearFilterProcessOpt(f.rings, 1, {}, f.lins, f.echoes, 0, {4}, {1}));
    EXPECT_EQ(-1, lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, 0, {}, {1}));
    // The ten pointers are valid, so the length below kRingSize is the one thing wrong with this
    // call.
    std::vector<std::vector<const float*>> shortRing(1, std::vector<const float*>(10, f.cap.data()));
    EXPECT_EQ(-1, lf.LinearFilterProcessOpt(shortRing, 1, f.caps, f.lins, f.echoes, 0, {4}, {1}));
}

TEST(VornLinearFilter, FrameAllocatesNothing) {
    LinearfilterConfig cfg;
    VornLinearFilter lf(cfg, 1, 2);
    Frames f;
    // Built outside the scope, as temporary vectors in the call would themselves allocate.
    const std::vector<int32_t> d{4}, c{3};
    f.Next(0, 3);
    qix_test::AudioThreadScope rt("linear filter");
    for (int t = 0; t < 20; ++t) lf.LinearFilterProcessOpt(f.rings, 1, f.caps, f.lins, f.echoes, t, d, c);
}

}  // namespace
}  // namespace EchoCancellerOpt
