// The receive channel's decode rules that show in its state (waveform-codec
// silence and fades, comfort noise, stereo content), its switches and hooks,
// the jitter-status record and the configuration set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "channel/AudioFrame.h"
#include "codecchannel/IQixMediaProcess.h"
#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "diagnostics/dump/UlmarinDataDumpManager.h"
#include "foundation/QixAeMediaBlock.h"
#include "codecchannel/PlaybackFrameTools.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "stovara/TavConfigHelper.h"
#include "support/AudioThreadHarness.h"
#include "support/RecordingSinks.h"
#include "jitterbuffer/AudioJitterBufferMetric.h"

namespace {

using recvtest::OpusToneSource;
using recvtest::RtpPacket;

// Holds one 48 kHz mono channel, number 0, that a test gets freshly built and not yet started.
// gtest makes a new fixture object for each test, so no decoder, delay line or buffered packet
// carries over. Time moves when a test calls AdvanceMs, which is why the loops below pair their 10
// ms pulls with a 10 ms step.
class PlaybackControlTest : public recvtest::RecvClockTest {
protected:
    // The configuration store is static and outlives the fixture, so toggles set by one test would
    // still be there for the next. TearDown runs before rx is destroyed, so the channel still
    // exists while the store is reset.
    void TearDown() override { tavStore::TavConfigStore::Reset(); }
    CQixAePlaybackChannel rx{0, MakeQixWaveFormat(48000, 1, 16), true, 42};
};

// A-law packets of a constant 20 ms level (0x80: +8 in 13-bit, a small constant).
RtpPacket ALawPacket(uint16_t seq) { return recvtest::ALawPacket(seq, 0x80); }

TEST_F(PlaybackControlTest, WaveformSilenceIsZerosAfterAFadeOfTheDelayedTail) {
    RtpPacket p = ALawPacket(1);
    auto* sample = audio_jitter_buffer::CQixAERTPSample::New();
    // 160 A-law bytes are 160 samples at 8 kHz, or 20 ms. At the 48 kHz media rate that becomes
    // 960 samples, the count asserted below.
    sample->InitializeData(p.payload.data(), 160, 9, 1, 160, 8, false, 0, 0, 1, true, 0);
    CQixAeMediaBlock* audio = nullptr;
    ASSERT_EQ(rx.DoDecode(sample, audio), 0);
    audio_jitter_buffer::CQixAERTPSample::Release(sample);
    ASSERT_NE(audio, nullptr);
    const short* pcm = reinterpret_cast<const short*>(audio->GetReadPtr());
    const int n = static_cast<int>(audio->GetLength() / 2);
    ASSERT_EQ(n, 960) << "20 ms at the 48 kHz media rate";
    // The last 128 samples are copied before SmoothDoZero, because that call rewrites the block in
    // place: it shifts the audio by 128 samples and keeps these back in the channel's delay line.
    // Read afterwards, the end of the block would hold other samples.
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
        // The factor falls from 128/128 at i = 0 to 1/128 at i = 127, and the division drops the
        // fraction. A held sample of 100 gives 100 at i = 0 and 100 * 127 / 128 = 99 at i = 1;
        // -100 gives -99 there.
        EXPECT_EQ(q[i], static_cast<short>(static_cast<int>(last[static_cast<size_t>(i)]) * (128 - i) / 128)) << i;
    }
    // These 352 samples are the first zeros of the concealment block itself, moved back by 128.
    // Its last 128 zeros now wait in the delay line.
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
    // 1920 bytes are 960 samples of 16-bit mono, the 20 ms of one packet at 48 kHz.
    EXPECT_EQ(block->GetLength(), 1920u);
    block->ReleaseReference();
    IQixAECodec* opus = rx.GetCodecInstance();
    ASSERT_NE(opus, nullptr);
    // The same sample is relabelled as payload type 13, the static RTP type for comfort noise. The
    // return code of the next decode is left unchecked; what counts is that the Opus instance and
    // its type 101 survive it.
    sample->SetPayloadType(13);
    rx.DoDecode(sample, block);
    if (block != nullptr) block->ReleaseReference();
    EXPECT_EQ(rx.GetCodecInstance(), opus);
    EXPECT_EQ(rx.GetCodecType()->pltype, 101);
    EXPECT_EQ(rx.DoDecode(nullptr, block), static_cast<int>(TAV_E_INVALIDARG));
    audio_jitter_buffer::CQixAERTPSample::Release(sample);
}

TEST_F(PlaybackControlTest, StereoContentDecodesTwoChannelsAndLeavesPlanar) {
    // The upper 32 bits carry 3, which the tests here use for a content stream, and the lower 32
    // bits carry 5. The stream type 2 expected in the frame below goes with this identity.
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
    // The same 20 ms of input is encoded 40 times, 960 samples per channel. The timestamp
    // therefore advances by 960 per packet on the 48 kHz RTP clock that Opus uses.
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
        // One packet goes in for two 10 ms pulls, so the 600 ms loop uses 30 of the 40 packets and
        // the sender never runs out while the state is being observed.
        if (t % 20 == 0 && next < packets.size()) rx.InputRtpData(packets[next++].Record(), nullptr);
        rx.PrepareRawData(960);
        // Cleared before each pull, so the 1 checked after the loop was set by the last GetRawData
        // and is not left from an earlier frame.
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
    // 499 pulls stop one short of the report, which pins the count exactly: the next pull, the
    // 500th, must print it. No packet was fed, so there is no decoded power to average and the
    // line shows -128.
    for (int i = 0; i < 499; ++i) rx.PrepareRawData(960);
    EXPECT_FALSE(capture.Sink().Contains("Power of decoded channel"));
    rx.PrepareRawData(960);
    EXPECT_TRUE(capture.Sink().Contains("[Playback_Audio_Processing] Power of decoded channel 0 = -128"));
    EXPECT_EQ(rx.NoPacketFrames(), 0u) << "cleared with the report";
}

// The engine's underrun reports count per window of the channel's own pulls
// (2000 ms = 200 pulls): a report between pulls changes nothing, the one
// after the 200th pull gives the underruns since the window began, and a
// channel that is not pulled (an idle slot) never closes a window.
TEST_F(PlaybackControlTest, UnderrunReportsFollowTheChannelsPulls) {
    rx.Start();
    rx.UpdateAndGetPlaybackUnderrunDelta(7);  // the baseline
    for (int i = 0; i < 199; ++i) {
        rx.PrepareRawData(960);
        // The integer division raises the total slowly, from 7 for the first 50 pulls to 10 at i =
        // 198. The delta must stay 0 although the total already moved, because 199 pulls do not
        // fill the window.
        rx.UpdateAndGetPlaybackUnderrunDelta(7 + static_cast<uint32_t>(i) / 50);
    }
    EXPECT_EQ(rx.UnderrunMonitor().Delta(), 0u) << "the window is 200 pulls";
    rx.PrepareRawData(960);
    // The 200th pull closes the window, and the delta is taken from the baseline, not from the
    // last report: 16 - 7 = 9, where the previous total of 10 would have given 6.
    rx.UpdateAndGetPlaybackUnderrunDelta(16);
    EXPECT_EQ(rx.UnderrunMonitor().Delta(), 9u);
    EXPECT_EQ(rx.UnderrunMonitor().WindowsOverThreshold(), 1u) << "9 is above the default threshold 5";
    CQixAePlaybackChannel idle(1, MakeQixWaveFormat(48000, 1, 16), true, 42);
    // After the baseline 3 the total rises by 397, far above the threshold of 5. The zeros below
    // therefore come from the window never closing, not from a small delta.
    for (uint32_t total : {3u, 40u, 400u}) idle.UpdateAndGetPlaybackUnderrunDelta(total);
    EXPECT_EQ(idle.UnderrunMonitor().Delta(), 0u);
    EXPECT_EQ(idle.UnderrunMonitor().WindowMax(), 0u);
}

TEST_F(PlaybackControlTest, AFullModifierIsNotPulledAgain) {
    rx.Start();
    rx.PrepareRawData(960);  // 10 ms of zeros from the empty buffer
    EXPECT_EQ(rx.GetRequestedSamples(), 480u);
    // PrepareRawData takes bytes: 960 asked for 480 samples, 200 asks for 100. No GetRawData ran
    // in between, so the 480 samples are still held and cover the request.
    rx.PrepareRawData(200);  // already held: no pull, the last request stays
    EXPECT_EQ(rx.GetRequestedSamples(), 480u);
}

TEST_F(PlaybackControlTest, CodecStatisticsOnlyWithADecoder) {
    tagQixAECodecStatistics st;
    // A marker value. The call returns 0 with or without a decoder, so the return code can't tell
    // a caller whether the record was filled; the unchanged 77 can.
    st.PtType = 77;
    EXPECT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.PtType, 77) << "left alone without a decoder";
    ASSERT_EQ(rx.SetCodecByPayload(101, 0), 0);
    EXPECT_EQ(rx.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.PtType, 101);
    // An unsupported type must be refused before the current decoder is given up. Otherwise one
    // stray packet type would silence a running stream.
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
    // The identity is set before the entity is asked for, and the entity then has to exist, since
    // the jitter statistics below are stored in it.
    ASSERT_NE(rx.GetStatEntity(), nullptr);
    QixAEAJBStatistics st;
    uint8_t* b = reinterpret_cast<uint8_t*>(&st);
    // Byte i holds i + 1, so the bytes of the 56-byte record are distinct and nonzero at the
    // source. A field copied to a wrong offset or a gap filled by mistake then shows up: byte 8
    // must read 9, byte 20 must read 0.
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

// Records the arguments of its latest call and counts the calls. It returns 0 and leaves the audio
// alone, so it can't affect what the channel does next.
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
    // The hook gets the output frame as 32-bit samples, 480 * 4 = 1920 bytes, although the
    // channel's media format is 16-bit. A hook has to go by the format passed to it.
    EXPECT_EQ(hook.lastBytes, 480u * 4u);
    EXPECT_EQ(hook.lastBits, 32u);
    // The hook lives on this test's stack while rx belongs to the fixture and outlasts it, so the
    // pointer is withdrawn before the hook goes out of scope.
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
    // Switching off does not reset the AGC at once. It leaves a pending mark, and the next pull
    // carries out the reset and clears the mark, so a caller must not expect the reset to be done
    // on return.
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
    // Read after the clear and the destroy, so only decodes of the second run can raise the count
    // above it.
    const uint32_t decodedBefore = rx.DecodeOkCount();
    play400Ms();
    EXPECT_NE(rx.GetCodecInstance(), nullptr) << "the next packet made a decoder again";
    EXPECT_GT(rx.DecodeOkCount(), decodedBefore);
}

// A media rate changed while stopped takes the time-scale modifiers and the
// decoder along: a 10 ms pull at the new rate gets a whole frame of audio,
// as from a channel made at that rate, and nothing is written past it (left
// at 48 kHz, the modifier would hand 480 samples to a pull of 160).
TEST_F(PlaybackControlTest, MediaRateChangedWhileStoppedResizesTheTimeScaling) {
    // Written over the whole frame before each pull. Samples from tenMs on must still hold it
    // afterwards, which exposes a write past the requested length that would otherwise go
    // unnoticed in the larger array.
    constexpr float kUntouched = 1234.5f;
    // 400 ms of A-law talk from sequence number `seq` on; the frames that
    // carried audio.
    auto play = [&](CQixAePlaybackChannel& ch, uint32_t rate, uint16_t seq) {
        const unsigned tenMs = rate / 100;
        ulmarin::AudioFrame f;
        int audible = 0;
        for (int t = 0; t < 400; t += 10) {
            if (t % 20 == 0) {
                // 0xD5 ^ 0x10 is 0xC5, which G.711 A-law decodes to a steady 264 in 16-bit terms.
                // The level is not zero, so a frame without energy means the channel had no audio
                // to give.
                RtpPacket p = recvtest::ALawPacket(static_cast<uint16_t>(seq + t / 20), 0xD5 ^ 0x10);
                ch.InputRtpData(p.Record(), nullptr);
            }
            std::fill(std::begin(f.samples), std::end(f.samples), kUntouched);
            // The first call takes bytes and the second takes samples: at 16 kHz, 320 and 160 for
            // the same 10 ms.
            ch.PrepareRawData(2 * tenMs);
            ch.GetRawData(&f, tenMs);
            EXPECT_EQ(f.channels, 1u);
            for (size_t i = tenMs; i < ulmarin::kAudioFrameCapacity; ++i) {
                if (f.samples[i] != kUntouched) {
                    ADD_FAILURE() << "written past the frame at " << i << ", t " << t << ", rate " << rate;
                    break;
                }
            }
            double e = 0.0;
            for (unsigned i = 0; i < tenMs; ++i) e += static_cast<double>(f.samples[i]) * f.samples[i];
            if (e > 0.0) ++audible;
            AdvanceMs(10);
        }
        return audible;
    };
    CQixAePlaybackChannel fresh16(1, MakeQixWaveFormat(16000, 1, 16), true, 42);
    fresh16.Start();
    const int expected16 = play(fresh16, 16000, 1);
    // The reference run must itself be audible in more than half of its 40 frames. Without this,
    // two silent channels would agree with each other and the comparison below would pass.
    ASSERT_GT(expected16, 20);
    ASSERT_EQ(rx.SetMediaType(MakeQixWaveFormat(16000, 1, 16)), 0);
    ASSERT_EQ(rx.GetMediaType().nSamplesPerSec, 16000u);
    rx.Start();
    EXPECT_NEAR(play(rx, 16000, 1), expected16, 2);
    // Back to 48 kHz while stopped, after a decoder was made at 16 kHz.
    CQixAePlaybackChannel fresh48(2, MakeQixWaveFormat(48000, 1, 16), true, 42);
    fresh48.Start();
    const int expected48 = play(fresh48, 48000, 1);
    ASSERT_GT(expected48, 20);
    rx.Stop();
    ASSERT_EQ(rx.SetMediaType(MakeQixWaveFormat(48000, 1, 16)), 0);
    // The next run starts again at sequence number 1, which rx has already played at 16 kHz, so
    // what is left buffered from that run is cleared before the restart.
    rx.ClearBufferedData();
    rx.Start();
    EXPECT_NEAR(play(rx, 48000, 1), expected48, 2);
}

TEST_F(PlaybackControlTest, JitterStatusKeepsTheCallersBytesAndNamesTheChannel) {
    QIXAEJitterInfo info;
    // The fill shows which bytes the call leaves alone: 32 to 39 must still read 0xAB. Bytes 28 to
    // 31 hold the channel number and 40 to 43 the speed as a float, read through memcpy because
    // the record is a plain byte array.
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
    // The toggles are set before the second InitTavConfig because that call reads them. The share
    // session above was set up without them and left long RED off.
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
    // The outputs start at nonzero values, so the zeros checked below must have been written by
    // the calls.
    unsigned a = 1, b = 1, c = 1;
    EXPECT_EQ(rx.GetReceivedPacketsStatistics(a, b, c), 0);
    EXPECT_EQ(a + b + c, 0u);
    unsigned e = 5;
    EXPECT_EQ(rx.GetChannelEnegy(e), 0);
    EXPECT_EQ(e, 0u);
}

// A content sender alternating mono and stereo Opus packets: with the stereo
// path on the decoder and the stereo modifier stay at two channels, so the
// steady pulls allocate nothing and every frame carries both channels.
TEST_F(PlaybackControlTest, StereoPathStaysTwoChannelWhenTheSenderAlternatesMonoAndStereo) {
    rx.setIdentityInPlaybackChannel((3ull << 32) | 77u);
    rx.SetStereoDecodeEnabled(true);
    rx.EnableStereoTSM(true);
    rx.Start();
    int err = 0;
    OpusEncoder* mono = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &err);
    OpusEncoder* stereo = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    qix_test::ToneGenerator tone(500, 48000, 8000);
    std::vector<RtpPacket> packets;
    std::vector<int16_t> pcm(2 * 960), interleaved(2 * 960);
    for (int k = 0; k < 200; ++k) {
        tone.Fill(pcm.data(), 960);
        for (int i = 0; i < 960; ++i) interleaved[2 * i] = interleaved[2 * i + 1] = pcm[i];
        RtpPacket p;
        p.payload.resize(1000);
        const bool two = k % 2 == 1;
        const int n = two ? opus_encode(stereo, interleaved.data(), 960, p.payload.data(), 1000)
                          : opus_encode(mono, pcm.data(), 960, p.payload.data(), 1000);
        ASSERT_GT(n, 0);
        // libopus may code a two-channel input as mono, most readily when both channels are equal
        // as here. Checking the packet itself makes sure the stream really alternates; otherwise
        // the test would pass without exercising the switch.
        ASSERT_EQ(opus_packet_get_nb_channels(p.payload.data()), two ? 2 : 1);
        p.payload.resize(static_cast<size_t>(n));
        p.data.byPayloadType = 101;
        p.data.wSequence = static_cast<uint16_t>(10 + k);
        p.data.dwTimestamp = 960u * static_cast<uint32_t>(k);
        p.data.dwSSRC = 5;
        packets.push_back(p);
    }
    opus_encoder_destroy(mono);
    opus_encoder_destroy(stereo);
    ulmarin::AudioFrame frame;
    size_t next = 0, allocs = 0, silentHalves = 0, steadyFrames = 0, monoFrames = 0;
    for (int t = 0; t < 4000; t += 10) {
        if (t % 20 == 0 && next < packets.size()) rx.InputRtpData(packets[next++].Record(), nullptr);
        // Steady pulls run from 1000 to 3590 ms, 260 frames. The 200 packets last until 3980 ms,
        // so neither the first allocations nor the end of the stream falls into the measured span.
        const bool steady = t >= 1000 && t < 3600;  // after the warm-up, while packets still arrive
        {
            // The scope surrounds just the two pull calls. Feeding packets and summing energies
            // happen outside it, so their allocations are not charged to the pull.
            std::unique_ptr<qix_test::AudioThreadScope> scope;
            if (steady) scope.reset(new qix_test::AudioThreadScope("alternating pull"));
            rx.PrepareRawData(960);
            rx.GetRawData(&frame, 480);
            if (scope) {
                const qix_test::RtCounts c = scope->Counts();
                // Frees count as well as allocations, so a decoder or modifier that is dropped and
                // rebuilt on a channel change shows up on both sides.
                allocs += c.allocs + c.frees;
                scope->Dismiss();
            }
        }
        if (steady) {
            ++steadyFrames;
            if (frame.channels != 2) ++monoFrames;
            for (int half = 0; half < 2; ++half) {
                double e = 0;
                for (int i = 0; i < 480; ++i) e += frame.samples[half * 480 + i] * frame.samples[half * 480 + i];
                if (e == 0) ++silentHalves;
            }
        }
        AdvanceMs(10);
    }
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(rx.GetDecodeChannels(), 2);
    EXPECT_GT(steadyFrames, 0u);
    EXPECT_EQ(monoFrames, 0u);
    EXPECT_EQ(silentHalves, 0u) << "no buffered audio dropped by a modifier reset";
}

// At 96 kHz a pull without a block dumps 20 ms (1920 samples) of the mono
// modifier's output. The copy stays inside its buffer (the channel is on the
// heap so that AddressSanitizer sees a write past its end), and the figures
// stored behind the buffer, which nothing else moves on a G.711 stream, stay
// as they were.
TEST_F(PlaybackControlTest, DecoderOutputDumpAt96kHzStaysInsideItsBuffer) {
    // A writable array, not a string literal, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/qix-rxdump-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    CUlmarinDataDumpManager::ResetForTest();
    ASSERT_EQ(CUlmarinDataDumpManager::TryDataDumpPath(dir.c_str()), 0);
    {
        // The inner block ends the channel's life before the dump manager is reset and the
        // directory removed, so the channel is gone before its dump target is.
        auto owner = std::make_unique<CQixAePlaybackChannel>(0, MakeQixWaveFormat(96000, 1, 16), true, 42);
        CQixAePlaybackChannel& hi = *owner;
        hi.Start();
        hi.SetDumpEnable(1);
        ulmarin::AudioFrame frame;
        uint16_t seq = 1;
        for (int t = 0; t < 3000; t += 10) {
            const bool alaw = t < 1500;
            if (t % 20 == 0) {
                RtpPacket p;
                p.payload.assign(alaw ? 160 : 20, alaw ? 0x33 : 0x42);
                p.data.byPayloadType = alaw ? 8 : 18;  // 18: in the codec table, no decoder carried
                p.data.wSequence = seq++;
                // seq was already advanced on the line above, so packet 1 carries 320 and packet 2
                // carries 480. The constant offset does no harm; what matters is the step of 160,
                // 20 ms at 8 kHz.
                p.data.dwTimestamp = 160u * seq;
                p.data.dwSSRC = 5;
                hi.InputRtpData(p.Record(), nullptr);
            }
            // In bytes: 1920 is 960 samples, 10 ms at 96 kHz, and 7680 is 40 ms. The larger pulls
            // fall in the second half, where type 18 yields no decoded block, which is the case
            // that dumps the modifier's output.
            hi.PrepareRawData(2 * 960 * (alaw ? 1 : 4));  // 10 ms, then 40 ms pulls
            hi.GetRawData(&frame, 960);
            AdvanceMs(10);
        }
        EXPECT_EQ(hi.ClassifyCount(0), 0u) << "the dump copy wrote past its buffer";
        EXPECT_EQ(hi.ClassifyCount(1), 0u);
        EXPECT_FALSE(hi.EnableOpusLongRed());
        EXPECT_EQ(hi.GetRtpInfoCollector(), nullptr);
        hi.SetDumpEnable(0);
        hi.PrepareRawData(960);  // closes the dump file
    }
    CUlmarinDataDumpManager::ResetForTest();
    // With an error code passed in, remove_all reports a failure there instead of throwing, so a
    // leftover directory does not fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// A decoded packet with a capture time traces its end-to-end delay through the
// hot-path thinning: the first five lines of a stream, not one per packet.
TEST_F(PlaybackControlTest, EndToEndDelayLinesAreThinned) {
    CMrScopedTraceCapture capture(4);
    rx.Start();
    ulmarin::AudioFrame frame;
    for (int k = 0; k < 400; ++k) {
        RtpPacket p = ALawPacket(static_cast<uint16_t>(k + 1));
        // The delay is now minus clock delta minus capture time, here 30 - 1 = 29 ms when decoded
        // at once. The delta is 1 and not 0 because a zero delta counts as unknown and the sample
        // would be dropped without a trace line.
        p.data.ullCaptureTimeMs = NowMs() - 30;
        p.data.llClockDelta = 1;
        rx.InputRtpData(p.Record(), nullptr);
        rx.PrepareRawData(960);
        rx.GetRawData(&frame, 480);
        // A second 10 ms pull for the same 20 ms packet, so play-out keeps pace with the sender
        // and the buffer does not grow over the 400 packets.
        rx.PrepareRawData(960);
        rx.GetRawData(&frame, 480);
        AdvanceMs(20);
    }
    // More than 300 decoded packets make the next check meaningful: the five lines are the result
    // of thinning, not of a stream that hardly decoded.
    EXPECT_GT(rx.DecodeOkCount(), 300u);
    EXPECT_EQ(capture.Sink().Count("audio End to end delay = "), 5u);
}

}  // namespace
