/*
 * Drives a stream encode channel through its states, feeds it 10 ms chunks of 16-bit samples and
 * checks what comes out: error codes, the codec channel it creates, the level meter and the trace
 * lines. Each case builds its own channel and brings it up by Init and then Start, because
 * captured data counts only while the channel runs. The level cases compare the meter with values
 * worked out from the tone's amplitude.
 */
#include "channel/AudioStreamEncodeChannelImpl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "codecchannel/QixAeRecordChannel.h"
#include "foundation/QixAeMediaBlock.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

using namespace ulmarin;

namespace {

// At 48 kHz, 480 samples hold exactly ten periods of a 1 kHz tone, so the mean square is amplitude
// squared over two and repeated chunks join without a jump.
std::vector<short> ToneChunk(size_t n, double amplitude) {
    return qix_test::Tone<short>(n, 1000.0, 48000.0, amplitude);
}

}  // namespace

TEST(AudioStreamEncodeChannel, LifeCycleAndCodecChannel) {
    AudioStreamEncodeChannelImpl ch(48000, nullptr, nullptr);
    EXPECT_EQ(ch.frame_size, 480u);
    // Before Init both Start and codec channel creation are refused, the first by an error code
    // and the second by a null pointer.
    EXPECT_EQ(ch.Start(), TAV_E_WRONG_STATE);
    EXPECT_EQ(ch.CreatQixAeRecordChannel(0), nullptr);
    EXPECT_EQ(ch.Mute(), TAV_E_POINTER) << "no codec channel before Init";
    ASSERT_EQ(ch.Init(), 0u);
    EXPECT_NE(ch.StreamAdapter(), nullptr);
    // A second Init is an error rather than a harmless repeat.
    EXPECT_EQ(ch.Init(), TAV_E_WRONG_STATE);
    CQixAeRecordChannel* codec = ch.CreatQixAeRecordChannel(0x1357);
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(codec->GetChannelId(), 2);
    EXPECT_EQ(codec->GetSSRC(), 0x1357u);
    EXPECT_EQ(codec->GetEncoderThreadName(), "a-enc-stream");
    EXPECT_EQ(ch.Mute(), 0u);
    unsigned v = 0;
    EXPECT_EQ(ch.SetVolume(65535), 0u);
    EXPECT_EQ(ch.GetVolume(v), 0u);
    EXPECT_EQ(v, 65535u);
    EXPECT_EQ(ch.Start(), 0u);
    EXPECT_EQ(codec->GetStatus(), 1) << "started with the channel";
    EXPECT_EQ(ch.Stop(), 0u);
    EXPECT_EQ(ch.UnInit(), 0u);
    EXPECT_EQ(ch.StreamAdapter(), nullptr);
}

TEST(AudioStreamEncodeChannel, InitTavConfigTakesSessionTypesZeroAndThree) {
    AudioStreamEncodeChannelImpl ch(48000, nullptr, nullptr);
    // Only the middle argument varies, so it alone decides between success and
    // TAV_E_UNSUPPORTED_VALUE; no Init is needed first.
    EXPECT_EQ(ch.InitTavConfig(1, 0, 0), 0u);
    EXPECT_EQ(ch.InitTavConfig(1, 3, 0), 0u);
    EXPECT_EQ(ch.InitTavConfig(1, 1, 0), TAV_E_UNSUPPORTED_VALUE);
}

// Reports come on frames 1, 501, 1001...: the first frame after Start gives
// one. The adapter's fixed 5 ms of start silence is the first half of frame 1.
TEST(AudioStreamEncodeChannel, LevelReportOnFirstFrameAndEvery500) {
    CMrScopedTraceCapture cap(4);
    AudioStreamEncodeChannelImpl ch(48000, nullptr, nullptr);
    ASSERT_EQ(ch.Init(), 0u);
    ASSERT_EQ(ch.Start(), 0u);
    const double amplitude = 16384.0;
    auto chunk = ToneChunk(480, amplitude);
    ch.OnCaptureData(chunk.data(), 480, 48000);
    EXPECT_EQ(ch.LevelMeter().FrameCount(), 1u);
    // Frame 1: 240 zeros then 240 tone samples; mean square of the tone half
    // is (a/32767)^2 / 2, so the frame's is half of that.
    const double a = amplitude / 32767.0;
    // With a close to 0.5 this is about -12.04 dB; a frame full of tone would read about -9.03 dB,
    // so the 0.2 tolerance tells them apart.
    const double expected = 10.0 * std::log10(a * a / 4.0);
    EXPECT_NEAR(ch.LevelMeter().AverageDb(), expected, 0.2);
    EXPECT_TRUE(cap.Sink().Contains("[StreamAudioProcessing]  power avr = "));
    const size_t reports = cap.Sink().Count("[StreamAudioProcessing]  power avr = ");
    EXPECT_EQ(reports, 1u);
    // The burst below fills the codec channel's queue (50 blocks in flight);
    // the block pools are grown to that first, as a running call has them.
    {
        std::vector<CQixAeMediaBlock*> warm;
        // All 128 blocks are held at once before any is released; releasing each in turn could
        // hand the same block out again and leave the pool small.
        for (int i = 0; i < 128; ++i) warm.push_back(CQixAeMediaBlock::Acquire());
        for (CQixAeMediaBlock* b : warm) b->ReleaseReference();
    }
    {
        qix_test::AudioThreadScope scope("stream-encode OnCaptureData");
        // These 499 calls bring the count from 1 to 500, one frame short of the next report.
        for (int i = 1; i < 500; ++i) ch.OnCaptureData(chunk.data(), 480, 48000);
    }
    EXPECT_EQ(cap.Sink().Count("[StreamAudioProcessing]  power avr = "), 1u);
    ch.OnCaptureData(chunk.data(), 480, 48000);
    EXPECT_EQ(ch.LevelMeter().FrameCount(), 501u);
    EXPECT_EQ(cap.Sink().Count("[StreamAudioProcessing]  power avr = "), 2u);
    // The half-silent first frame no longer pulls the average down, so the full tone's -9.03 dB is
    // expected.
    EXPECT_NEAR(ch.LevelMeter().AverageDb(), 10.0 * std::log10(a * a / 2.0), 0.2);
}

TEST(AudioStreamEncodeChannel, SilenceReportsMinus127AndStoppedChannelDropsData) {
    AudioStreamEncodeChannelImpl ch(16000, nullptr, nullptr);
    ASSERT_EQ(ch.Init(), 0u);
    std::vector<short> silence(160, 0);
    // This chunk arrives between Init and Start, so it must not advance the frame count that the
    // next chunk takes to 1.
    ch.OnCaptureData(silence.data(), 160, 16000);
    EXPECT_EQ(ch.LevelMeter().FrameCount(), 0u) << "Inited, not running: dropped";
    ASSERT_EQ(ch.Start(), 0u);
    ch.OnCaptureData(silence.data(), 160, 16000);
    EXPECT_EQ(ch.LevelMeter().FrameCount(), 1u);
    // The logarithm of zero power has no finite value, so the meter gives -127 as its floor for
    // both average and maximum.
    EXPECT_FLOAT_EQ(ch.LevelMeter().AverageDb(), -127.0f);
    EXPECT_FLOAT_EQ(ch.LevelMeter().MaximumDb(), -127.0f);
}

TEST(AudioStreamEncodeChannel, ConfigProcessingOnlyClearsTheMark) {
    AudioStreamEncodeChannelImpl ch(48000, nullptr, nullptr);
    ASSERT_EQ(ch.Init(), 0u);
    ASSERT_EQ(ch.Start(), 0u);
    EXPECT_TRUE(ch.ConfigChanged());
    ch.ConfigProcessing();
    EXPECT_FALSE(ch.ConfigChanged());
}
