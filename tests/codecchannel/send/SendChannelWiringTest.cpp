// The send channels behind the channel layer: a tone captured by the
// stream-encode channel leaves its codec channel's encoder thread as Opus
// packets (decoded with libopus as the reference); the share channel's
// factory makes a loopback send channel.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <thread>
#include <vector>

#include "channel/AudioRecordChannelImpl.h"
#include "channel/AudioStreamEncodeChannelImpl.h"
#include "codecchannel/QixAeLoopbackRecordChannel.h"
#include "codecchannel/QixAeRecordChannel.h"
#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

namespace {

TEST(SendChannelWiring, StreamEncodeChannelFramesBecomeOpusPackets) {
    send_test::MockWallClock wall(1700000000000ull);
    send_test::RecordingTransport transport;  // outlives the codec channel
    ulmarin::AudioStreamEncodeChannelImpl stream(48000, nullptr, nullptr);
    ASSERT_EQ(stream.Init(), 0u);
    CQixAeRecordChannel* codec = stream.CreatQixAeRecordChannel(0x77);
    ASSERT_NE(codec, nullptr);
    codec->AddTransport(&transport);
    ASSERT_EQ(stream.Start(), 0u);  // starts the codec channel with Opus
    qix_test::ToneGenerator g(600.0, 48000.0, 10000.0);
    std::vector<short> chunk(480);
    for (int i = 0; i < 100; ++i) {
        g.Fill(chunk.data(), 480);
        stream.OnCaptureData(chunk.data(), 480, 48000);
        // Pace like a device so the queue never fills; the wait is for the
        // encoder thread, not for time.
        for (int w = 0; w < 200000 && codec->GetEncoderThread()->QueueSize() > 4; ++w) std::this_thread::yield();
    }
    for (long i = 0; i < 20000000 && transport.Count() < 48; ++i) std::this_thread::yield();
    stream.Stop();
    std::vector<send_test::SentPacket> p = transport.Take();
    ASSERT_GE(p.size(), 48u);
    int err = 0;
    OpusDecoder* dec = opus_decoder_create(48000, 1, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<float> out;
    std::vector<int16_t> frame(960);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].payloadType, 101);
        EXPECT_EQ(p[i].ssrc, 0x77u);
        EXPECT_EQ(p[i].channelId, 2);
        if (i > 0) {
            EXPECT_EQ(p[i].timestamp - p[i - 1].timestamp, 960u);
        }
        const int n = opus_decode(dec, p[i].payload.data(), static_cast<opus_int32>(p[i].payload.size()),
                                  frame.data(), 960, 0);
        ASSERT_EQ(n, 960);
        for (int k = 0; k < n; ++k) out.push_back(frame[k] / 32768.0f);
    }
    opus_decoder_destroy(dec);
    EXPECT_GT(qix_test::SineSnrDb(out, 9600, out.size(), 600.0, 48000.0), 20.0);
    ASSERT_EQ(stream.UnInit(), 0u);
}

TEST(SendChannelWiring, ShareFactoryMakesLoopbackSendChannel) {
    ulmarin::IQixAeLoopbackRecordChannel* ch =
        QixAeMakeLoopbackRecordChannel(22, MakeQixWaveFormat(48000, 2, 16), 0, 5, "share");
    ASSERT_NE(ch, nullptr);
    auto* impl = dynamic_cast<CQixAeLoopbackRecordChannel*>(ch);
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->GetType(), 3u);
    EXPECT_EQ(impl->GetEncoderThreadName(), "a-enc-share");
    EXPECT_LT(impl->GetSSRC(), 65536u);
    ch->UpdateSSRC(0xABCDEF);
    EXPECT_EQ(impl->GetSSRC(), 0xABCDEFu);
    tagQixAECodecInst opus = send_test::CodecRow(101);
    EXPECT_EQ(ch->SetSendCodec(opus, false), 0);
    EXPECT_EQ(ch->Start(), 0);
    EXPECT_EQ(ch->GetStatus(), ulmarin::IQixAeLoopbackRecordChannel::kStatusStarted);
    EXPECT_EQ(ch->Stop(), 0);
    delete ch;
}

// The record channel's processed frames reach its codec channel (id 20) and
// leave as packets of one continuous stream.
TEST(SendChannelWiring, RecordChannelFramesBecomePackets) {
    send_test::MockWallClock wall(1700000000000ull);
    send_test::RecordingTransport transport;
    ulmarin::AudioRecordChannelImpl rec(48000, nullptr, nullptr);
    ASSERT_EQ(rec.Init(), 0u);
    CQixAeRecordChannel* codec = rec.CreatQixAeRecordChannel(20, 0x99);
    ASSERT_NE(codec, nullptr);
    codec->AddTransport(&transport);
    ASSERT_EQ(codec->Start(), 0);  // the engine starts it
    ASSERT_EQ(rec.Start(), 0u);
    qix_test::ToneGenerator g(500.0, 48000.0, 6000.0);
    std::vector<short> chunk(480);
    for (int i = 0; i < 60; ++i) {
        g.Fill(chunk.data(), 480);
        rec.OnCaptureData(chunk.data(), 480, 48000);
        for (int w = 0; w < 200000 && codec->GetEncoderThread()->QueueSize() > 4; ++w) std::this_thread::yield();
    }
    for (long i = 0; i < 20000000 && transport.Count() < 28; ++i) std::this_thread::yield();
    codec->Stop();
    std::vector<send_test::SentPacket> p = transport.Take();
    ASSERT_GE(p.size(), 28u);
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].channelId, 20);
        EXPECT_EQ(p[i].ssrc, 0x99u);
        EXPECT_EQ(static_cast<uint16_t>(p[i].sequence - p[i - 1].sequence), 1);
        EXPECT_EQ(p[i].timestamp - p[i - 1].timestamp, 960u);
    }
    EXPECT_EQ(rec.Mute(), 0u);
    ASSERT_EQ(rec.UnInit(), 0u);
}

// A block claiming zero channels, rate or bits leaves the media type alone.
TEST(SendChannelWiring, BlockWithoutFormatKeepsMediaType) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(48000, 1, 16), 7, 1, "record");
    EXPECT_EQ(ch.UpdateDataFormatByMediaBlockParam(nullptr), static_cast<int>(TAV_E_POINTER));
    std::vector<int16_t> pcm(480, 100);
    CQixAeMediaBlock* b = send_test::MakeBlock(pcm.data(), 480, 48000, 1);
    b->GetFormat().nChannels = 0;
    EXPECT_EQ(ch.UpdateDataFormatByMediaBlockParam(b), static_cast<int>(TAV_E_UNSUPPORTED_VALUE));
    EXPECT_EQ(ch.GetMediaType().nChannels, 1);
    ASSERT_EQ(ch.Start(), 0);
    EXPECT_EQ(ch.BufferAndEncode(b), 0);
    EXPECT_EQ(ch.GetMediaType().nChannels, 1);
    b->ReleaseReference();
}

}  // namespace
