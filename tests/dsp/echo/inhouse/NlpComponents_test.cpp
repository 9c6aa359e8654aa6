// ERL estimator, noise trackers, joint NLP version 1 and the full-band gain
// patch: their stated behaviours at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/echo/inhouse/EchoCancellerConfig.h"
#include "dsp/echo/inhouse/ErlEstimator.h"
#include "foundation/CpuFeatures.h"
#include "dsp/echo/inhouse/FbGainPatch.h"
#include "dsp/echo/inhouse/JointNlp.h"
#include "dsp/echo/inhouse/JointNlpPasses.h"
#include "dsp/echo/inhouse/NoiseTrack.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "support/AudioThreadHarness.h"
#include "support/NoVoiceDetectors.h"

namespace EchoCancellerOpt {
namespace {

TEST(NoiseTrack, Version1SettlesAtFourTimesAndRenewsAfterAStepUp) {
    NoiseTrackInst* n = noiseTrackInstCreate(0);
    ASSERT_EQ(0, noiseTrackInit(n));
    std::vector<float> p(512, 0.5f);
    // The ring fills from zero, so the first minimum is low; it is renewed
    // from the last 100 frames' smallest mean every 100 frames after 200.
    for (int t = 0; t < 400; ++t) noiseTrackProcessFrame(n, p.data());
    EXPECT_FLOAT_EQ(2.0f, currentNoisePower(n)[100]);
    std::fill(p.begin(), p.end(), 1.0f);
    int changedAt = -1;
    for (int t = 0; t < 400; ++t) {
        noiseTrackProcessFrame(n, p.data());
        if (changedAt < 0 && currentNoisePower(n)[7] > 2.5f) changedAt = t;
    }
    EXPECT_GE(changedAt, 100);
    EXPECT_LE(changedAt, 300);
    EXPECT_FLOAT_EQ(4.0f, currentNoisePower(n)[7]);
    // A fall is followed at once.
    std::fill(p.begin(), p.end(), 0.1f);
    for (int t = 0; t < 5; ++t) noiseTrackProcessFrame(n, p.data());
    EXPECT_NEAR(0.4f, currentNoisePower(n)[7], 1e-6f);
    EXPECT_EQ(-1, noiseTrackProcessFrame(n, nullptr));
    EXPECT_EQ(-1, noiseTrackProcessFrame(nullptr, p.data()));
    EXPECT_EQ(nullptr, currentNoisePower(nullptr));
    noiseTrackDestroy(n);
}

TEST(NoiseTrack, Version2IsAnExactTwentyFrameMean) {
    NoiseTrackV2Inst* n = noiseTrackV2InstCreate(0);
    ASSERT_EQ(0, noiseTrackV2Init(n));
    std::vector<float> a(kNoiseTrackV2Bins, 0.123456f), b(kNoiseTrackV2Bins, 3.5f);
    for (int t = 0; t < 20; ++t) noiseTrackV2ProcessFrame(n, a.data());
    EXPECT_NEAR(0.123456f, noiseTrackV2Mean(n)[3], 1e-6f);
    // A long run of other values and back: the integer sums leave no drift.
    for (int t = 0; t < 10000; ++t) noiseTrackV2ProcessFrame(n, (t % 3) ? b.data() : a.data());
    for (int t = 0; t < 20; ++t) noiseTrackV2ProcessFrame(n, a.data());
    EXPECT_NEAR(0.123456f, noiseTrackV2Mean(n)[170], 1e-6f);
    EXPECT_EQ(-1, noiseTrackV2ProcessFrame(n, nullptr));
    noiseTrackV2Destroy(n);
}

// Powers far above any real bin power: each entry counts at most 2^59 x 1e-9,
// so the 20-entry sum cannot wrap and the mean of a full ring is that cap.
// (Before the cap a power of 1e10 already wrapped the sum after two frames.)
TEST(NoiseTrack, Version2MeanOfHugePowersIsCappedWithoutWrapping) {
    const double cap = std::ldexp(1.0, 59) * 1e-9;  // about 5.76e8
    for (float huge : {1e10f, 1e12f, 1e30f, INFINITY}) {
        NoiseTrackV2Inst* n = noiseTrackV2InstCreate(0);
        ASSERT_EQ(0, noiseTrackV2Init(n));
        std::vector<float> p(kNoiseTrackV2Bins, huge), q(kNoiseTrackV2Bins, 0.123456f);
        float last = 0.0f;
        for (int t = 0; t < 20; ++t) {
            noiseTrackV2ProcessFrame(n, p.data());
            EXPECT_GE(noiseTrackV2Mean(n)[9], last) << huge << " frame " << t;  // a wrap would drop it
            last = noiseTrackV2Mean(n)[9];
        }
        EXPECT_NEAR(cap, noiseTrackV2Mean(n)[9], cap * 1e-6) << huge;
        for (int t = 0; t < 20; ++t) noiseTrackV2ProcessFrame(n, q.data());
        EXPECT_NEAR(0.123456f, noiseTrackV2Mean(n)[9], 1e-6f) << huge;
        noiseTrackV2Destroy(n);
    }
}

TEST(ErlEstimator, ResetGivesZeroAndUpdateGatesTheRings) {
    ErlEstimator* e = erlEstimatorCreate();
    ASSERT_EQ(0, erlEstimatorInit(e, 270));
    EXPECT_EQ(0.0f, currentErlLow(e));
    std::vector<float> mic(512, 1.0f), far(512, 10.0f), echo(512, 1.0f), noise(512, 0.0f), coh(512, 0.5f);
    // Coherences at most 0.9 give a coherent sum of 0: ERL low grows with the far energy.
    erlEstimate(e, mic.data(), far.data(), echo.data(), noise.data(), coh.data(), coh.data(), 1);
    const float low1 = currentErlLow(e);
    // far sum 267 x 10 x 0.9 over the 500 offset.
    EXPECT_NEAR(10.0f * std::log10((500.0f + 0.9f * 2670.0f) / 500.0f), low1, 1e-3f);
    // Without update the totals stay: ERL unchanged.
    erlEstimate(e, mic.data(), far.data(), echo.data(), noise.data(), coh.data(), coh.data(), 0);
    EXPECT_FLOAT_EQ(low1, currentErlLow(e));
    EXPECT_EQ(0.0f, currentErlHigh(nullptr));
    EXPECT_EQ(0, erlEstimate(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1));
    erlEstimatorDestroy(e);
}

TEST(JointNlp, SaturationFlagSetsAtElevenSamplesAndHoldsTwentyOneFrames) {
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_NE(nullptr, n);
    ASSERT_EQ(0, jointNlpInstInit(n));
    std::vector<float> mic(480, 0.0f);
    for (int i = 0; i < 9; ++i) mic[i] = 0.9f;
    setMicSaturationState(n, mic.data());
    EXPECT_EQ(0, n->saturated);  // 9/480 is not above 0.02
    mic[9] = -0.85f;
    mic[10] = 0.81f;
    setMicSaturationState(n, mic.data());
    EXPECT_EQ(1, n->saturated);
    std::vector<float> clean(480, 0.1f);
    for (int t = 0; t < 20; ++t) setMicSaturationState(n, clean.data());
    EXPECT_EQ(1, n->saturated);
    setMicSaturationState(n, clean.data());
    EXPECT_EQ(0, n->saturated);
    jointNlpInstDestroy(n);
}

TEST(JointNlp, NullRecordAndMissingDetector) {
    qix_test::NoVoiceDetectorsScope none;
    std::vector<float> spectrum(1024, 0.0f);
    std::vector<const float*> F{spectrum.data()};
    EXPECT_EQ(-1, jointNlpProcessFrame(nullptr, spectrum.data(), F, spectrum.data(), spectrum.data(), 1, 0, 1));
    setMicSaturationState(nullptr, spectrum.data());
    setLinearOutVadState(nullptr, spectrum.data());
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_EQ(0, jointNlpInstInit(n));
    EXPECT_EQ(nullptr, n->vad);  // no detector could be built
    setLinearOutVadState(n, spectrum.data());
    EXPECT_EQ(0.0f, n->voiceProbability);
    EXPECT_EQ(270, n->binLimit);
    jointNlpInstDestroy(n);
    JointNlpStruct* n16 = jointNlpInstCreate(16000, 1024);
    EXPECT_EQ(174, n16->binLimit);
    jointNlpInstDestroy(n16);
}

float g_prob = 0.0f;
int g_token = 0;
void* VadInit(int rate, int variant, int flags) {
    EXPECT_EQ(48000, rate);
    EXPECT_EQ(8193, variant);
    EXPECT_EQ(0x800 | (QixAeUseAvx2Kernels() ? 0x1000 : 0), flags);  // AVX2 asked for where it may run
    return &g_token;
}
int VadProcess(void*, const float*, float out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = g_prob * float(i) / 2.0f;  // mean = g_prob
    return 0;
}
void VadTerminate(void* h) { EXPECT_EQ(&g_token, h); }

TEST(JointNlp, VoiceProbabilityIsTheMeanOfTheDetectorsFiveOutputs) {
    qix_sdk::VoiceDetectorApi fake = qix_sdk::RealVoiceDetectors();
    fake.vadInitialize = &VadInit;
    fake.vadProcess = &VadProcess;
    fake.vadTerminate = &VadTerminate;
    qix_sdk::SetVoiceDetectorsForTest(&fake);
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_EQ(0, jointNlpInstInit(n));
    std::vector<float> lin(480, 0.0f);
    g_prob = 0.6f;
    setLinearOutVadState(n, lin.data());
    EXPECT_NEAR(0.6f, n->voiceProbability, 1e-6f);
    jointNlpInstDestroy(n);
    qix_sdk::SetVoiceDetectorsForTest(nullptr);
}

// Far end silent: e' = 0 and f' = 1, so only the table gain acts and an error
// spectrum without residual echo (Y = 0) passes unchanged.
TEST(JointNlp, NoRenderActivityLeavesAnEchoFreeErrorUntouched) {
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_EQ(0, jointNlpInstInit(n));
    std::vector<float> M(1024), F(1024, 0.0f), Y(1024, 0.0f), E(1024);
    const std::vector<const float*> render{F.data()};
    for (int k = 0; k < 1024; ++k) M[k] = std::sin(0.37f * k);
    {
        qix_test::AudioThreadScope rt("joint NLP frame");
        for (int t = 0; t < 30; ++t) {
            E = M;
            setMicSaturationState(n, M.data());
            ASSERT_EQ(0, jointNlpProcessFrame(n, M.data(), render, Y.data(), E.data(), 0, 0, 1));
        }
    }
    EXPECT_EQ(0.0f, n->gainExp);
    EXPECT_EQ(1.0f, n->gainFloor);
    for (int k = 0; k < 1024; ++k) EXPECT_NEAR(M[k], E[k], 1e-4f) << k;
    jointNlpInstDestroy(n);
}

TEST(FbGainPatch, InactiveRenderGivesExactlyOneAndKeepsTheSmoothedGain) {
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    ASSERT_EQ(0, jointNlpInstInit(n));
    n->fbPatch->smoothedGain = 0.3f;
    EXPECT_EQ(1.0f, fullbandGainPatchProcessFrame(n, 0, 0.5f, 0.5f, -40.0f, 0.5f, 0.5f, 1.0f));
    EXPECT_EQ(0.3f, n->fbPatch->smoothedGain);
    EXPECT_EQ(-1.0f, fullbandGainPatchProcessFrame(nullptr, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(-1.0f, supress_curve(nullptr, 0.5f, -40.0f, 0, 0.5f));
    jointNlpInstDestroy(n);
}

TEST(FbGainPatch, CurvesAndCoefficients) {
    FbGainPatchInst* fb = fbGainPatchInstCreate();
    ASSERT_EQ(0, fbGainPatchInit(fb));
    EXPECT_EQ(1, fb->ringIndex);
    // Quiet output in suppress mode: 0.96^run, the run capped at 50.
    float g = 0.0f;
    for (int i = 0; i < 60; ++i) g = supress_curve(fb, 0.5f, -70.0f, 0, 0.5f);
    EXPECT_FLOAT_EQ(std::pow(0.96f, 50.0f), g);
    // Loud output with a low floor: min(0.7, alpha).
    EXPECT_FLOAT_EQ(0.6f, supress_curve(fb, 0.5f, -40.0f, 0, 0.6f));
    struct Case {
        float f, lo;
        int sat;
        float a, want;
    };
    for (const Case c : {Case{0.3f, -70.0f, 0, 0.4f, 0.4f}, Case{0.75f, -70.0f, 0, 0.4f, 0.75f * 0.5f + 0.4f * 0.5f},
                         Case{0.3f, -40.0f, 1, 0.9f, 0.9f}, Case{0.9f, -40.0f, 1, 0.5f, 0.8f * 0.2f + 0.2f * 0.5f}})
        EXPECT_NEAR(c.want, cancellation_curve(c.f, c.lo, c.sat, c.a), 1e-6f) << c.f << " " << c.lo;
    JointNlpStruct nlp;
    nlp.T = 20.0f;
    EXPECT_NEAR(std::min(11.0f, 10.0f) * 0.12f - 0.32f, alphaGainCalculation(&nlp, 30.0f), 1e-6f);
    EXPECT_NEAR(-6.0f * 0.0167f + 0.3f, alphaGainCalculation(&nlp, 0.0f), 1e-6f);
    fbGainPatchDestroy(fb);
}

}  // namespace
}  // namespace EchoCancellerOpt

namespace EchoCancellerOpt {
namespace {

// The transcribed smoothing kernel: symmetric and summing to 1.
TEST(JointNlp, SmoothingKernelIsSymmetricAndSumsToOne) {
    const float* K = JointNlpSmoothingKernel();
    double sum = 0;
    for (int i = 0; i < 13; ++i) {
        sum += K[i];
        EXPECT_EQ(K[i], K[12 - i]);
    }
    EXPECT_NEAR(1.0, sum, 1e-6);
}

// The AVX2 set runs only where the CPU (and the process switch) allow it;
// otherwise selector 1 falls back to SSE2.
TEST(KernelSelector, Avx2OnlyWhereAllowed) {
    EXPECT_EQ(KernelSet::kSse2, KernelForOptMethod(2));
    EXPECT_EQ(KernelSet::kPortable, KernelForOptMethod(0));
    EXPECT_EQ(KernelSet::kPortable, KernelForOptMethod(3));
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
    EXPECT_EQ(KernelSet::kSse2, KernelForOptMethod(1));
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
    EXPECT_EQ(QixAeCpuHasAvx2Fma() ? KernelSet::kAvx2 : KernelSet::kSse2, KernelForOptMethod(1));
    QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
}

}  // namespace
}  // namespace EchoCancellerOpt

namespace EchoCancellerOpt {
namespace {

struct NlpFrame {
    JointNlpStruct* n = jointNlpInstCreate(48000, 1024);
    std::vector<float> M = std::vector<float>(1024), F = std::vector<float>(1024), Y = std::vector<float>(1024),
                       E = std::vector<float>(1024);
    NlpFrame() {
        EXPECT_EQ(0, jointNlpInstInit(n));
        for (int k = 0; k < 1024; ++k) {
            M[k] = 2.0f * std::sin(0.37f * k);
            F[k] = 3.0f * std::cos(0.21f * k);
            Y[k] = 0.5f * M[k];
        }
    }
    ~NlpFrame() { jointNlpInstDestroy(n); }
    int Run(int channels, int active, int confidence) {
        E = M;
        const std::vector<const float*> render{F.data(), F.data()};
        return jointNlpProcessFrame(n, M.data(), render, Y.data(), E.data(), active, confidence, channels);
    }
};

// A rise from one to two render channels seeds the second channel's
// statistics from the first in every bin, before its own update.
TEST(JointNlp, SecondRenderChannelIsSeededFromTheFirst) {
    NlpFrame f;
    for (int t = 0; t < 5; ++t) ASSERT_EQ(0, f.Run(1, 1, 1));
    ASSERT_EQ(0, f.Run(2, 1, 1));  // F1 = F0
    for (int k : {0, 40, 300, 511}) {
        EXPECT_FLOAT_EQ(0.95f * f.n->Sff0[k] + 0.0500000119f * f.n->Pf0[k], f.n->Sff1[k]) << k;
        EXPECT_FLOAT_EQ(0.95f * 4.0f * f.n->Sff0[k] + 0.0500000119f * f.n->Pfs[k], f.n->Sfs[k]) << k;
    }
    EXPECT_EQ(2, f.n->renderChannels);
}

// With the microphone saturated and a strong echo estimate (sum of Py above
// 1000) the exponent is forced to 10.
TEST(JointNlp, SaturationWithStrongEchoForcesExponentTen) {
    NlpFrame f;
    std::vector<float> loud(480, 0.95f);
    setMicSaturationState(f.n, loud.data());
    ASSERT_EQ(1, f.n->saturated);
    for (float& y : f.Y) y *= 10.0f;
    ASSERT_EQ(0, f.Run(1, 1, 1));
    EXPECT_EQ(10.0f, f.n->gainExp);
}

// Sixty frames without render activity clear the long far-activity hold.
TEST(JointNlp, FarActivityHoldsRunOut) {
    NlpFrame f;
    ASSERT_EQ(0, f.Run(1, 1, 1));
    EXPECT_EQ(1, f.n->farActive60);
    for (int t = 0; t < 20; ++t) f.Run(1, 0, 1);
    EXPECT_EQ(0, f.n->farActive20);
    EXPECT_EQ(1, f.n->farActive60);
    for (int t = 0; t < 40; ++t) f.Run(1, 0, 1);
    EXPECT_EQ(0, f.n->farActive60);
    EXPECT_EQ(0, f.n->farFrameCounter);
}

// The AVX2 form of the per-bin passes gives the portable form's bits, on
// values spread over many decades with exact zeros, the 1e-4 quiet
// threshold and coherences above 1 among them.
TEST(JointNlp, Avx2PassesMatchPortableBitForBit) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f), e(-12.0f, 4.0f);
    auto fill = [&](std::vector<float>& v, bool positive) {
        for (size_t i = 0; i < v.size(); ++i) {
            const float x = std::pow(10.0f, e(rng)) * (positive ? 1.0f : (u(rng) < 0 ? -1.0f : 1.0f));
            v[i] = i % 17 == 0 ? 0.0f : i % 23 == 0 ? 1e-4f : x;
        }
    };
    const JointNlpPasses& P = kJointNlpPassesPortable;
    const JointNlpPasses& A = kJointNlpPassesAvx2;
    std::vector<float> z(1024), m(1024), a(512), b(512), c(512), d(512), kernel(13);
    for (int round = 0; round < 20; ++round) {
        fill(z, false);
        fill(m, false);
        fill(a, true);
        fill(b, true);
        fill(c, true);
        fill(d, true);
        fill(kernel, true);
        auto same = [](const std::vector<float>& x, const std::vector<float>& y, const char* what) {
            EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float))) << what;
        };
        std::vector<float> p1(512), p2(512), s1(z), s2(z), q1(512), q2(512), r1(a), r2(a), w1(b), w2(b);
        P.binPowers(z.data(), p1.data());
        A.binPowers(z.data(), p2.data());
        same(p1, p2, "binPowers");
        P.smoothCross(s1.data(), m.data(), z.data(), q1.data());
        A.smoothCross(s2.data(), m.data(), z.data(), q2.data());
        same(s1, s2, "smoothCross S");
        same(q1, q2, "smoothCross |S|^2");
        P.smoothPower(r1.data(), b.data());
        A.smoothPower(r2.data(), b.data());
        same(r1, r2, "smoothPower");
        // Quotients around and above 1 as well as tiny ones.
        std::vector<float> mag(512);
        for (int k = 0; k < 512; ++k) mag[k] = a[k] * b[k] * (k % 3 == 0 ? 2.0f : 0.5f);
        P.coherence(q1.data(), mag.data(), a.data(), b.data());
        A.coherence(q2.data(), mag.data(), a.data(), b.data());
        same(q1, q2, "coherence");
        P.zeroWhereQuiet(q1.data(), c.data());
        A.zeroWhereQuiet(q2.data(), c.data());
        same(q1, q2, "zeroWhereQuiet");
        r1 = a;
        r2 = a;
        w1 = b;
        w2 = b;
        P.ringUpdate(r1.data(), w1.data(), c.data());
        A.ringUpdate(r2.data(), w2.data(), c.data());
        same(r1, r2, "ringUpdate sum");
        same(w1, w2, "ringUpdate ring");
        r1 = d;
        r2 = d;
        P.erleAndResidual(r1.data(), p1.data(), a.data(), b.data(), c.data(), d.data());
        A.erleAndResidual(r2.data(), p2.data(), a.data(), b.data(), c.data(), d.data());
        same(r1, r2, "ERLE");
        same(p1, p2, "residual echo");
        P.minOfComplement(p1.data(), a.data(), q1.data());
        A.minOfComplement(p2.data(), a.data(), q1.data());
        same(p1, p2, "minOfComplement");
        P.smoothInterior(p1.data(), a.data(), kernel.data());
        A.smoothInterior(p2.data(), a.data(), kernel.data());
        same(std::vector<float>(p1.begin() + 6, p1.end() - 6), std::vector<float>(p2.begin() + 6, p2.end() - 6),
             "smoothInterior");
        P.windowSums8(p1.data(), a.data());
        A.windowSums8(p2.data(), a.data());
        same(std::vector<float>(p1.begin() + 7, p1.end()), std::vector<float>(p2.begin() + 7, p2.end()),
             "windowSums8");
        // Holds on both sides of the 100- and 200-frame steps.
        std::vector<uint32_t> h1(512), h2;
        for (int k = 0; k < 512; ++k) h1[k] = static_cast<uint32_t>(k % 4 == 0 ? 99 : k % 4 == 1 ? 199 : k % 250);
        h2 = h1;
        r1 = b;
        r2 = b;
        w1 = c;
        w2 = c;
        P.trackMinimum(r1.data(), w1.data(), h1.data(), p1.data(), a.data());
        A.trackMinimum(r2.data(), w2.data(), h2.data(), p2.data(), a.data());
        same(r1, r2, "trackMinimum minimum");
        same(w1, w2, "trackMinimum candidate");
        same(p1, p2, "trackMinimum noise");
        EXPECT_EQ(h1, h2);
    }
}

}  // namespace
}  // namespace EchoCancellerOpt
