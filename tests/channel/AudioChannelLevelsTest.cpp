// Level values the record channel publishes for the engine's queries.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "channel/AudioRecordChannelImpl.h"
#include "channel/ChangeMark.h"
#include "processing/RecordAudioProcessing.h"
#include "support/AudioThreadHarness.h"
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

TEST(AudioChannelLevels, ActiveSpeakerResetReachesTheChain) {
    AudioRecordChannelImpl ch(kRate, nullptr, nullptr);
    ASSERT_EQ(ch.Init(), 0u);
    ASSERT_EQ(ch.Start(), 0u);
    auto pcm = qix_test::Tone<short>(kFrame, 1000.0, kRate, 4000.0);
    for (int i = 0; i < 3; ++i) ch.OnCaptureData(pcm.data(), kFrame, kRate);
    ClearMark(ch.RecordChain()->Share().sa_property.reset_request);
    ASSERT_FALSE(ch.ConfigChanged());

    ch.RequestActiveSpeakerReset();
    EXPECT_TRUE(ch.ActiveSpeakerResetPending());
    EXPECT_TRUE(ch.ConfigChanged()) << "the settings block is marked changed";
    {
        qix_test::AudioThreadScope rt("record channel applying the reset");
        ch.ConfigProcessing();
    }
    EXPECT_FALSE(ch.ActiveSpeakerResetPending()) << "taken once by the processing thread";
    EXPECT_TRUE(IsMarkRaised(ch.RecordChain()->Share().sa_property.reset_request));
    EXPECT_FALSE(IsMarkRaised(ch.Share().sa_property.reset_request)) << "handed over, not kept";
    EXPECT_EQ(ch.ActiveSpeakerState(), 0);
    ch.OnCaptureData(pcm.data(), kFrame, kRate);
    EXPECT_FALSE(IsMarkRaised(ch.RecordChain()->Share().sa_property.reset_request)) << "the chain consumed it";
}
