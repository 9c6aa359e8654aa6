/*
 * Runs the echo-cancelling component frame by frame through a share struct and checks its results.
 * Most tests set fields and buffer pointers in the share, call CheckConfig so that a canceller
 * exists, then Process, and read the results back from the same share. One test compares the
 * component with each canceller run directly on the same signals; others cover which generation
 * gets created and how refused frames are passed on. The remaining tests drive the near-frame
 * delay, which needs no canceller: they feed frames of known value and read off the delay from
 * what comes back in the near buffer.
 */
#include "processing/AudioVornAecComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "EchoPathSignals.h"
#include "dsp/echo/inhouse/EchoCancellerGen1.h"
#include "dsp/echo/inhouse/EchoCancellerOpt.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"

using ulmarin::AudioDataShare;
using ulmarin::AudioVornAecComponent;

namespace {

// 10 ms at 48 kHz, the one rate at which the tests below expect a canceller to be created.
constexpr int kFrame = 480;
// One frame plus 64 samples. The echo measurement gets this as its latency, and its window stops
// this many samples before the end of the signal.
constexpr size_t kLatency = 544;

// Holds the share together with the buffers it points into, so the pointers stay good as long as
// the object lives and its vectors are not resized. A copy would still point into the buffers of
// the object it was copied from. Process can redirect out_data and some tests null a pointer, so a
// test that needs the original wiring again has to restore it or build a new object.
struct Wiring {
    Wiring() : near(kFrame), far(kFrame), out(kFrame), linear(kFrame) {
        ulmarin::ZeroShare(share);
        auto& a = share.aec_property;
        a.near_samples = a.far_samples = a.out_samples = kFrame;
        a.far_channels = 1;
        // Joint NLP on with the performance switch set gives version 1, the same version the
        // directly run generation 2 is set to.
        a.joint_nlp_enable = 1;
        a.is_joint_nlp_v3_disabled_by_perf = 1;
        // The delay tests below rely on this default: an echo_figure_a of 10 or 20 lies under it
        // and starts nothing, while 40 and 50 are enough.
        a.delay_valid_threshold = AudioVornAecComponent::kDefaultDelayValidThreshold;
        a.near_data = near.data();
        a.far_data = far.data();
        a.out_data = out.data();
        a.linear_out_data = linear.data();
    }
    AudioDataShare share;
    std::vector<float> near, far, out, linear;
};

// Both signals are as long as the microphone signal, with each frame stored at the offset of its
// input and no latency taken out.
struct Outputs {
    std::vector<float> out, linear;
    int delay = 0;
    int confidence = 0;
};

// The canceller of one generation run directly on the same signals.
template <class Impl, class Config, class Step>
Outputs RunAlone(const echo_path::Signals& s, Step step) {
    Config cfg;
    Impl aec(cfg, 1, 1);
    EXPECT_EQ(aec.Init(), 0);
    Outputs r{std::vector<float>(s.mic.size()), std::vector<float>(s.mic.size())};
    // Copies, because the step callbacks take pointers to non-const samples while the signals are
    // const and are used again for the component.
    std::vector<float> mic(s.mic), far(s.far);
    // Whole frames only: samples after the last full frame are not processed and their outputs
    // stay zero.
    for (size_t k = 0; k + kFrame <= mic.size(); k += kFrame) step(aec, &mic[k], &far[k], &r.linear[k], &r.out[k]);
    aec.Free();
    return r;
}

TEST(AudioVornAecComponent, CancelsTheEchoAsTheCancellerAloneDoes) {
    // Reference: each generation run directly with the settings the component
    // gives it (generation 2: mono render, joint NLP version 1, portable
    // platform flag). Bounds from the canceller's own evaluation of this room:
    // linear 15 dB (NLMS misadjustment), output 30 dB (the suppressor leaves
    // near zero while only the far end talks).
    echo_path::Path p;
    // 600 frames of 480 samples are 288000 samples, or 6 s. The measurement starts at 60 %, sample
    // 172800, which leaves the canceller 3.6 s to adapt first.
    const int frames = 600;
    const auto s = echo_path::Make(p, frames * kFrame);
    struct Case {
        const char* name;
        bool stereo;
        uint32_t type;
    };
    for (const Case c : {Case{"generation 2", true, 2}, Case{"generation 1", false, 1}}) {
        SCOPED_TRACE(c.name);
        Outputs alone;
        int aloneDelay = 0;
        if (c.stereo) {
            alone = RunAlone<EchoCancellerOpt::EchoCancellerImpl, EchoCancellerOpt::EchoCancellerConfig>(
                s, [&](EchoCancellerOpt::EchoCancellerImpl& a, float* m, float* f, float* l, float* o) {
                    a.SetJointNlpType(EchoCancellerOpt::kJointNlpV1);
                    a.ProcessCapture(m, f, 1, l, o);
                    EchoCancellerOpt::onlineMetrics om;
                    a.GetAecMetricsOnline(&om);
                    // Overwritten on each frame, so after the run it holds the estimate of the
                    // last frame, which is what the component's echo_delay is compared with.
                    aloneDelay = om.delayIndex;
                });
        } else {
            alone = RunAlone<EchoCanceller::EchoCancellerImpl, EchoCanceller::EchoCancellerConfig>(
                s, [&](EchoCanceller::EchoCancellerImpl& a, float* m, float* f, float* l, float* o) {
                    a.ProcessCapture(m, f, l, o);
                    EchoCanceller::onlineMetrics om;
                    a.GetAecMetricsOnline(&om);
                    aloneDelay = om.delayIndex;
                });
        }

        AudioVornAecComponent comp(48000, kFrame);
        ASSERT_EQ(comp.Init(), 2u);
        Wiring w;
        // Exactly one enable is set per case, because generation 2 wins when both are.
        w.share.aec_property.stereo_aec_enable = c.stereo ? 1 : 0;
        w.share.aec_property.vorn_aec_enable = c.stereo ? 0 : 1;
        Outputs r{std::vector<float>(s.mic.size()), std::vector<float>(s.mic.size())};
        bool validSeen = false;
        uint32_t maxConfidence = 0;
        // CheckConfig comes first since it creates the canceller that Process needs. The outputs
        // are copied away at once because the next frame writes into the same buffers.
        auto frame = [&](int k) {
            comp.CheckConfig(w.share);
            std::memcpy(w.near.data(), &s.mic[k * kFrame], kFrame * sizeof(float));
            std::memcpy(w.far.data(), &s.far[k * kFrame], kFrame * sizeof(float));
            EXPECT_EQ(comp.Process(w.share), 0u);
            EXPECT_EQ(comp.UpdateAECInfoForLog(w.share), 0);
            std::memcpy(&r.out[k * kFrame], w.out.data(), kFrame * sizeof(float));
            std::memcpy(&r.linear[k * kFrame], w.linear.data(), kFrame * sizeof(float));
            // Gathered over the whole run: one frame with an estimate is enough, and the peak
            // confidence counts even if the last frame reports a lower one.
            validSeen = validSeen || w.share.aec_property.echo_delay != 127;
            maxConfidence = std::max(maxConfidence, w.share.aec_property.echo_figure_a);
        };
        frame(0);  // creates the canceller
        ASSERT_TRUE(comp.GetInitStatus());
        EXPECT_EQ(comp.GetType(), c.type);
        for (int k = 1; k < 5; ++k) frame(k);
        {
            // Opened only after the canceller exists, so the work of creating it in frame 0 falls
            // outside the real-time check.
            qix_test::AudioThreadScope rt("in-house component frame");
            for (int k = 5; k < frames; ++k) frame(k);
        }
        const size_t from = s.mic.size() * 6 / 10, to = s.mic.size() - kLatency;
        const double lin = echo_path::ErleDb(s.mic, r.linear, from, to, kLatency);
        const double out = echo_path::ErleDb(s.mic, r.out, from, to, kLatency);
        SCOPED_TRACE(testing::Message() << "ERLE linear " << lin << " dB, out " << out << " dB");
        EXPECT_GT(lin, 15.0);
        EXPECT_GT(out, 30.0);
        // The absolute bounds above would also pass with different settings. Agreement within 0.01
        // dB shows that the component adds nothing of its own to the canceller's result.
        EXPECT_NEAR(lin, echo_path::ErleDb(s.mic, alone.linear, from, to, kLatency), 0.01);
        EXPECT_NEAR(out, echo_path::ErleDb(s.mic, alone.out, from, to, kLatency), 0.01);
        const auto& a = w.share.aec_property;
        EXPECT_EQ(a.echo_delay, aloneDelay);
        EXPECT_TRUE(validSeen) << "a valid estimate (127: none)";
        EXPECT_EQ(a.delay_frames, a.echo_delay - 1);
        EXPECT_EQ(a.statistics.delay, a.echo_delay);
        // Neither alignment method is called in this test, so no correction delay is reported.
        EXPECT_EQ(a.causal_delay, 0);
        EXPECT_GT(a.near_power, a.out_power);
        if (c.stereo) {
            EXPECT_GT(maxConfidence, 0u) << "coherence in percent";
            EXPECT_EQ(a.echo_figure_d, 512u) << "bins behind the spectrum pointer";
            const float* spectrum = nullptr;
            // The bytes at echo_figure_c are themselves a pointer to the spectrum, so they are
            // copied into a pointer variable instead of being read as samples.
            std::memcpy(&spectrum, a.echo_figure_c, sizeof(spectrum));
            EXPECT_NE(spectrum, nullptr);
        }
    }
}

TEST(AudioVornAecComponent, CreatesTheGenerationItsEnableAsksFor) {
    // Declared before the components so that the messages of their creation, replacement and reset
    // are all captured.
    CMrScopedTraceCapture cap(4);
    {
        AudioVornAecComponent comp(16000, 160);
        comp.Init();
        Wiring w;
        // Both enables are on, so the sample rate alone keeps the canceller from being created.
        w.share.aec_property.stereo_aec_enable = 1;
        w.share.aec_property.vorn_aec_enable = 1;
        comp.CheckConfig(w.share);
        EXPECT_FALSE(comp.GetInitStatus()) << "only at 48 kHz";
        EXPECT_EQ(comp.Process(w.share), static_cast<uint32_t>(-1));
        EXPECT_EQ(comp.Reset(), static_cast<uint32_t>(-1));
    }
    AudioVornAecComponent comp(48000, kFrame);
    Wiring w;
    EXPECT_EQ(comp.Process(w.share), static_cast<uint32_t>(-1)) << "not Inited";
    comp.Init();
    comp.CheckConfig(w.share);
    EXPECT_FALSE(comp.GetInitStatus()) << "nothing asked";
    w.share.aec_property.vorn_aec_enable = 1;
    comp.CheckConfig(w.share);
    ASSERT_NE(comp.FirstGeneration(), nullptr);
    EXPECT_EQ(comp.GetType(), 1u);
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC component]-Create echo_canceller instance, pointer = "));
    // vorn_aec_enable stays set: with both enables on, generation 1 is freed and generation 2
    // takes its place, so one instance exists at a time.
    w.share.aec_property.stereo_aec_enable = 1;
    comp.CheckConfig(w.share);
    EXPECT_EQ(comp.FirstGeneration(), nullptr) << "replaced";
    ASSERT_NE(comp.SecondGeneration(), nullptr);
    EXPECT_EQ(comp.GetType(), 2u);
    EXPECT_TRUE(cap.Sink().Contains("Free echo_canceller instance for Vorn AEC opt, pointer = "));
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC component]-Create vorn_aec_opt instance, pointer = "));
    w.share.aec_property.stereo_aec_enable = 0;
    comp.CheckConfig(w.share);
    EXPECT_NE(comp.SecondGeneration(), nullptr) << "never removed, never replaced by generation 1";
    EXPECT_EQ(comp.FirstGeneration(), nullptr);
    // The request is consumed by Process, which clears the flag and still handles the frame
    // normally.
    w.share.aec_property.reset_request = 1;
    EXPECT_EQ(comp.Process(w.share), 0u);
    EXPECT_EQ(w.share.aec_property.reset_request, 0);
    EXPECT_EQ(w.share.aec_property.out_data, w.out.data());
    // A refused frame (no reference, or shorter than 480 samples: the
    // canceller would read past it) passes the near samples on.
    w.share.aec_property.far_data = nullptr;
    EXPECT_EQ(comp.Process(w.share), static_cast<uint32_t>(-1));
    // The near samples are passed on by redirecting the pointer, not by copying. A caller
    // therefore has to read the result through out_data and not from the buffer it supplied.
    EXPECT_EQ(w.share.aec_property.out_data, w.near.data());
    Wiring shortFrame;
    shortFrame.share.aec_property.near_samples = 160;
    shortFrame.share.aec_property.far_samples = 160;
    // A marker value: finding 5 afterwards proves that the refused frame left the output buffer
    // untouched.
    std::fill(shortFrame.out.begin(), shortFrame.out.end(), 5.0f);
    EXPECT_EQ(comp.Process(shortFrame.share), static_cast<uint32_t>(-1));
    EXPECT_EQ(shortFrame.share.aec_property.out_data, shortFrame.near.data());
    EXPECT_EQ(shortFrame.out[0], 5.0f);
    EXPECT_EQ(comp.UpdateAECInfoForLog(shortFrame.share), -1);
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC component] Vorn-AEC-OPT is reseted! vorn_aec_opt pointer="));
}

// With joint NLP on, the neural version runs only when the performance
// switch is clear and the version-2 mode toggle is set; version 1 otherwise.
TEST(AudioVornAecComponent, JointNlpSwitchesSelectTheNeuralVersionOnlyTogether) {
    struct Case {
        uint8_t joint, disabledByPerf, mode2;
        EchoCancellerOpt::JointNlpType want;
    };
    // One case has every switch right; each of the others has a single switch wrong. With joint
    // NLP off the reported type is still version 1.
    for (const Case c : {Case{1, 0, 1, EchoCancellerOpt::kJointNlpV3}, Case{1, 1, 1, EchoCancellerOpt::kJointNlpV1},
                         Case{1, 0, 0, EchoCancellerOpt::kJointNlpV1}, Case{0, 0, 1, EchoCancellerOpt::kJointNlpV1}}) {
        SCOPED_TRACE(testing::Message() << "joint " << int(c.joint) << " disabled " << int(c.disabledByPerf)
                                        << " mode2 " << int(c.mode2));
        AudioVornAecComponent comp(48000, kFrame);
        comp.Init();
        Wiring w;
        w.share.aec_property.vorn_aec_enable = 1;
        w.share.aec_property.stereo_aec_enable = 1;
        w.share.aec_property.joint_nlp_enable = c.joint;
        w.share.aec_property.is_joint_nlp_v3_disabled_by_perf = c.disabledByPerf;
        w.share.aec_property.vorn_nlp_mode2 = c.mode2;
        comp.CheckConfig(w.share);
        ASSERT_NE(comp.SecondGeneration(), nullptr);
        EXPECT_EQ(comp.Process(w.share), 0u);
        EXPECT_EQ(comp.SecondGeneration()->CurrentJointNlpType(), c.want);
    }
}

// Frames whose samples all hold their own number, so a delayed frame shows
// by how much it was delayed.
void FillNumbered(Wiring& w, int k) { std::fill(w.near.begin(), w.near.end(), float(k)); }

TEST(AudioVornAecComponent, FixedPolicyDelaysTheNearFrameByThreeFrames) {
    AudioVornAecComponent comp(48000, kFrame);
    comp.Init();
    Wiring w;
    auto& a = w.share.aec_property;
    a.non_causal_enable = 1;
    a.far_is_content = 1;
    // A negative delay means that the echo reaches the microphone signal ahead of its reference.
    // CausalDelay reports it with the sign turned, here 2, while the fixed lookback is 3 frames
    // whatever the delay.
    a.echo_delay = -2;
    a.echo_figure_a = 20;  // below the threshold: nothing starts
    FillNumbered(w, 1);
    EXPECT_EQ(comp.CorrectAECNonCausalAlignment(w.share), 0u);
    EXPECT_FALSE(comp.Correcting());
    EXPECT_EQ(w.near[0], 1.0f);
    a.echo_figure_a = 50;
    // The near frame is replaced in place. Frames 10 to 12 come out as zeros and frame 13 returns
    // frame 10. Frame 12 would return the earlier frame of ones if that had been stored, so frames
    // seen before the correction starts do not enter the ring.
    for (int k = 10; k < 20; ++k) {
        FillNumbered(w, k);
        EXPECT_EQ(comp.CorrectAECNonCausalAlignment(w.share), 0u);
        EXPECT_EQ(w.near[kFrame - 1], k >= 13 ? float(k - 3) : 0.0f) << k;
    }
    EXPECT_EQ(comp.Lookback(), 3);
    EXPECT_EQ(comp.CausalDelay(), 2);
    a.near_data = nullptr;
    EXPECT_EQ(comp.CorrectAECNonCausalAlignment(w.share), TAV_E_UNSUPPORTED_VALUE);
    a.near_data = w.near.data();
    // The fixed policy drops its delay in the very call that sees sharing end, whereas the
    // adaptive policy below waits for a quiet stretch.
    a.far_is_content = 0;
    FillNumbered(w, 30);
    EXPECT_EQ(comp.CorrectAECNonCausalAlignment(w.share), 0u);
    EXPECT_EQ(comp.Lookback(), 0);
    EXPECT_FALSE(comp.Correcting());
    EXPECT_EQ(w.near[0], 30.0f) << "sharing over: undelayed";
}

TEST(AudioVornAecComponent, AdaptivePolicyOnsetGrowthReuseAndDrop) {
    struct Onset {
        int d, lookback;
    };
    // These values fit one frame more than the size of the delay, with a least lookback of 3 and a
    // greatest of 10: -5 gives 6 and -30 gives 10. CausalDelay is not capped and still reports 30.
    for (const Onset o : {Onset{-1, 3}, Onset{-2, 3}, Onset{-5, 6}, Onset{-30, 10}}) {
        AudioVornAecComponent comp(48000, kFrame);
        comp.Init();
        Wiring w;
        w.share.aec_property.far_is_content = 1;
        w.share.aec_property.echo_delay = o.d;
        w.share.aec_property.echo_figure_a = 40;
        w.share.aec_property.echo_figure_f = 1.0f;
        EXPECT_EQ(comp.AdaptiveCorrectAECNonCausalAlignment(w.share), 0u);
        EXPECT_EQ(comp.Lookback(), o.lookback) << o.d;
        EXPECT_EQ(comp.CausalDelay(), -o.d);
    }

    CMrScopedTraceCapture cap(4);
    AudioVornAecComponent comp(48000, kFrame);
    comp.Init();
    Wiring w;
    auto& a = w.share.aec_property;
    a.far_is_content = 1;
    a.echo_figure_f = 1.0f;  // echo: the quiet level stays
    a.echo_delay = -7;
    a.echo_figure_a = 10;
    comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    EXPECT_EQ(comp.Lookback(), 0) << "validity below the threshold changes nothing";
    // A first lookback of 3 + 1 = 4 frames.
    a.echo_delay = -3;
    a.echo_figure_a = 40;
    FillNumbered(w, 1);
    comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    EXPECT_EQ(comp.Lookback(), 4);
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC-OPT NonCausal] Onset: need_lookback=1, delay=-3, validFlag=40, lookback=4"));
    a.echo_delay = -7;
    FillNumbered(w, 2);
    comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    EXPECT_EQ(comp.Lookback(), 10) << "min(4 + 7, 9) + 1";
    EXPECT_EQ(comp.CausalDelay(), 10);
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC-OPT NonCausal] Adaptive: lookback 4 -> 10, delay=-7"));
    // The delay still reads -7 in these calls, but the lookback is already at its limit of 10 and
    // stays there. Frame 12 returns frame 2, the one stored by the call that made the lookback
    // grow.
    for (int k = 3; k < 15; ++k) {
        FillNumbered(w, k);
        comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
        if (k >= 12) {
            EXPECT_EQ(w.near[0], float(k - 10)) << k;
        }
    }

    // Sharing stops. The quiet level follows the delayed near power of
    // echo-free frames; the lookback goes only on an echo-free frame whose
    // stored frames are all within twice that level.
    a.far_is_content = 0;
    a.echo_delay = 3;
    a.echo_figure_a = 0;
    a.echo_present = 1;
    a.echo_figure_f = 0.1f;
    FillNumbered(w, 20);
    comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    // Correction ends as soon as sharing stops, yet the delay itself remains. Dropping it skips
    // ten frames, 100 ms of microphone signal, at one stroke.
    EXPECT_EQ(comp.Lookback(), 10) << "echo present";
    EXPECT_FALSE(comp.Correcting());
    // Quiet microphone for a while: echo-free frames of tiny samples.
    a.echo_present = 0;
    // The near buffer is refilled on each pass because the alignment call overwrites it with the
    // delayed frame. UpdateAECInfoForLog has to come before that call to see the new samples. The
    // loud frames need about ten passes to leave the ring: frame 14 has a power of 196, against
    // 0.000001 for the quiet ones.
    for (int k = 0; k < 12 && comp.Lookback() > 0; ++k) {
        std::fill(w.near.begin(), w.near.end(), 1e-3f);
        comp.UpdateAECInfoForLog(w.share);
        comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    }
    EXPECT_EQ(comp.Lookback(), 0) << "dropped once the loud stored frames left the ring";
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC-OPT NonCausal] Drop all lookback on sharing stop: 10 -> 0"));
    // Kept apart from the current lookback, so the drop to 0 does not lose the value needed at a
    // restart.
    EXPECT_EQ(comp.HistoricalLookback(), 10);

    // Sharing restarts: the last lookback at once.
    a.far_is_content = 1;
    // A positive delay would not start a correction by itself, so the lookback of 10 can only come
    // from the remembered value.
    a.echo_delay = 2;
    comp.AdaptiveCorrectAECNonCausalAlignment(w.share);
    EXPECT_EQ(comp.Lookback(), 10);
    EXPECT_TRUE(comp.Correcting());
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC-OPT NonCausal] Reuse previous lookback=10 (historical=10) on sharing audio restart"));

    // Reset keeps the lookback and ends the correction.
    comp.Reset();
    EXPECT_EQ(comp.Lookback(), 10);
    EXPECT_FALSE(comp.Correcting());

    // Unsafe near input while delayed.
    a.near_data = nullptr;
    EXPECT_EQ(comp.AdaptiveCorrectAECNonCausalAlignment(w.share), TAV_E_UNSUPPORTED_VALUE);
    // One sample more than a ring slot has room for. The lookback of 10 outlived the Reset, so the
    // frame still goes by way of the ring and its size is checked there.
    std::vector<float> big(AudioVornAecComponent::kRingRoom + 1, 0.5f);
    a.near_data = big.data();
    a.near_samples = static_cast<uint32_t>(big.size());
    EXPECT_EQ(comp.AdaptiveCorrectAECNonCausalAlignment(w.share), TAV_E_OPERATION_FAILED);
    EXPECT_EQ(big[0], 0.5f) << "near frame unchanged";
    EXPECT_TRUE(cap.Sink().Contains("[Vorn-AEC-OPT NonCausal] vimra_memcpy_s (write to lookback) failed, ret="));
}

// The measured window is one frame long and ends 544 samples before the newest sample, the same
// distance as kLatency. After four frames, 1920 samples, it covers samples 896 to 1375. No
// canceller is created here, and UpdateAECInfoForLog still succeeds.
TEST(AudioVornAecComponent, DelayedNearPowerEndsOneTailBeforeTheFrameEnd) {
    AudioVornAecComponent comp(48000, kFrame);
    comp.Init();
    Wiring w;
    EXPECT_EQ(AudioVornAecComponent::kSplitPoint, 416u);
    for (int k = 0; k < 4; ++k) {
        std::fill(w.near.begin(), w.near.end(), float(k + 1));
        ASSERT_EQ(comp.UpdateAECInfoForLog(w.share), 0);
    }
    // Frame 1 (value 2) over [416, 480), frame 2 (value 3) over [0, 416).
    EXPECT_NEAR(comp.DelayedNearPower(), (4.0 * 64 + 9.0 * 416) / 480, 1e-4);
    // The power comes from the near samples alone, but a missing reference still makes the call
    // fail.
    w.share.aec_property.far_data = nullptr;
    EXPECT_EQ(comp.UpdateAECInfoForLog(w.share), -1);
}

}  // namespace
