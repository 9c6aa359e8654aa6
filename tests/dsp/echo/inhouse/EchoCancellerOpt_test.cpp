#include "dsp/echo/inhouse/EchoCancellerOpt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/echo/inhouse/EchoPathFixture.h"
#include "dsp/echo/inhouse/JointNlpV3.h"
#include "moru/MrTrace.h"
#include "speechsdk/runtime/VoiceDetectorsTable.h"
#include "support/AudioThreadHarness.h"
#include "support/NoVoiceDetectors.h"

namespace EchoCancellerOpt {
namespace {

using inhouse_test::EchoPath;
using inhouse_test::Energy;
using inhouse_test::MakeEcho;

struct Outputs {
    std::vector<float> linear, out;
};

// Scripted voice-activity detector: an oracle that reports the probability
// the test sets for the coming frame.
float g_vadProb = 0.0f;
int g_vadToken = 0;
void* FakeVadInit(int, int, int) { return &g_vadToken; }
int FakeVadProcess(void*, const float*, float out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = g_vadProb;
    return 0;
}
void FakeVadTerminate(void*) {}

// vadProb(t): the scripted probability for frame t (null: the real seam).
template <class F>
Outputs RunFrames(EchoCancellerImpl& aec, std::vector<float>& mic, std::vector<float>& far, F vadProb) {
    Outputs r;
    const int frames = int(mic.size()) / kFrameSize;
    r.linear.assign(mic.size(), 0.0f);
    r.out.assign(mic.size(), 0.0f);
    for (int t = 0; t < frames; ++t) {
        g_vadProb = vadProb(t);
        EXPECT_EQ(0, aec.ProcessCapture(&mic[t * kFrameSize], &far[t * kFrameSize], 1, &r.linear[t * kFrameSize],
                                        &r.out[t * kFrameSize]));
    }
    return r;
}
Outputs RunFrames(EchoCancellerImpl& aec, std::vector<float>& mic, std::vector<float>& far) {
    return RunFrames(aec, mic, far, [](int) { return 0.0f; });
}

// ERLE over microphone samples [from, to); the outputs are read 544 samples later.
double ErleDb(const std::vector<float>& mic, const std::vector<float>& y, int from, int to) {
    return 10.0 * std::log10(Energy(mic, from, to) / (Energy(y, from + kOutputLatency, to + kOutputLatency) + 1e-30));
}

struct Aec {
    EchoCancellerConfig cfg;
    EchoCancellerImpl aec{cfg, 1, 1};
    Aec() { EXPECT_EQ(0, aec.Init()); }
    ~Aec() { aec.Free(); }
};

// Far-only echo through a 40 ms bulk delay and a 150 ms (RT60) room at 6 dB
// echo return loss. The whole echo path (40 + 50 ms) lies inside the long
// filters' span (from two blocks before the estimated delay, 120 ms), so the
// linear stage is limited by NLMS misadjustment and the unconstrained
// frequency-domain partitions, not by its length; 15 dB leaves margin on the
// ~20 dB it reaches. The suppressor gives near zero output while only the far
// end talks (voice probability 0 without the SDK's detector), so the final
// output must be at least 30 dB below the microphone.
TEST(EchoCancellerOpt, CancelsSyntheticEchoAfterConvergence) {
    qix_test::NoVoiceDetectorsScope none;  // joint NLP version 1 without a voice probability
    EchoPath p;
    auto s = MakeEcho(p, 8 * kSampleRate);
    Aec a;
    Outputs r = RunFrames(a.aec, s.mic, s.far);
    const double linErle = ErleDb(s.mic, r.linear, 4 * kSampleRate, 7 * kSampleRate);
    const double outErle = ErleDb(s.mic, r.out, 4 * kSampleRate, 7 * kSampleRate);
    EXPECT_GT(linErle, 15.0);
    EXPECT_GT(outErle, 30.0);
    // 4 blocks -> index 5; the 50 ms room response also makes lag 5 coherent.
    EXPECT_NEAR(5.5, a.aec.CausalEstimator().GetCurrentDelayIndex()[0], 0.5);
    EXPECT_GE(a.aec.CausalEstimator().GetDelayConfidence()[0], 1);
    // Metrics over one more second of the same path: the causal delay with
    // its histogram percentage, or marker 127 on frames without a histogram
    // feed; never a non-causal (negative) delay.
    auto more = MakeEcho(p, 9 * kSampleRate);
    std::vector<float> lin(kFrameSize), out(kFrameSize);
    int reported = 0;
    for (int t = 800; t < 900; ++t) {
        a.aec.ProcessCapture(&more.mic[t * kFrameSize], &more.far[t * kFrameSize], 1, lin.data(), out.data());
        onlineMetrics m;
        ASSERT_EQ(0, a.aec.GetAecMetricsOnline(&m));
        if (m.delayIndex == 127) {
            EXPECT_EQ(0, m.delayConfidencePercent);
            continue;
        }
        ++reported;
        EXPECT_EQ(a.aec.CausalEstimator().GetCurrentDelayIndex()[0], m.delayIndex);
        EXPECT_EQ(m.delayIndex - 1, m.delayIndexLessOne);
        EXPECT_GE(m.delayConfidencePercent, 22);
        EXPECT_EQ(1, m.renderActive);
        EXPECT_EQ(0, m.runningStatus);
        EXPECT_EQ(512, m.binCount);
        EXPECT_EQ(m.micPowerSpectrum != nullptr, true);
    }
    EXPECT_GE(reported, 50);
    bool far = false;
    int dt = -1;
    float dtv = -1;
    a.aec.GetAECStatus(far, dt, dtv);
    EXPECT_TRUE(far);
}

// The delay index is the lag in blocks plus one; it must be found within one
// frame after 2 s of far-end signal.
TEST(EchoCancellerOpt, FindsBulkDelayWithinTwoSeconds) {
    struct Case {
        int delaySamples;
        int expectedIndex;
    };
    for (const Case c : {Case{1920, 5}, Case{7200, 16}, Case{240, 1}}) {
        EchoPath p;
        p.delaySamples = c.delaySamples;
        p.rt60Ms = 300.0f;
        auto s = MakeEcho(p, 2 * kSampleRate);
        Aec a;
        RunFrames(a.aec, s.mic, s.far);
        EXPECT_NEAR(c.expectedIndex, a.aec.CausalEstimator().GetCurrentDelayIndex()[0], 1) << c.delaySamples;
        EXPECT_GE(a.aec.CausalEstimator().GetDelayConfidence()[0], 1) << c.delaySamples;
    }
}

TEST(EchoCancellerOpt, SilenceGivesNoDelayAndMarker127) {
    std::vector<float> mic(2 * kSampleRate, 0.0f), far(2 * kSampleRate, 0.0f);
    Aec a;
    Outputs r = RunFrames(a.aec, mic, far);
    EXPECT_EQ(0, a.aec.CausalEstimator().GetCurrentDelayIndex()[0]);
    EXPECT_EQ(0, a.aec.CausalEstimator().GetDelayConfidence()[0]);
    EXPECT_EQ(0, a.aec.RenderActiveFlags()[0]);
    onlineMetrics m;
    a.aec.GetAecMetricsOnline(&m);
    EXPECT_EQ(127, m.delayIndex);
    EXPECT_EQ(0, m.delayConfidencePercent);
    EXPECT_EQ(0.0, Energy(r.out, 0, int(r.out.size())));
    bool farActive = true;
    int dt = 0;
    float dtv = 0;
    a.aec.GetAECStatus(farActive, dt, dtv);
    EXPECT_FALSE(farActive);
}

// With the suppressor switched off the final output is the same synthesis as
// the linear output, and an impulse at the microphone comes out 544 samples later.
TEST(EchoCancellerOpt, OutputsLagTheMicrophoneBy544Samples) {
    Aec a;
    a.aec.SetVornJointNlpFlag(false);
    const int frames = 6;
    std::vector<float> mic(frames * kFrameSize, 0.0f), far(frames * kFrameSize, 0.0f);
    mic[kFrameSize + 100] = 1.0f;
    Outputs r = RunFrames(a.aec, mic, far);
    EXPECT_EQ(r.linear, r.out);
    int peak = 0;
    for (int i = 0; i < int(r.linear.size()); ++i)
        if (std::fabs(r.linear[i]) > std::fabs(r.linear[peak])) peak = i;
    EXPECT_EQ(kFrameSize + 100 + kOutputLatency, peak);
    // The Nyquist bin is not stored, so an impulse loses 1/1024 of its height.
    EXPECT_NEAR(1.0f - 1.0f / 1024.0f, r.linear[peak], 1e-5f);
}

// An owner that destroys the instance without Free leaks nothing: every
// allocation made by construction and Init is released by the destructor.
TEST(EchoCancellerOpt, DestructorReleasesWhatInitAllocated) {
    for (int gen = 0; gen < 2; ++gen) {
        qix_test::AudioThreadScope count("construct, Init, destroy");
        {
            EchoCancellerConfig cfg;
            EchoCancellerImpl aec(cfg, 1, 1);
            ASSERT_EQ(0, aec.Init());
            if (gen == 1) {
                aec.SetJointNlpType(kJointNlpV2);
                aec.CheckAndInitJointNlp();
            }
        }
        const qix_test::RtCounts c = count.Counts();
        count.Dismiss();
        EXPECT_GT(c.allocs, 0u);
        EXPECT_EQ(c.allocs, c.frees) << gen;
    }
}

// The caller's delay correction: the non-causal estimator and its microphone
// history are cleared, and the causal delay is forced with confidence 1.
TEST(EchoCancellerOpt, DelayCorrectionFromTheCaller) {
    EchoPath p;
    auto s = MakeEcho(p, 2 * kSampleRate);
    Aec a;
    RunFrames(a.aec, s.mic, s.far);
    CMrScopedTraceCapture cap(4);
    EXPECT_EQ(0, a.aec.ResetNonCausalDelayEstimation());
    EXPECT_EQ(0, a.aec.NonCausalEstimator().GetCurrentDelayIndex()[0]);
    EXPECT_EQ(0, a.aec.NonCausalEstimator().GetDelayConfidence()[0]);
    EXPECT_EQ(0, a.aec.SetEstDelay({9}));
    EXPECT_EQ(9, a.aec.CausalEstimator().GetCurrentDelayIndex()[0]);
    EXPECT_EQ(1, a.aec.CausalEstimator().GetDelayConfidence()[0]);
    EXPECT_TRUE(cap.Sink().Contains("DelayEstimator::SetEstDelay delay_indexs: =9"));
}

TEST(EchoCancellerOpt, RejectsBadFrameArguments) {
    float mic[kFrameSize] = {}, far[2 * kFrameSize] = {}, lin[kFrameSize], out[kFrameSize];
    {
        EchoCancellerConfig cfg;
        EchoCancellerImpl notReady(cfg, 1, 1);  // no Init: no work record
        EXPECT_EQ(-1, notReady.ProcessCapture(mic, far, 1, lin, out));
    }
    Aec a;
    std::fill_n(lin, kFrameSize, 7.0f);
    std::fill_n(out, kFrameSize, 7.0f);
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, far, 0, lin, out));
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, far, 3, lin, out));
    EXPECT_EQ(-1, a.aec.ProcessCapture(nullptr, far, 1, lin, out));
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, nullptr, 1, lin, out));
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, far, 1, nullptr, out));
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, far, 1, lin, nullptr));
    EXPECT_EQ(7.0f, lin[0]);
    EXPECT_EQ(7.0f, out[479]);
    EXPECT_EQ(0, a.aec.RingIndex());
    EXPECT_EQ(static_cast<int32_t>(0x46004003), a.aec.SetEstDelay({1, 2}));
}

TEST(EchoCancellerOpt, NeuralNlpTypesFallBackToVersion1) {
    qix_test::NoVoiceDetectorsScope none;  // no detector can be built
    CMrScopedTraceCapture cap(4);
    Aec a;
    float mic[kFrameSize] = {}, far[kFrameSize] = {}, lin[kFrameSize], out[kFrameSize];
    a.aec.SetJointNlpType(kJointNlpV1);  // the current type: no trace
    EXPECT_EQ(0u, cap.Sink().Count("Set JointNlp type"));
    a.aec.SetJointNlpType(kJointNlpV3);
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: Set JointNlp type = 2"));
    // The type change takes effect even on a frame whose arguments are rejected.
    EXPECT_EQ(-1, a.aec.ProcessCapture(mic, far, 3, lin, out));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV3 init failed, fallback to V1"));
    EXPECT_EQ(kJointNlpV1, a.aec.CurrentJointNlpType());
    EXPECT_TRUE(a.aec.HasJointNlpV1());
    EXPECT_TRUE(a.aec.JointNlpEnabled());
    // Version 2 accepts a missing double-talk detector (its probability stays 0).
    a.aec.SetJointNlpType(kJointNlpV2);
    EXPECT_EQ(0, a.aec.ProcessCapture(mic, far, 1, lin, out));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV2 init success"));
    EXPECT_EQ(kJointNlpV2, a.aec.CurrentJointNlpType());
    EXPECT_TRUE(a.aec.HasJointNlpV2());
    EXPECT_FALSE(a.aec.HasJointNlpV1());
    EXPECT_EQ(0.0f, a.aec.GetNNDtdValue());
}

// Scripted double-talk detector and neural NLP (a pass-through mask), so that
// version 3 can be built.
int g_v3Token = 0;
void* FakeDtdInit(int, int) { return &g_v3Token; }
int FakeDtdProcess(void*, const float*, const float*, const float*, float out[5]) {
    for (int i = 0; i < 5; ++i) out[i] = 0.0f;
    return 0;
}
void FakeDtdTerminate(void*) {}
void* FakeNlpInit(int) { return &g_v3Token; }
int FakeNlpProcess(void*, const float*, const float*, const float*, const float*, float* out) {
    for (int k = 0; k < kNlpV3Bins; ++k) {
        out[2 * k] = 1.0f;
        out[2 * k + 1] = 0.0f;
    }
    return 0;
}
void FakeNlpDestroy(void*) {}

// The record chain asks for version 3 before every frame. Without the SDK's
// neural NLP it cannot be built: the first request traces the fallback and
// later ones are ignored, so the frames keep the same version-1 instance
// (nothing allocated, nothing traced, its state goes on: the outputs equal
// those of an instance never asked). Another detector table is tried again.
TEST(EchoCancellerOpt, RepeatedRequestForAnUnbuildableVersionIsIgnored) {
    qix_test::NoVoiceDetectorsScope none;  // version 3 cannot be built
    CMrScopedTraceCapture cap(4);
    EchoPath p;
    auto s = MakeEcho(p, 3 * kSampleRate);
    Aec asked, plain;
    std::vector<float> lin(kFrameSize), out(kFrameSize), lin0(kFrameSize), out0(kFrameSize);
    auto frame = [&](int t) {
        asked.aec.SetJointNlpType(kJointNlpV3);
        ASSERT_EQ(0, asked.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1, lin.data(),
                                              out.data()));
    };
    for (int t = 0; t < 150; ++t) {
        if (t >= 50) {  // after a warm-up
            qix_test::AudioThreadScope rt("repeated version-3 requests");
            frame(t);
        } else {
            frame(t);
        }
        ASSERT_EQ(0, plain.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1, lin0.data(),
                                              out0.data()));
        ASSERT_EQ(out0, out) << "frame " << t;
    }
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: Set JointNlp type = 2"));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV3 init failed, fallback to V1"));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV1 fallback init success"));
    EXPECT_EQ(kJointNlpV1, asked.aec.CurrentJointNlpType());
    EXPECT_TRUE(asked.aec.HasJointNlpV1());
    EXPECT_FALSE(asked.aec.HasJointNlpV3());

    qix_sdk::VoiceDetectorApi fake = qix_sdk::RealVoiceDetectors();
    fake.dtdInitialize = &FakeDtdInit;
    fake.dtdProcess = &FakeDtdProcess;
    fake.dtdTerminate = &FakeDtdTerminate;
    fake.nlpInitialize = &FakeNlpInit;
    fake.nlpProcess = &FakeNlpProcess;
    fake.nlpDestroy = &FakeNlpDestroy;
    qix_sdk::SetVoiceDetectorsForTest(&fake);
    frame(150);
    EXPECT_EQ(2u, cap.Sink().Count("VornAECOpt: Set JointNlp type = 2"));
    EXPECT_EQ(1u, cap.Sink().Count("VornAECOpt: JointNlpV3 init success"));
    EXPECT_EQ(kJointNlpV3, asked.aec.CurrentJointNlpType());
    EXPECT_TRUE(asked.aec.HasJointNlpV3());
    EXPECT_FALSE(asked.aec.HasJointNlpV1());
    asked.aec.Free();
    qix_sdk::SetVoiceDetectorsForTest(nullptr);
}

// Version 2 runs the whole frame (harmonic band synthesis, detector, suppressor)
// without allocating, and still removes a far-only echo.
TEST(EchoCancellerOpt, Version2FramesRunAndSuppress) {
    EchoPath p;
    auto s = MakeEcho(p, 5 * kSampleRate);
    Aec a;
    a.aec.SetJointNlpType(kJointNlpV2);
    std::vector<float> lin(s.mic.size()), out(s.mic.size());
    for (int t = 0; t < 100; ++t)
        ASSERT_EQ(0, a.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1, &lin[t * kFrameSize],
                                          &out[t * kFrameSize]));
    {
        qix_test::AudioThreadScope rt("version-2 frames");
        for (int t = 100; t < 5 * kSampleRate / kFrameSize; ++t)
            ASSERT_EQ(0, a.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1,
                                              &lin[t * kFrameSize], &out[t * kFrameSize]));
    }
    EXPECT_TRUE(a.aec.HasJointNlpV2());
    EXPECT_GT(ErleDb(s.mic, out, 3 * kSampleRate, 4 * kSampleRate), ErleDb(s.mic, lin, 3 * kSampleRate, 4 * kSampleRate));
}

// An unknown type runs no suppressor: the final output is the linear output.
TEST(EchoCancellerOpt, UnknownNlpTypeRunsNoSuppression) {
    EchoPath p;
    auto s = MakeEcho(p, kSampleRate);
    Aec a;
    a.aec.SetJointNlpType(static_cast<JointNlpType>(7));
    Outputs r = RunFrames(a.aec, s.mic, s.far);
    EXPECT_EQ(r.linear, r.out);
}

TEST(EchoCancellerOpt, MonoFramesNeitherAllocateNorLockAndRestoreMxcsr) {
    EchoPath p;
    auto s = MakeEcho(p, 3 * kSampleRate);
    Aec a;
    std::vector<float> lin(kFrameSize), out(kFrameSize);
    for (int t = 0; t < 100; ++t)  // warm-up
        a.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1, lin.data(), out.data());
    const unsigned before = qix_echo::CurrentMxcsr();
    {
        qix_test::AudioThreadScope rt("in-house canceller frames");
        for (int t = 100; t < 300; ++t) {
            a.aec.ProcessCapture(&s.mic[t * kFrameSize], &s.far[t * kFrameSize], 1, lin.data(), out.data());
            onlineMetrics m;
            a.aec.GetAecMetricsOnline(&m);
            bool f;
            int dt;
            float v;
            a.aec.GetAECStatus(f, dt, v);
        }
    }
    EXPECT_EQ(before, qix_echo::CurrentMxcsr());
}

// Double talk with a scripted detector that reports speech while the near
// end talks: the suppressor enters its double-talk path and keeps the
// near-end far above the echo it removes in far-only frames. The figure is
// for equal near and echo levels in the same band (the hardest case).
TEST(EchoCancellerOpt, KeepsNearEndSpeechInDoubleTalk) {
    qix_sdk::VoiceDetectorApi fake = qix_sdk::RealVoiceDetectors();
    fake.vadInitialize = &FakeVadInit;
    fake.vadProcess = &FakeVadProcess;
    fake.vadTerminate = &FakeVadTerminate;
    qix_sdk::SetVoiceDetectorsForTest(&fake);
    EchoPath p;
    const int n = 8 * kSampleRate;
    std::vector<float> near(n, 0.0f);
    for (int i = 5 * kSampleRate; i < 6 * kSampleRate; ++i) {
        double v = 0;
        for (int h = 1; h <= 8; ++h) v += std::sin(2 * 3.14159265358979 * 180.0 * h * i / kSampleRate) / h;
        near[i] = float(0.05 * v);
    }
    auto s = MakeEcho(p, n, &near);
    Outputs r;
    {
        Aec a;
        r = RunFrames(a.aec, s.mic, s.far, [](int t) {
            // The detector sees the linear output, 544 samples behind the microphone.
            const int lagged = t * kFrameSize - kOutputLatency;
            return (lagged >= 5 * kSampleRate && lagged < 6 * kSampleRate) ? 1.0f : 0.0f;
        });
    }
    qix_sdk::SetVoiceDetectorsForTest(nullptr);
    const int from = 5 * kSampleRate + 4800, to = 6 * kSampleRate - 4800;
    double cross = 0;
    for (int i = from; i < to; ++i) cross += double(r.out[i + kOutputLatency]) * s.near[i];
    const double nearGainDb = 20 * std::log10(cross / Energy(s.near, from, to));
    const double farOnlyErle = ErleDb(s.mic, r.out, 3 * kSampleRate, 5 * kSampleRate - 4800);
    EXPECT_GT(nearGainDb, -20.0);
    EXPECT_GT(farOnlyErle + nearGainDb, 40.0);
}

}  // namespace
}  // namespace EchoCancellerOpt

namespace EchoCancellerOpt {
namespace {

TEST(EchoCancellerOptStereo, StereoDecisionAndRunningStatus) {
    Aec a;
    std::mt19937 rng(4);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> mic(kFrameSize, 0.0f), render(2 * kFrameSize), lin(kFrameSize), out(kFrameSize);
    // Identical channels (correlation 1) never count as stereo.
    for (int t = 0; t < 20; ++t) {
        for (int i = 0; i < kFrameSize; ++i) render[i] = render[kFrameSize + i] = g(rng);
        ASSERT_EQ(0, a.aec.ProcessCapture(mic.data(), render.data(), 2, lin.data(), out.data()));
    }
    onlineMetrics m;
    a.aec.GetAecMetricsOnline(&m);
    EXPECT_EQ(1, m.runningStatus);
    EXPECT_EQ(1, a.aec.ActiveRenderChannels());
    // Uncorrelated loud channels: +2 per frame, stereo at 10, i.e. on the fifth frame.
    int switchedAt = -1;
    for (int t = 0; t < 10; ++t) {
        for (int i = 0; i < 2 * kFrameSize; ++i) render[i] = g(rng);
        const int ringIndex = a.aec.RingIndex();
        ASSERT_EQ(0, a.aec.ProcessCapture(mic.data(), render.data(), 2, lin.data(), out.data()));
        if (switchedAt < 0 && a.aec.ActiveRenderChannels() == 2) {
            switchedAt = t;
            // Channel 1's history was seeded from channel 0 before the new block went in.
            const int older = (ringIndex + kRingSize - 1) % kRingSize;
            for (int k = 0; k < kBlockFloats; k += 97)
                EXPECT_EQ(a.aec.RenderRingBlock(0, older)[k], a.aec.RenderRingBlock(1, older)[k]);
        }
    }
    EXPECT_EQ(4, switchedAt);
    a.aec.GetAecMetricsOnline(&m);
    EXPECT_EQ(2, m.runningStatus);
    // Mono frames: status 0.
    ASSERT_EQ(0, a.aec.ProcessCapture(mic.data(), render.data(), 1, lin.data(), out.data()));
    a.aec.GetAecMetricsOnline(&m);
    EXPECT_EQ(0, m.runningStatus);
}

TEST(EchoCancellerOptStereo, QuietFramesKeepTheStereoFlag) {
    Aec a;
    std::vector<float> l(kFrameSize, 0.0001f), r(kFrameSize, -0.0001f);
    EXPECT_FALSE(a.aec.CheckIsRealStereo(l.data(), r.data(), kFrameSize));
    EXPECT_FALSE(a.aec.CheckIsRealStereo(nullptr, r.data(), kFrameSize));
    EXPECT_FALSE(a.aec.CheckIsRealStereo(l.data(), r.data(), 0));
}

// A stereo far end whose channels reach the microphone through different
// rooms: the stereo filter and the suppressor with its full-band gain patch
// run, allocate nothing, and remove the echo.
TEST(EchoCancellerOptStereo, CancelsStereoEcho) {
    EchoPath pl, pr;
    pr.seed = 99;
    pr.delaySamples = 2400;
    const int n = 6 * kSampleRate;
    auto L = MakeEcho(pl, n), R = MakeEcho(pr, n);
    std::vector<float> mic(n), render(2 * kFrameSize), lin(n), out(n);
    for (int i = 0; i < n; ++i) mic[i] = L.mic[i] + R.echo[i];
    Aec a;
    auto frame = [&](int t) {
        std::copy_n(&L.far[t * kFrameSize], kFrameSize, render.begin());
        std::copy_n(&R.far[t * kFrameSize], kFrameSize, render.begin() + kFrameSize);
        ASSERT_EQ(0, a.aec.ProcessCapture(&mic[t * kFrameSize], render.data(), 2, &lin[t * kFrameSize],
                                          &out[t * kFrameSize]));
    };
    for (int t = 0; t < 200; ++t) frame(t);
    {
        qix_test::AudioThreadScope rt("stereo in-house frames");
        for (int t = 200; t < n / kFrameSize; ++t) frame(t);
    }
    EXPECT_EQ(2, a.aec.ActiveRenderChannels());
    EXPECT_GT(ErleDb(mic, lin, 4 * kSampleRate, 5 * kSampleRate), 10.0);
    EXPECT_GT(ErleDb(mic, out, 4 * kSampleRate, 5 * kSampleRate), 30.0);
}

}  // namespace
}  // namespace EchoCancellerOpt
