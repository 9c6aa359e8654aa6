// The receive channel's decode rules that show in its state (waveform-codec
// silence and fades, comfort noise, stereo content), its switches and hooks,
// the jitter-status record and the configuration set-up.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "foundation/QixAeMediaBlock.h"
#include "codecchannel/PlaybackFrameTools.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "stovara/TavConfigHelper.h"
#include "support/RecordingSinks.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"

namespace {

using recvtest::OpusToneSource;
using recvtest::RtpPacket;

class PlaybackControlTest : public recvtest::RecvClockTest {
protected:
    void TearDown() override { tavStore::TavConfigStore::Reset(); }
    CQixAePlaybackChannel rx{0, MakeQixWaveFormat(48000, 1, 16), true, 42};
};

// A-law packets of a constant 20 ms level (0x80: +8 in 13-bit, a small constant).
RtpPacket ALawPacket(uint16_t seq) { return recvtest::ALawPacket(seq, 0x80); }

TEST_F(PlaybackControlTest, WaveformSilenceIsZerosAfterAFadeOfTheDelayedTail) {
    RtpPacket p = ALawPacket(1);
    auto* sample = audio_jitter_buffer::CQixAERTPSample::New();
    sample->InitializeData(p.payload.data(), 160, 9, 1, 160, 8, false, 0, 0, 1, true, 0);
    CQixAeMediaBlock* audio = nullptr;
    ASSERT_EQ(rx.DoDecode(sample, audio), 0);
    audio_jitter_buffer::CQixAERTPSample::Release(sample);
    ASSERT_NE(audio, nullptr);
    const short* pcm = reinterpret_cast<const short*>(audio->GetReadPtr());
    const int n = static_cast<int>(audio->GetLength() / 2);
    ASSERT_EQ(n, 960) << "20 ms at the 48 kHz media rate";
    std::vector<short> last(pcm + n - 128, pcm + n);
    ASSERT_EQ(rx.SmoothDoZero(audio, kPlaybackFadeNone), 0);
    audio->ReleaseReference();
    // The loss run ends (type 3): 10 ms of zeros, and the fade-out shapes the
    // 128 audio samples still in the delay line.
    CQixAeMediaBlock* quiet = nullptr;
    ASSERT_EQ(rx.DoDecodePlc(quiet, true), 0);
    ASSERT_NE(quiet, nullptr);
    ASSERT_EQ(quiet->GetLength(), 960u) << "10 ms of 16-bit mono";
    ASSERT_EQ(rx.SmoothDoZero(quiet, kPlaybackFadeOut), 0);
    const short* q = reinterpret_cast<const short*>(quiet->GetReadPtr());
    for (int i = 0; i < 128; ++i) {
        EXPECT_EQ(q[i], static_cast<short>(static_cast<int>(last[static_cast<size_t>(i)]) * (128 - i) / 128)) << i;
    }
    for (int i = 128; i < 480; ++i) ASSERT_EQ(q[i], 0) << i;
    quiet->ReleaseReference();
}

TEST_F(PlaybackControlTest, ComfortNoiseNeverReplacesTheOpusDecoder) {
    OpusToneSource src(500, 8000);
    RtpPacket first = src.Next();
    auto* sample = audio_jitter_buffer::CQixAERTPSample::New();
    sample->InitializeData(first.payload.data(), static_cast<uint32_t>(first.payload.size()), 0x1234, 1, 0, 101, false,
                           0, 0, 1, true, 0);
    CQixAeMediaBlock* block = nullptr;
    EXPECT_EQ(rx.DoDecode(sample, block), 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->GetLength(), 1920u);
    block->ReleaseReference();
    IQixAECodec* opus = rx.GetCodecInstance();
    ASSERT_NE(opus, nullptr);
    sample->SetPayloadType(13);
    rx.DoDecode(sample, block);
    if (block != nullptr) block->ReleaseReference();
    EXPECT_EQ(rx.GetCodecInstance(), opus);
    EXPECT_EQ(rx.GetCodecType()->pltype, 101);
    EXPECT_EQ(rx.DoDecode(nullptr, block), static_cast<int>(TAV_E_INVALIDARG));
    audio_jitter_buffer::CQixAERTPSample::Release(sample);
}

TEST_F(PlaybackControlTest, StereoContentDecodesTwoChannelsAndLeavesPlanar) {
    rx.setIdentityInPlaybackChannel((3ull << 32) | 5);
    rx.SetStereoDecodeEnabled(true);
    rx.EnableStereoTSM(true);
    // A stereo Opus packet (TOC stereo bit) from libopus.
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    std::vector<int16_t> pcm(2 * 960);
    qix_test::ToneGenerator left(500, 48000, 8000), right(1000, 48000, 8000);
    for (int i = 0; i < 960; ++i) {
        pcm[2 * i] = static_cast<int16_t>(left.Next());
        pcm[2 * i + 1] = static_cast<int16_t>(right.Next());
    }
    std::vector<uint8_t> packet(1000);
    std::vector<RtpPacket> packets;
    for (int k = 0; k < 40; ++k) {
        const int n = opus_encode(enc, pcm.data(), 960, packet.data(), 1000);
        RtpPacket p;
        p.payload.assign(packet.begin(), packet.begin() + n);
        p.data.byPayloadType = 101;
        p.data.wSequence = static_cast<uint16_t>(10 + k);
        p.data.dwTimestamp = 960u * k;
        p.data.dwSSRC = 3;
        packets.push_back(p);
    }
    opus_encoder_destroy(enc);
    ulmarin::AudioFrame frame;
    size_t next = 0;
    for (int t = 0; t < 600; t += 10) {
        if (t % 20 == 0 && next < packets.size()) rx.InputRtpData(packets[next++].Record(), nullptr);
        rx.PrepareRawData(960);
        frame.planar = 0;
        rx.GetRawData(&frame, 480);
        AdvanceMs(10);
    }
    EXPECT_EQ(rx.GetDecodeChannels(), 2);
    EXPECT_EQ(frame.channels, 2u);
    EXPECT_EQ(frame.planar, 1);
    EXPECT_EQ(frame.stream_type, 2u);
    // Planar halves: the left tone in 0..479, the right one in 480..959.
    std::vector<float> l(frame.samples, frame.samples + 480), r(frame.samples + 480, frame.samples + 960);
    double el = 0, er = 0;
    for (int i = 0; i < 480; ++i) {
        el += l[i] * l[i];
        er += r[i] * r[i];
    }
    EXPECT_GT(el, 0.0);
    EXPECT_GT(er, 0.0);
}

TEST_F(PlaybackControlTest, PowerReportEvery500PullsSaysMinus128WithoutDecodedFrames) {
    CMrScopedTraceCapture capture(2);
    rx.Start();
    for (int i = 0; i < 499; ++i) rx.PrepareRawData(960);
    EXPECT_FALSE(capture.Sink().Contains("Power of decoded channel"));
    rx.PrepareRawData(960);
    EXPECT_TRUE(capture.Sink().Contains("[Playback_Audio_Processing] Power of decoded channel 0 = -128"));
    EXPECT_EQ(rx.NoPacketFrames(), 0u) << "cleared with the report";
}

TEST_F(PlaybackControlTest, AFullModifierIsNotPulledAgain) {
    rx.Start();
    rx.PrepareRawData(960);  // 10 ms of zeros from the empty buffer
    EXPECT_EQ(rx.GetRequestedSamples(), 480u);
    rx.PrepareRawData(200);  // already held: no pull, the last request stays
    EXPECT_EQ(rx.GetRequestedSamples(), 480u);
}

TEST_F(PlaybackControlTest, CodecStatisticsOnlyWithADecoder) {
    tagQixAECodecStatistics st;
    st.PtType = 77;
    EXPECT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.PtType, 77) << "left alone without a decoder";
    ASSERT_EQ(rx.SetCodecByPayload(101, 0), 0);
    EXPECT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.PtType, 101);
    EXPECT_EQ(rx.SetCodecByPayload(96, 0), static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(rx.GetCodecType()->pltype, 101) << "an unknown type keeps the decoder";
    EXPECT_EQ(rx.DestroyAudioCodec(), 0);
    EXPECT_EQ(rx.GetCodecType()->pltype, -1);
    EXPECT_EQ(rx.GetCodecInstance(), nullptr);
}

TEST_F(PlaybackControlTest, StartReportAndJitterRecordsReachTheirSinks) {
    qix_test::RecordingMetricsSink sink;
    rx.SetChannelMetricsSink(&sink);
    rx.Start();
    ASSERT_EQ(sink.OfType(13).size(), 1u);
    const QixAEChannelMetricsInfo start = sink.OfType(13)[0].As<QixAEChannelMetricsInfo>();
    EXPECT_EQ(start.restart, 1);
    EXPECT_EQ(start.noise_removal_status, -1);
    EXPECT_EQ(start.talker_mode_status, -1);
    EXPECT_EQ(sink.OfType(13)[0].size, 192);
    audio_jitter_buffer::QixAEJitterBufMetricsInfoEx m{};
    rx.ReportJitterBufferMetrics(m);
    ASSERT_EQ(sink.OfType(4).size(), 1u);
    EXPECT_EQ(sink.OfType(4)[0].size, 140);

    // The entity's 56-byte jitter record keeps bytes 8-19, 32-51 of the statistics.
    rx.setIdentityInPlaybackChannel(0x1234);
    ASSERT_NE(rx.GetStatEntity(), nullptr);
    QixAEAJBStatistics st;
    uint8_t* b = reinterpret_cast<uint8_t*>(&st);
    for (size_t i = 0; i < sizeof st; ++i) b[i] = static_cast<uint8_t>(i + 1);
    rx.onJitterBufferStatisticsDataChanged(st, 41, 38);
    const tavStore::StovaraEntity::Snapshot snap = rx.GetStatEntity()->GetSnapshot();
    ASSERT_EQ(snap.jitterRecord.size(), 56u);
    for (size_t i = 0; i < 56; ++i) {
        const bool kept = (i >= 8 && i < 20) || (i >= 32 && i < 52);
        EXPECT_EQ(snap.jitterRecord[i], kept ? static_cast<uint8_t>(i + 1) : 0) << i;
    }
    EXPECT_EQ(snap.jitterA, 41);
    EXPECT_EQ(snap.jitterB, 38);
    EXPECT_EQ(snap.payloadType, -1) << "no decoder: reported as none";
}

struct CountingHook : IQixMediaProcess {
    int ProcessMediaData(int channelId, void*, unsigned bytes, QixWaveFormat f) override {
        ++calls;
        lastChannel = channelId;
        lastBytes = bytes;
        lastBits = f.wBitsPerSample;
        return 0;
    }
    int calls = 0, lastChannel = -1;
    unsigned lastBytes = 0, lastBits = 0;
};

TEST_F(PlaybackControlTest, MediaProcessHookIsSetOnlyWhileNotStarted) {
    CountingHook hook;
    rx.Start();
    rx.SetMediaProcess(true, &hook);  // ignored while started
    ulmarin::AudioFrame f;
    rx.PrepareRawData(960);
    rx.GetRawData(&f, 480);
    EXPECT_EQ(hook.calls, 0);
    rx.Stop();
    rx.SetMediaProcess(true, &hook);
    rx.PrepareRawData(960);
    rx.GetRawData(&f, 480);
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.lastBytes, 480u * 4u);
    EXPECT_EQ(hook.lastBits, 32u);
    rx.SetMediaProcess(false, nullptr);
    rx.GetRawData(&f, 480);
    EXPECT_EQ(hook.calls, 1);
}

TEST_F(PlaybackControlTest, ChannelAgcIsMadeOnItsFirstFrameAndResetWhenSwitchedOff) {
    ulmarin::AudioFrame f;
    rx.EnableChannelProcess(true);
    rx.PrepareRawData(960);
    rx.GetRawData(&f, 480);
    EXPECT_NE(rx.ChannelAgc(), nullptr);
    rx.EnableChannelProcess(false);
    EXPECT_TRUE(rx.ChannelProcessResetPending());
    rx.PrepareRawData(960);
    rx.GetRawData(&f, 480);
    EXPECT_FALSE(rx.ChannelProcessResetPending());

    // A content stream never runs the per-channel AGC.
    CQixAePlaybackChannel content(1, MakeQixWaveFormat(48000, 1, 16), true, 42);
    content.setIdentityInPlaybackChannel(3ull << 32);
    content.EnableChannelProcess(true);
    content.PrepareRawData(960);
    content.GetRawData(&f, 480);
    EXPECT_EQ(content.ChannelAgc(), nullptr);
}

TEST_F(PlaybackControlTest, ClearAndDestroyLeaveAChannelThatDecodesAgain) {
    OpusToneSource src(500, 8000);
    ulmarin::AudioFrame f;
    // 400 ms of play-out at 10 ms, a packet every 20 ms.
    auto play400Ms = [&] {
        for (int t = 0; t < 400; t += 10) {
            if (t % 20 == 0) {
                RtpPacket p = src.Next();
                rx.InputRtpData(p.Record(), nullptr);
            }
            rx.PrepareRawData(960);
            rx.GetRawData(&f, 480);
            AdvanceMs(10);
        }
    };
    play400Ms();
    ASSERT_NE(rx.GetCodecInstance(), nullptr);
    EXPECT_EQ(rx.ClearBufferedData(), 0);
    EXPECT_EQ(rx.GetJitterBuffer()->GetBufferSize(), 0);
    EXPECT_EQ(rx.DestroyAudioCodec(), 0);
    EXPECT_EQ(rx.GetCodecInstance(), nullptr);
    const uint32_t decodedBefore = rx.DecodeOkCount();
    play400Ms();
    EXPECT_NE(rx.GetCodecInstance(), nullptr) << "the next packet made a decoder again";
    EXPECT_GT(rx.DecodeOkCount(), decodedBefore);
}

TEST_F(PlaybackControlTest, JitterStatusKeepsTheCallersBytesAndNamesTheChannel) {
    QIXAEJitterInfo info;
    std::memset(info.bytes, 0xAB, sizeof info.bytes);
    ASSERT_EQ(rx.GetChannelJitterStatus(info), 0);
    for (int i = 32; i < 40; ++i) EXPECT_EQ(info.bytes[i], 0xAB) << i;
    int32_t id = -1;
    std::memcpy(&id, info.bytes + 28, 4);
    EXPECT_EQ(id, 0);
    float speed = 0;
    std::memcpy(&speed, info.bytes + 40, 4);
    EXPECT_EQ(speed, 1.0f);
    RX q;
    std::memset(q.bytes, 0, sizeof q.bytes);
    ASSERT_EQ(rx.getRXData(q), 0);
    uint16_t absMax = 0;
    std::memcpy(&absMax, q.bytes + 14, 2);
    EXPECT_EQ(absMax, 3500);
}

TEST_F(PlaybackControlTest, ConfigurationBySessionTypeAndToggles) {
    EXPECT_EQ(rx.InitTavConfig(42, static_cast<tav::TavSessionType>(1), static_cast<tav::TavDirection>(0)),
              static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(rx.InitTavConfig(42, tav::TavSessionType_Share, static_cast<tav::TavDirection>(0)), 0);
    EXPECT_FALSE(rx.EnableOpusLongRed());
    tavStore::TavConfigStore::SetFeatureToggle(252, tavStore::ConfigData(true));
    tavStore::TavConfigStore::SetFeatureToggle(256, tavStore::ConfigData(true));
    tavStore::TavConfigStore::SetFeatureToggle(343, tavStore::ConfigData(true));
    tavStore::TavConfigStore::SetFeatureToggle(
        144, tavStore::ConfigData(R"({"window_size":"3000","mac":{"underrun_thd":"8"}})"));
    EXPECT_EQ(rx.InitTavConfig(42, tav::TavSessionType_Audio, static_cast<tav::TavDirection>(0)), 0);
    EXPECT_TRUE(rx.EnableOpusLongRed());
    EXPECT_EQ(rx.GetRedType(), 1u) << "long RED with the dot-product switch and toggle 256";
    EXPECT_EQ(rx.GetCodecCreationFlag(), 1);
    EXPECT_EQ(rx.UnderrunMonitor().WindowSizeMs(), 3000u);
    EXPECT_EQ(rx.UnderrunMonitor().UnderrunThreshold(), 8u);
    // A later value of toggle 144 arrives through its subscription.
    tavStore::TavConfigStore::SetFeatureToggle(144, tavStore::ConfigData(R"({"window_size":"1500"})"));
    EXPECT_EQ(rx.UnderrunMonitor().WindowSizeMs(), 1500u);
}

TEST_F(PlaybackControlTest, ReceivedStatisticsAndPassThroughsWithAJitterBuffer) {
    EXPECT_EQ(rx.SetJitterBufferDelay(100, 3000), 0);
    int mn = 0, mx = 0;
    EXPECT_EQ(rx.GetJitterBufferDelay(mn, mx), 0);
    EXPECT_EQ(mn, 100);
    EXPECT_EQ(rx.SetPlaybackCNGFlag(true), 0);
    tavqi::AudioConcealmentLevelMetrics m{0, 0, 0, 99};
    rx.GetAudioConcealmentLevelMetrics(m);
    EXPECT_EQ(m.reserved, 0u);
    unsigned a = 1, b = 1, c = 1;
    EXPECT_EQ(rx.GetReceivedPacketsStatistics(a, b, c), 0);
    EXPECT_EQ(a + b + c, 0u);
    unsigned e = 5;
    EXPECT_EQ(rx.GetChannelEnegy(e), 0);
    EXPECT_EQ(e, 0u);
}

}  // namespace
