/*
 * Runs the echo canceller component on synthetic signals and on hand-set share fields, checking
 * its outputs, status codes, traces and statistics. Input, settings and results all travel through
 * one AudioDataShare, which Wiring points at the test's own buffers. A tested frame goes through
 * Process first, which may take up settings, carry out a reset or redirect the output pointer, and
 * then through UpdateAECInfoForLog, which derives the logged figures. The cancellation test
 * compares the component with RunAlone, a direct run of the canceller on the same signals. The
 * remaining tests cover frames passed through, settings and reset marks, the delayed power
 * windows, the noise reduction decision and the factories.
 */
#include "processing/AudioAecComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "EchoPathSignals.h"
#include "dsp/echo/alpha/AlphaAec.h"
#include "moru/MrTrace.h"
#include "processing/AudioComponentFactory.h"
#include "processing/AudioVornAecComponent.h"
#include "support/AudioThreadHarness.h"

using ulmarin::AudioAecComponent;
using ulmarin::AudioDataShare;

namespace {

// A share wired like the record chain's: near, far and two output buffers of
// one frame, settings of an alpha canceller with its NLP on.
struct Wiring {
    explicit Wiring(uint32_t frame) : out(frame), linear(frame), near(frame), far(frame) {
        ulmarin::ZeroShare(share);
        auto& a = share.aec_property;
        a.enable = 1;
        a.aec_type = AUDIO_AEC_TYPE_ALPHA;
        a.nlp_enable = 1;
        // Process takes up settings only while this mark is set, so a fresh Wiring configures the
        // component on its first frame.
        a.config_changed = 1;
        a.near_samples = a.far_samples = a.out_samples = frame;
        a.far_channels = 1;
        Rewire();
    }
    // Process may leave out_data pointing at the near buffer, so the pointers are set again before
    // a frame whose output matters. They refer to this object's own vectors; a copied Wiring would
    // still point at the buffers of its source.
    void Rewire() {
        share.aec_property.near_data = near.data();
        share.aec_property.far_data = far.data();
        share.aec_property.out_data = out.data();
        share.aec_property.linear_out_data = linear.data();
    }
    AudioDataShare share;
    std::vector<float> out, linear, near, far;
};

// Output of a whole run, frame after frame, so that sample positions match those of the input
// signals.
struct Outputs {
    std::vector<float> out, linear;
};

// The canceller on its own, set as the component sets it for an alpha type
// with the NLP on and every optional switch off: the reference figures.
Outputs RunAlone(int rate, const echo_path::Signals& s) {
    AAEC::AAEC_Param prm{3, 0.5f, 1.0f};
    // The library's own delete function is the deleter, so the instance goes back to the library
    // however the function is left.
    std::unique_ptr<AAEC::IAEC, int (*)(AAEC::IAEC*)> a(AAEC::CreateIAECInst(rate, 16.0f, 10.0f, &prm, 1.0f),
                                                         &AAEC::DeleteIAECInst);
    auto* ex = static_cast<AAEC::IAECEx*>(a.get());
    ex->SetNLP_OnOff(AAEC::AEC_ON);
    ex->SetNR_OnOff(AAEC::AEC_OFF);
    // These switches must match what the component sets for the same configuration. A difference
    // in one of them could move the reference away from the component's result by more than the
    // 0.01 dB tolerated below.
    for (int f : {13, 16, 15, 9, 14, 11, 12}) ex->SetFlags(f, false);
    ex->SetFlags(7, true);
    ex->SetFlags(8, true);
    // One frame is 10 ms: 480 samples at 48 kHz, 160 at 16 kHz.
    const int L = rate / 100;
    Outputs r{std::vector<float>(s.mic.size()), std::vector<float>(s.mic.size())};
    // Working copies, so the signals handed to the component's run stay as they were made.
    std::vector<float> mic(s.mic), far(s.far);
    // Only whole frames are processed; a shorter rest at the end would stay zero in both outputs.
    for (size_t k = 0; k + L <= mic.size(); k += L) {
        ex->SetNR_Frozen(false);
        ex->Set_AEC_Far_playback_Vad(0);
        ex->process(&mic[k], &far[k], &r.out[k], L, L, &r.linear[k], 1, nullptr);
        (void)ex->GetAecInfo();
    }
    return r;
}

TEST(AudioAecComponent, CancelsTheEchoAsTheCancellerAloneDoes) {
    // The reference is the canceller run directly on the same signals with
    // the settings the component applies: the component must give the same
    // outputs. The absolute bounds sit a few dB below what that reference
    // reaches on this room (RT60 150 ms, 40 ms bulk delay, 6 dB ERL: linear
    // 16 / 19 dB, output 24.6 / 28.4 dB at 48 / 16 kHz); the linear stage is
    // limited by the part of the tail its six taps span.
    struct Case {
        int rate;
        // Used to line the output up with the microphone signal. With the frame added it gives the
        // FFT length: 544 + 480 = 1024 and 224 + 160 = 384.
        size_t latency;  // FFT length minus frame length
        double minLinear, minOut;
    };
    for (const Case c : {Case{48000, 544, 11.0, 22.0}, Case{16000, 224, 9.0, 22.0}}) {
        SCOPED_TRACE(c.rate);
        echo_path::Path p;
        p.rate = c.rate;
        const int L = c.rate / 100;
        const int frames = 600;
        const auto s = echo_path::Make(p, frames * L);
        const Outputs alone = RunAlone(c.rate, s);

        // The third argument is the tail in samples, 16 ms of the rate: 768 at 48 kHz and 256 at
        // 16 kHz.
        AudioAecComponent comp(c.rate, L, c.rate * 16 / 1000);
        ASSERT_EQ(comp.Init(), 2u);
        Wiring w(L);
        Outputs r{std::vector<float>(s.mic.size()), std::vector<float>(s.mic.size())};
        int echoFrames = 0;
        auto frame = [&](int k) {
            std::memcpy(w.near.data(), &s.mic[k * L], L * sizeof(float));
            std::memcpy(w.far.data(), &s.far[k * L], L * sizeof(float));
            w.Rewire();
            EXPECT_EQ(comp.Process(w.share), 1u) << "the canceller's result";
            EXPECT_EQ(comp.UpdateAECInfoForLog(w.share), 0);
            // Comparing the pointer shows that the frame was really processed, since a passed
            // frame would have it point at near. A failed ASSERT leaves only this lambda, not the
            // test.
            ASSERT_EQ(w.share.aec_property.out_data, w.out.data());
            std::memcpy(&r.out[k * L], w.out.data(), L * sizeof(float));
            std::memcpy(&r.linear[k * L], w.linear.data(), L * sizeof(float));
            // Only the second half is counted, when the canceller has had 300 frames to adapt. The
            // check below then wants more than 150 of these 300 frames flagged.
            if (k >= frames / 2) echoFrames += w.share.aec_property.echo_present;
        };
        for (int k = 0; k < 5; ++k) frame(k);  // warm-up (the first frame applies settings, traces)
        {
            // The scope is opened after the warm-up and closed before the evaluation, so it spans
            // the processing of frames 5 to 599 and nothing else.
            qix_test::AudioThreadScope rt("alpha component frame");
            for (int k = 5; k < frames; ++k) frame(k);
        }
        // The first 60 percent is left out as adaptation time. Ending latency samples early leaves
        // room for reading the delayed output: at 48 kHz the window is 172800 to 287456 of 288000
        // samples.
        const size_t from = s.mic.size() * 6 / 10, to = s.mic.size() - c.latency;
        const double lin = echo_path::ErleDb(s.mic, r.linear, from, to, c.latency);
        const double out = echo_path::ErleDb(s.mic, r.out, from, to, c.latency);
        SCOPED_TRACE(testing::Message() << "ERLE linear " << lin << " dB, out " << out << " dB");
        EXPECT_GT(lin, c.minLinear);
        EXPECT_GT(out, c.minOut);
        EXPECT_NEAR(lin, echo_path::ErleDb(s.mic, alone.linear, from, to, c.latency), 0.01);
        EXPECT_NEAR(out, echo_path::ErleDb(s.mic, alone.out, from, to, c.latency), 0.01);

        // The figures of the last frame: 40 ms = 4 frames of 10 ms.
        const auto& a = w.share.aec_property;
        EXPECT_NEAR(a.echo_delay, 4, 1);
        EXPECT_EQ(a.statistics.delay, a.echo_delay);
        EXPECT_GT(echoFrames, frames / 4) << "echo reported in far-only frames";
        // The warm-up frames count too: 5 + 595 = 600.
        EXPECT_EQ(a.frame_count, static_cast<uint32_t>(frames));
        EXPECT_EQ(a.noise_power_db, w.share.sa_property.noise_level_db);
        EXPECT_LT(a.noise_power_db, -40.0f);
        EXPECT_GT(a.noise_power_db, -120.0f);
        EXPECT_EQ(a.alpha_metrics_state, 4u);
        EXPECT_GT(a.far_power, 0.0f);
        EXPECT_GT(a.near_power, a.out_power);
    }
}

TEST(AudioAecComponent, PassesFramesThroughWhileOffOrUnconfigured) {
    AudioAecComponent comp(48000, 480, 768);
    Wiring w(480);
    std::fill(w.near.begin(), w.near.end(), 0.25f);
    // The value 7 marks the output buffer. Finding it unchanged later shows that passing a frame
    // through moves only the pointer and copies no samples.
    std::fill(w.out.begin(), w.out.end(), 7.0f);
    // Before Init the call fails without consuming config_changed, so the settings stay pending
    // for a later frame.
    EXPECT_EQ(comp.Process(w.share), static_cast<uint32_t>(-1)) << "not Inited";
    EXPECT_EQ(w.share.aec_property.out_data, w.out.data()) << "nothing written";
    EXPECT_EQ(w.share.aec_property.config_changed, 1);
    EXPECT_EQ(comp.Reset(), static_cast<uint32_t>(-1)) << "no active canceller";
    ASSERT_EQ(comp.Init(), 2u);
    EXPECT_EQ(comp.Init(), 2u) << "a second Init changes nothing";

    struct Case {
        const char* name;
        uint8_t configChanged;
        uint8_t enable;
    };
    // Either condition alone is enough to bypass the canceller: enabled but without settings taken
    // up, or settings marked but the component disabled. Both return 0, which tells them from the
    // error value.
    for (const Case c : {Case{"settings never applied", 0, 1}, Case{"switched off", 1, 0}}) {
        SCOPED_TRACE(c.name);
        AudioAecComponent fresh(48000, 480, 768);
        fresh.Init();
        // The preceding case left out_data at near; without this the pointer check could pass on
        // that leftover.
        w.Rewire();
        w.share.aec_property.config_changed = c.configChanged;
        w.share.aec_property.enable = c.enable;
        // Stale figures are planted here to show that a passed frame clears them instead of
        // letting the last values stand.
        w.share.aec_property.echo_level = 3.0f;
        w.share.aec_property.aec_state = 9;
        EXPECT_EQ(fresh.Process(w.share), 0u);
        EXPECT_EQ(w.share.aec_property.out_data, w.near.data());
        EXPECT_EQ(w.share.aec_property.noise_power_db, -120.0f);
        EXPECT_EQ(w.share.sa_property.noise_level_db, -120.0f);
        EXPECT_EQ(w.share.aec_property.echo_level, 0.0f);
        EXPECT_EQ(w.share.aec_property.aec_state, 0);
        EXPECT_EQ(fresh.ProcessedFrames(), 0u);
        EXPECT_EQ(w.out[0], 7.0f);
    }

    // A frame the canceller refuses (far and near lengths differ) passes
    // unchanged instead of leaving the last frame's output in the chain.
    w.share.aec_property.enable = 1;
    // comp itself has not taken up settings yet, as its only Process call came before Init.
    // Without the mark this frame would be bypassed with 0 and never reach the length check.
    w.share.aec_property.config_changed = 1;
    w.Rewire();
    w.share.aec_property.far_samples = 240;
    EXPECT_EQ(comp.Process(w.share), static_cast<uint32_t>(-1));
    EXPECT_EQ(w.share.aec_property.out_data, w.near.data());
    EXPECT_EQ(w.out[0], 7.0f);
}

TEST(AudioAecComponent, AppliesSettingsOnceAndResetsOnRequest) {
    // The capture starts before Init because the creation lines are traced there.
    CMrScopedTraceCapture cap(4);
    AudioAecComponent comp(48000, 480, 768);
    comp.Init();
    EXPECT_TRUE(cap.Sink().Contains("AEC component-create alpha_aec instance, pointer = "));
    EXPECT_TRUE(cap.Sink().Contains(", it's a AAEC."));
    Wiring w(480);
    w.share.aec_property.aec_type = AUDIO_AEC_TYPE_BUILTIN;
    w.share.aec_property.nlp_enable = 0;
    w.share.aec_property.nr_enable = 1;
    EXPECT_EQ(comp.Process(w.share), 1u);
    EXPECT_EQ(w.share.aec_property.config_changed, 0) << "the mark is taken";
    ASSERT_TRUE(comp.HasActiveCanceller());
    EXPECT_TRUE(cap.Sink().Contains("[AEC component] AEC uses default AAEC processing"));
    EXPECT_TRUE(cap.Sink().Contains("[AEC component] AEC setting:: enable aec component =1 enable NR=1 enable AEC=0"));
    // The concrete class gives access to the core's actual NLP state. The pointer is used again
    // after the type changes, so the test relies on the component keeping the same instance across
    // settings.
    auto* facade = dynamic_cast<AAEC::AAEC*>(comp.ActiveCanceller());
    ASSERT_NE(facade, nullptr);
    EXPECT_FALSE(facade->Core().Get_AEC_NLP()) << "NLP switch applied for every type";

    w.share.aec_property.aec_type = AUDIO_AEC_TYPE_ALPHA;
    w.share.aec_property.nlp_enable = 1;
    // Changed fields take effect only with the mark set again, since the first Process cleared it.
    w.share.aec_property.config_changed = 1;
    for (int i = 0; i < 3; ++i) comp.Process(w.share);
    EXPECT_TRUE(facade->Core().Get_AEC_NLP());
    EXPECT_TRUE(cap.Sink().Contains("[AEC component] AEC uses AAEC processing"));
    // One frame before the change and three after it: new settings do not restart the count.
    EXPECT_EQ(comp.ProcessedFrames(), 4u);

    // The reset is carried out before the frame in the same Process call, so the count goes from 4
    // to 0 and then to 1.
    w.share.aec_property.reset_request = 1;
    EXPECT_EQ(comp.Process(w.share), 1u);
    EXPECT_EQ(w.share.aec_property.reset_request, 0);
    EXPECT_EQ(comp.ProcessedFrames(), 1u) << "counted again from the reset";
    EXPECT_EQ(w.share.aec_property.frame_count, 1u);
    EXPECT_TRUE(cap.Sink().Contains("[AEC component] AEC is reseted! aec pointer="));
}

TEST(AudioAecComponent, DelayedNearPowerAndEchoClassesFollowTheTail) {
    // Frame k holds the constant k + 1, so each window's energy is known.
    struct Case {
        uint32_t rate, split;
    };
    for (const Case c : {Case{16000, 64}, Case{48000, 192}}) {
        SCOPED_TRACE(c.rate);
        const uint32_t n = c.rate / 100;
        AudioAecComponent comp(c.rate, n, c.rate * 16 / 1000);
        comp.Init();
        // The near signal is delayed by the tail, so a window begins inside the frame before last,
        // at twice the frame minus the tail: 320 - 256 = 64 and 960 - 768 = 192.
        EXPECT_EQ(comp.SplitPoint(), c.split);
        Wiring w(n);
        // echo_present and double_talk as a canceller would report them.
        const uint8_t echo[] = {0, 1, 1, 1, 0, 1};
        const uint8_t dt[] = {0, 0, 1, 0, 1, 0};
        for (int k = 0; k < 6; ++k) {
            std::fill(w.near.begin(), w.near.end(), float(k + 1));
            std::fill(w.far.begin(), w.far.end(), 0.5f);
            std::fill(w.linear.begin(), w.linear.end(), 0.25f);
            std::fill(w.out.begin(), w.out.end(), 0.125f);
            // Process is not called in this test; the flags and buffers are set by hand, so the
            // statistics do not depend on what a canceller decides.
            w.share.aec_property.echo_present = echo[k];
            w.share.aec_property.double_talk = dt[k];
            ASSERT_EQ(comp.UpdateAECInfoForLog(w.share), 0);
            // For k = 3 at 16 kHz: 9 * 64 = 576 from the previous frame and 4 * 96 = 384 from the
            // one before, together 960 / 160 = 6. Frames before the first count as silence.
            const double a = k >= 1 ? double(k) * k * c.split : 0.0;              // frame k-1, [0, split)
            const double b = k >= 2 ? double(k - 1) * (k - 1) * (n - c.split) : 0.0;  // frame k-2, [split, n)
            EXPECT_NEAR(comp.DelayedNearPower(), (a + b) / n, 1e-4 * (a + b) / n + 1e-9) << k;
        }
        const auto& st = w.share.aec_property.statistics;
        // Classes follow the previous frame's echo flag: frames 2, 3 and 4
        // count (2 and 4 in double talk); frame 5 follows an echo-free frame.
        EXPECT_EQ(st.echo_frames, 3u);
        EXPECT_EQ(st.double_talk_frames, 2u);
        EXPECT_EQ(st.far_only_frames, 1u);
        // Far power is summed over all six frames, whatever their class: 0.5 squared is 0.25,
        // giving 1.5.
        EXPECT_NEAR(st.far_power_sum, 6 * 0.25f, 1e-5);
        EXPECT_NEAR(st.out_sum_double_talk, 2 * 0.125f * 0.125f, 1e-7);
        EXPECT_NEAR(st.linear_out_sum_far_only, 0.25f * 0.25f, 1e-7);
        // Unlike the delayed value, this is the power of the current frame, whose samples are all
        // 6.
        EXPECT_FLOAT_EQ(w.share.aec_property.near_power, 36.0f);

        w.share.aec_property.near_samples = n - 1;
        EXPECT_EQ(comp.UpdateAECInfoForLog(w.share), -1) << "shorter than a frame";
        // The length is put right first, so the missing linear buffer is the only cause left for
        // the next failure.
        w.share.aec_property.near_samples = n;
        w.share.aec_property.linear_out_data = nullptr;
        EXPECT_EQ(comp.UpdateAECInfoForLog(w.share), -1);
    }
}

TEST(AudioAecComponent, NoiseReductionDecisionHysteresis) {
    AudioAecComponent comp(48000, 480, 768);
    int frames = 0;
    // The limit of 2000 ends the loop if the decision never changes; the exact count is checked
    // afterwards.
    while (!comp.NrDecision() && frames < 2000) {
        comp.MakeNRDecision(-40.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 800) << "200 blocks of 4 frames";
    frames = 0;
    while (comp.NrDecision() && frames < 2000) {
        comp.MakeNRDecision(-60.0f);
        ++frames;
    }
    EXPECT_EQ(frames, 480) << "120 blocks";
    // A miss in a block restarts the count.
    for (int i = 0; i < 400; ++i) comp.MakeNRDecision(-40.0f);
    // 400 frames fill 100 blocks, so this quiet frame opens a new block, which the three frames
    // after it complete.
    comp.MakeNRDecision(-70.0f);
    for (int i = 0; i < 3; ++i) comp.MakeNRDecision(-40.0f);
    EXPECT_EQ(comp.MakeNRDecision(-40.0f), 0);
}

TEST(AudioAecComponent, FactoriesMakeBothCancellerComponents) {
    struct Case {
        int32_t rate;
        int tailMinusFrame;
    };
    // At 44100 the sizes of 16 kHz are expected, 256 - 160 = 96, rather than sizes computed from
    // 44100 itself.
    for (const Case c : {Case{48000, 768 - 480}, Case{16000, 256 - 160}, Case{44100, 256 - 160}}) {
        ulmarin::AudioComponentBase* alpha = CreateAudioComponent(1, c.rate, 0);
        auto* a = dynamic_cast<AudioAecComponent*>(alpha);
        ASSERT_NE(a, nullptr) << c.rate;
        EXPECT_EQ(a->TailMinusFrame(), c.tailMinusFrame) << "tail rate x 16 / 1000";
        // Components from CreateAudioComponent are handed back through this call, after which a
        // must not be used. Those from the factory functions below are owned by unique_ptr and
        // deleted directly.
        DestoryAudioComponent(alpha);
        ulmarin::AudioComponentBase* vorn = CreateAudioComponent(2, c.rate, 0);
        EXPECT_NE(dynamic_cast<ulmarin::AudioVornAecComponent*>(vorn), nullptr) << c.rate;
        DestoryAudioComponent(vorn);
    }
    const ulmarin::AudioEchoCancellerFactory f = ulmarin::DefaultEchoCancellerFactory();
    ASSERT_NE(f.create_alpha, nullptr);
    ASSERT_NE(f.create_vorn, nullptr);
    std::unique_ptr<ulmarin::IAudioEchoCancellerComponent> a(f.create_alpha(48000, 480, 768));
    std::unique_ptr<ulmarin::IAudioEchoCancellerComponent> v(f.create_vorn(48000, 480));
    EXPECT_EQ(a->GetType(), ulmarin::kAudioEchoCancellerAlpha);
    EXPECT_FALSE(v->GetInitStatus()) << "the in-house canceller waits for its enable";
}

}  // namespace
