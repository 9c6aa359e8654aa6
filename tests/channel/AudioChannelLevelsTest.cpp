// Level values the record channel publishes for the engine's queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "processing/RecordAudioProcessing.h"
#include "support/AudioThreadHarness.h"
#include "processing/EchoPathSignals.h"
#include "support/TestSignals.h"

using namespace ulmarin;

namespace {
constexpr uint32_t kRate = 48000;
constexpr int kFrame = 480;
}  // namespace

TEST(AudioChannelLevels, RecordChannelPublishesItsChainValues) {
    AudioRecordChannelImpl ch(kRate, nullptr, nullptr);
    EXPECT_EQ(ch.LevelValue(), 0.0f);
    EXPECT_EQ(ch.InputNoiseLevelDb(), -100.0f) << "unknown before the chain ran";
    EXPECT_EQ(ch.EchoReturnLoss(), 0.0f);
    EXPECT_EQ(ch.ActiveSpeakerState(), 0);
    ASSERT_EQ(ch.Init(), 0u);
    // No canceller and no digital gain: the chain's output is its input.
    ch.UpdateSwitches([](RecordSwitches& s) {
        s.ec_enable = 0;
        s.dagc_enable = 0;
    });
    RaiseMark(ch.Share().aec_property.config_changed);
    RaiseMark(ch.Share().dagc_property.config_changed);
    ASSERT_EQ(ch.Start(), 0u);
    // 1 kHz at 48 kHz: whole periods per frame, so each frame's mean square
    // is exactly amplitude^2 / 2.
    const double amplitude = 8000.0;
    auto pcm = qix_test::Tone<short>(kFrame, 1000.0, kRate, amplitude);
    ch.OnCaptureData(pcm.data(), kFrame, kRate);  // settings, first frame
    EXPECT_EQ(ch.InputNoiseLevelDb(), -100.0f) << "copied back before the first frame ran";
    qix_test::RtCounts counts;
    {
        qix_test::AudioThreadScope rt("record channel level publishing");
        for (int i = 0; i < 50; ++i) ch.OnCaptureData(pcm.data(), kFrame, kRate);
        counts = rt.Counts();
        rt.Dismiss();
    }
    EXPECT_EQ(counts.allocs, 0u);
    EXPECT_EQ(counts.frees, 0u);
    EXPECT_EQ(counts.locks, 0u);
    ch.ConfigProcessing();  // the copy-back of the last frame
    const AudioDataShare& chain = ch.RecordChain()->Share();
    EXPECT_EQ(ch.LevelValue(), chain.time_domain.out_level);
    EXPECT_EQ(ch.EchoReturnLoss(), chain.aec_property.echo_level);
    EXPECT_EQ(ch.InputNoiseLevelDb(), chain.sa_property.noise_level_db);
    EXPECT_NE(ch.InputNoiseLevelDb(), -100.0f);
    const double a = amplitude / 32768.0;
    const double expected = a * a / 2.0;
    EXPECT_NEAR(ch.LevelValue(), expected, expected * 0.01) << "a tone of " << 10 * std::log10(expected) << " dB";
}

// A near-end talker (speech-like noise in bursts, pauses at the microphone's
// noise floor) with a silent far end: the alpha canceller's active-speaker
// detector decides "active", which the record channel publishes. A reset
// reads 0 at once and clears the detector, so the state stays 0 through the
// pause that follows (an uncleared detector would still stand at 1 there, its
// duration falling one frame at a time). With echo cancellation off the
// detector does not run and the state reads 0.
TEST(AudioChannelLevels, ActiveSpeakerStateIsTheCancellersDecision) {
    echo_path::Path talker;
    talker.farRms = 0.1;
    talker.seed = 5;
    const int frames = 400;
    const echo_path::Signals s = echo_path::Make(talker, (frames + 60) * kFrame);
    std::mt19937 rng(9);
    std::normal_distribution<double> floorNoise(0.0, 30.0);  // about -60 dBFS
    auto chunk = [&](int k, bool talking) {
        std::vector<short> pcm(kFrame);
        for (int i = 0; i < kFrame; ++i) {
            const double v = (talking ? s.far[static_cast<size_t>(k) * kFrame + i] * 32767.0 : 0.0) + floorNoise(rng);
            pcm[i] = static_cast<short>(std::max(-32768.0, std::min(32767.0, v)));
        }
        return pcm;
    };
    auto talks = [](int k) { return k % 60 < 40; };  // 0.4 s talk, 0.2 s pause

    for (const bool ec : {true, false}) {
        SCOPED_TRACE(ec ? "echo cancellation on" : "echo cancellation off");
        AudioRecordChannelImpl ch(kRate, nullptr, nullptr);
        ASSERT_EQ(ch.Init(), 0u);
        ch.UpdateSwitches([ec](RecordSwitches& sw) { sw.ec_enable = ec ? 1 : 0; });
        RaiseMark(ch.Share().aec_property.config_changed);
        ASSERT_EQ(ch.Start(), 0u);
        int firstActive = -1;
        for (int k = 0; k < frames && firstActive < 0; ++k) {
            auto pcm = chunk(k, talks(k));
            ch.OnCaptureData(pcm.data(), kFrame, kRate);
            ch.ConfigProcessing();  // publishes this frame's decision
            if (ch.ActiveSpeakerState() == 1) firstActive = k;
        }
        if (!ec) {
            EXPECT_EQ(firstActive, -1) << "no detector runs";
            continue;
        }
        ASSERT_GE(firstActive, 0) << "the talker is found";
        EXPECT_EQ(ch.ActiveSpeakerState(), ch.RecordChain()->Share().aec_property.active_speaker_state);

        // Talk on to the end of the burst, then reset and stay silent.
        int k = firstActive + 1;
        for (; talks(k); ++k) {
            auto pcm = chunk(k, true);
            ch.OnCaptureData(pcm.data(), kFrame, kRate);
        }
        ch.ConfigProcessing();
        ASSERT_EQ(ch.ActiveSpeakerState(), 1);
        ch.RequestActiveSpeakerReset();
        EXPECT_TRUE(ch.ActiveSpeakerResetPending());
        EXPECT_TRUE(ch.ConfigChanged()) << "the settings block is marked changed";
        {
            qix_test::AudioThreadScope rt("record channel applying the reset");
            ch.ConfigProcessing();
        }
        EXPECT_FALSE(ch.ActiveSpeakerResetPending()) << "taken once by the processing thread";
        EXPECT_EQ(ch.ActiveSpeakerState(), 0) << "void at once";
        for (int j = 0; j < 15; ++j, ++k) {
            auto pcm = chunk(k, false);
            ch.OnCaptureData(pcm.data(), kFrame, kRate);
            ch.ConfigProcessing();
            ASSERT_EQ(ch.ActiveSpeakerState(), 0) << "pause frame " << j << " after the reset";
        }
        EXPECT_EQ(ch.RecordChain()->Share().aec_property.active_speaker_reset_request, 0) << "the canceller took it";
    }
}
