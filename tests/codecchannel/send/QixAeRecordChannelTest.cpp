// The send channel: capture intake with its gain ramp and mute, the encoding
// pass with RTP stamping (Opus decoded back with libopus as the reference),
// comfort noise and "nothing to send" frames, the delayed codec switch, the
// RTP rebase, the transports and the settings.
#include "codecchannel/QixAeRecordChannel.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "codecchannel/QixAeLoopbackRecordChannel.h"
#include "codecchannel/QixAeRecordChannelEncoderThread.h"
#include "codecchannel/send/SendTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "stovara/TavConfigHelper.h"
#include "support/AudioThreadHarness.h"
#include "support/SignalMetrics.h"
#include "support/TestSignals.h"

using send_test::CodecRow;
using send_test::MakeBlock;
using send_test::MockWallClock;
using send_test::RecordingTransport;
using send_test::SentPacket;

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kBlock = 480;  // 10 ms at 48 kHz

// Feeds `blocks` 10 ms blocks of the generator straight into the encoding
// pass (the test thread stands in for the encoder thread), advancing the
// wall clock 10 ms per block.
void FeedPass(CQixAeRecordChannel& ch, qix_test::ToneGenerator& g, int blocks, MockWallClock& wall,
              float scale = 1.0f) {
    std::vector<int16_t> pcm(kBlock);
    for (int b = 0; b < blocks; ++b) {
        g.Fill(pcm.data(), kBlock);
        for (int16_t& s : pcm) s = static_cast<int16_t>(s * scale);
        CQixAeMediaBlock* blk = MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.BufferAndEncode(blk);
        blk->ReleaseReference();
        wall.Advance(10);
    }
}

struct Fixture : testing::Test {
    MockWallClock wall{1700000000000ull};
    RecordingTransport transport;
};

using QixAeRecordChannelTest = Fixture;

TEST_F(QixAeRecordChannelTest, ConstructionNamesThreadAndPicksShortSsrc) {
    CQixAeRecordChannel plain(20, MakeQixWaveFormat(kRate, 1, 16), 0, 1, nullptr);
    EXPECT_EQ(plain.GetEncoderThreadName(), "a-enc");
    EXPECT_LT(plain.GetSSRC(), 65536u);
    EXPECT_NE(plain.GetEncoderThread(), nullptr);
    EXPECT_EQ(plain.GetType(), 2u);
    CQixAeLoopbackRecordChannel share(22, MakeQixWaveFormat(kRate, 2, 16), 0x1234567, 1, "share");
    EXPECT_EQ(share.GetEncoderThreadName(), "a-enc-share");
    EXPECT_EQ(share.GetSSRC(), 0x1234567u);
    EXPECT_EQ(share.GetType(), 3u);
    // Sequence and timestamp base start from the wall clock.
    const unsigned now = static_cast<unsigned>(wall.now);
    EXPECT_EQ(plain.GetSequence(), static_cast<uint16_t>(now & 0xFFFF));
    EXPECT_EQ(plain.GetResetTC(), now * 48u);
}

TEST_F(QixAeRecordChannelTest, IntakeRefusesBeforeStartAndBadBlocks) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 0, 1, "record");
    std::vector<int16_t> pcm(kBlock, 1000);
    CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
    EXPECT_EQ(ch.OnCaptureData(0, b), static_cast<int>(TAV_E_CHANNEL_STATE_MISTAKE));
    EXPECT_EQ(reinterpret_cast<int16_t*>(b->GetReadPtr())[0], 1000);  // untouched
    ASSERT_EQ(ch.Start(), 0);
    EXPECT_EQ(ch.OnCaptureData(0, nullptr), static_cast<int>(TAV_E_INVALIDARG));
    CQixAeMediaBlock* empty = CQixAeMediaBlock::Acquire();
    EXPECT_EQ(ch.OnCaptureData(0, empty), static_cast<int>(TAV_E_INVALIDARG));
    empty->ReleaseReference();
    b->ReleaseReference();
    EXPECT_EQ(ch.GetEncoderThread()->GetAcceptedTotal(), 0u);
}

// Feeds count blocks of ones, so the gain ramps towards its target.
void FeedOnes(CQixAeRecordChannel& ch, int count) {
    const std::vector<int16_t> p(kBlock, 1);
    for (int i = 0; i < count; ++i) {
        CQixAeMediaBlock* b = MakeBlock(p.data(), kBlock, kRate, 1);
        ch.OnCaptureData(0, b);
        b->ReleaseReference();
    }
}

// Gain ramp: +0.01 / -0.025 per block, float steps, double comparisons.
TEST_F(QixAeRecordChannelTest, GainRampFrameCountsAndSaturation) {
    struct Case {
        float from, to;
        int blocks;  // blocks until the current gain equals the target
    } cases[] = {{1.0f, 0.0f, 41}, {0.0f, 1.0f, 101}, {1.0f, 1.005f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 0, 1, "record");
        ASSERT_EQ(ch.Start(), 0);
        std::vector<int16_t> pcm(kBlock, 100);
        // Settle on `from` first.
        ch.SetLinearGain(c.from);
        for (int i = 0; i < 200; ++i) {
            CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
            ch.OnCaptureData(0, b);
            b->ReleaseReference();
        }
        ASSERT_EQ(ch.GetCurrentGain(), c.from);
        ch.SetLinearGain(c.to);
        int n = 0;
        while (ch.GetCurrentGain() != c.to && n < 500) {
            CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
            ch.OnCaptureData(0, b);
            b->ReleaseReference();
            ++n;
        }
        EXPECT_EQ(n, c.blocks);
    }
    {
        // Unity gain leaves every sample as it is; a ramp up to unity still
        // scales the blocks on the way.
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 0, 1, "record");
        ASSERT_EQ(ch.Start(), 0);
        const int16_t edge[4] = {32767, -32768, 1, -1};
        CQixAeMediaBlock* b = MakeBlock(edge, 4, kRate, 1);
        ch.OnCaptureData(0, b);
        const int16_t* s = reinterpret_cast<const int16_t*>(b->GetReadPtr());
        EXPECT_EQ(std::vector<int16_t>(s, s + 4), std::vector<int16_t>(edge, edge + 4));
        b->ReleaseReference();
        ch.SetLinearGain(0.0f);
        FeedOnes(ch, 50);
        ch.SetLinearGain(1.0f);
        const int16_t hundred[1] = {100};
        b = MakeBlock(hundred, 1, kRate, 1);
        ch.OnCaptureData(0, b);
        EXPECT_EQ(reinterpret_cast<const int16_t*>(b->GetReadPtr())[0], 1);  // gain 0.01 on the way up
        b->ReleaseReference();
    }
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 0, 1, "record");
    ch.Start();
    ch.SetLinearGain(2.0f);
    FeedOnes(ch, 150);
    const int16_t loud[4] = {30000, -30000, 100, -7};
    CQixAeMediaBlock* b = MakeBlock(loud, 4, kRate, 1);
    ch.OnCaptureData(0, b);
    const int16_t* s = reinterpret_cast<const int16_t*>(b->GetReadPtr());
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 200);
    EXPECT_EQ(s[3], -14);
    ch.SetDataMutingInDigtial(true);
    CQixAeMediaBlock* m = MakeBlock(loud, 4, kRate, 1);
    const float before = ch.GetCurrentGain();
    ch.SetLinearGain(0.0f);
    ch.OnCaptureData(0, m);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reinterpret_cast<const int16_t*>(m->GetReadPtr())[i], 0);
    EXPECT_LT(ch.GetCurrentGain(), before);  // the ramp still advances while muted
    m->ReleaseReference();
    b->ReleaseReference();
}

// A 440 Hz tone through Opus: packets every 20 ms with the RTP fields of the
// stream, and the payloads decode (libopus) back to the tone.
TEST_F(QixAeRecordChannelTest, OpusToneGivesContinuousRtpStreamThatDecodesToTheTone) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 0x51C0FFEE, 1, "record");
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.Start(), 0);  // picks Opus
    tagQixAECodecInst codec;
    ch.GetSendCodec(codec);
    ASSERT_EQ(codec.pltype, 101);
    EXPECT_EQ(ch.GetFrameLengthUnits(), 1920u);
    const uint64_t startMs = wall.now;
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    FeedPass(ch, g, 100, wall);  // 1 s
    std::vector<SentPacket> p = transport.Take();
    ASSERT_EQ(p.size(), 50u);
    // First packet after Start: rebased on the wall clock, marker set.
    EXPECT_EQ(p[0].timestamp, static_cast<uint32_t>(startMs + 10) * 48u);
    EXPECT_EQ(p[0].marker, 1);
    for (size_t i = 0; i < p.size(); ++i) {
        EXPECT_EQ(p[i].payloadType, 101);
        EXPECT_EQ(p[i].ssrc, 0x51C0FFEEu);
        EXPECT_EQ(p[i].channelId, 20);
        EXPECT_EQ(p[i].voice, 1);
        EXPECT_EQ(p[i].encodeStateOk, 1);
        if (i > 0) {
            EXPECT_EQ(p[i].timestamp - p[i - 1].timestamp, 960u);
            EXPECT_EQ(static_cast<uint16_t>(p[i].sequence - p[i - 1].sequence), 1);
            EXPECT_EQ(p[i].marker, 0);
        }
        EXPECT_EQ(p[i].record, p[0].record);  // one record, refilled
    }
    // An 8000-peak sine: mean square 0.0298 of full scale -> level 15.
    EXPECT_EQ(p[10].level, 15);

    int err = 0;
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &err);
    ASSERT_EQ(err, OPUS_OK);
    std::vector<float> out;
    std::vector<int16_t> frame(960);
    for (const SentPacket& s : p) {
        const int n = opus_decode(dec, s.payload.data(), static_cast<opus_int32>(s.payload.size()), frame.data(),
                                  960, 0);
        ASSERT_EQ(n, 960);
        for (int i = 0; i < n; ++i) out.push_back(frame[i] / 32768.0f);
    }
    opus_decoder_destroy(dec);
    EXPECT_GT(qix_test::SineSnrDb(out, 9600, out.size(), 440.0, kRate), 20.0);
}

// Comfort noise after speech: four CN packets (payload type 13, marker 0),
// then nothing; the next speech packet carries the marker. A non-Opus
// "nothing to send" frame is never sent.
TEST_F(QixAeRecordChannelTest, ComfortNoiseLimitAndMarkerAfterSilence) {
    send_test::ScriptedNeuralCodec scripted;
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.SetSendCodec(CodecRow(105), false), 0);
    ASSERT_EQ(ch.Start(), 0);
    auto& script = send_test::ScriptedCodec::Script();
    for (uint32_t t : {0u, 0u, 1u, 1u, 1u, 1u, 1u, 1u, 0u, 0u, 2u, 0u}) script.push_back(t);
    qix_test::ToneGenerator g(300.0, kRate, 3000.0);
    FeedPass(ch, g, 24, wall);
    std::vector<SentPacket> p = transport.Take();
    ASSERT_EQ(p.size(), 9u);  // 12 frames: CN 5 and 6 and the type-2 frame stay home
    const uint8_t pts[9] = {105, 105, 13, 13, 13, 13, 105, 105, 105};
    const int markers[9] = {1, 0, 0, 0, 0, 0, 1, 0, 1};
    const uint8_t voice[9] = {1, 1, 0, 0, 0, 0, 1, 1, 1};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p[i].payloadType, pts[i]);
        EXPECT_EQ(p[i].marker, markers[i]);
        EXPECT_EQ(p[i].voice, voice[i]);
        if (i > 0) {
            EXPECT_EQ(static_cast<uint16_t>(p[i].sequence - p[i - 1].sequence), 1);
        }
    }
    // Timestamps advance for unsent frames too: 3 frames skipped after CN 4.
    EXPECT_EQ(p[6].timestamp - p[5].timestamp, 3u * 960u);
}

// Opus with VAD: the first DTX frame after speech is sent (as an Opus
// payload, never with payload type 255); the following ones are not.
TEST_F(QixAeRecordChannelTest, OpusDtxAfterSpeechSendsOneFrameWithOpusPayloadType) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.Start(), 0);
    ASSERT_EQ(ch.SetVadStatus(true, 2), 0);
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    FeedPass(ch, g, 40, wall);
    transport.Take();
    FeedPass(ch, g, 200, wall, 0.0f);  // 2 s of digital silence
    std::vector<SentPacket> p = transport.Take();
    ASSERT_FALSE(p.empty());
    int dtx = 0;
    for (const SentPacket& s : p) {
        EXPECT_NE(s.payloadType, 255);
        EXPECT_EQ(s.payloadType, 101);
        if (s.payload.size() <= 2) ++dtx;
    }
    EXPECT_EQ(dtx, 1);
    EXPECT_LT(p.size(), 40u);
}

// A delayed switch waits while frames are loud: it happens on the 151st
// encoded frame after the request, or on the first silent frame.
TEST_F(QixAeRecordChannelTest, DelayedSwitchWaitsForSilenceOrCountdown) {
    send_test::ScriptedNeuralCodec scripted;
    struct Sink : IQixAeEventSink {
        int OnAudioEngineEvent(QIXAEEventType t, const void* d, unsigned) override {
            events.emplace_back(t, *static_cast<const uint8_t*>(d));
            return 0;
        }
        int GetAudioConfigData(QIXAEEventType, void*, unsigned&) override { return 0; }
        std::vector<std::pair<int, int>> events;
    } sink;
    for (bool silenceAt20 : {false, true}) {
        SCOPED_TRACE(silenceAt20);
        sink.events.clear();
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
        ch.SetChannelAudioEventSink(&sink);
        ch.AddTransport(&transport);
        ASSERT_EQ(ch.Start(), 0);
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        FeedPass(ch, g, 4, wall);
        ASSERT_EQ(ch.SetSendCodec(CodecRow(105), true), 0);
        EXPECT_TRUE(ch.IsDelaySwitchPending());
        transport.Take();
        int frames = 0;
        while (ch.GetCodecType()->pltype == 101 && frames < 400) {
            const bool silent = silenceAt20 && frames == 19;
            FeedPass(ch, g, 2, wall, silent ? 0.0f : 1.0f);
            ++frames;
        }
        EXPECT_EQ(frames, silenceAt20 ? 20 : 151);
        EXPECT_FALSE(ch.IsDelaySwitchPending());
        ASSERT_EQ(sink.events.size(), 1u);
        EXPECT_EQ(sink.events[0], std::make_pair(3, 1));
        // The packet of the switching pass was encoded by Opus and says so;
        // the next frame is the neural codec's.
        std::vector<SentPacket> p = transport.Take();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.back().payloadType, 101);
        FeedPass(ch, g, 2, wall);
        p = transport.Take();
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].payloadType, 105);
        EXPECT_EQ(p[0].payload.size(), 3u) << "the scripted codec's packet";
        // Back to Opus at once: event 3 with 0.
        ASSERT_EQ(ch.SetSendCodec(CodecRow(101), false), 0);
        EXPECT_EQ(sink.events.back(), std::make_pair(3, 0));
    }
    // A failed switch to the neural codec raises event 4; the old codec's
    // geometry is refused for a descriptor without a clock rate.
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    ch.SetChannelAudioEventSink(&sink);
    send_test::ScriptedCodec::FailCreation() = 1;
    sink.events.clear();
    EXPECT_NE(ch.SetSendCodec(CodecRow(105), false), 0);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0], std::make_pair(4, 1));
    tagQixAECodecInst broken = CodecRow(101);
    broken.plfreq = 0;
    EXPECT_EQ(ch.SetSendCodec(broken, false), static_cast<int>(TAV_E_INVALIDARG));
    // A packet size near 2^31 is longer than any frame: refused the same way,
    // the frame geometry of the codec in use is kept.
    ASSERT_EQ(ch.SetSendCodec(CodecRow(101), false), 0);
    const uint32_t units = ch.GetFrameLengthUnits();
    for (int32_t pacsize : {0x7ffffff0, 5808}) {
        tagQixAECodecInst huge = CodecRow(101);
        huge.pacsize = pacsize;
        EXPECT_EQ(ch.SetSendCodec(huge, false), static_cast<int>(TAV_E_INVALIDARG)) << pacsize;
        EXPECT_EQ(ch.GetFrameLengthUnits(), units);
        tagQixAECodecInst current;
        ch.GetSendCodec(current);
        EXPECT_EQ(current.pacsize, 960);
    }
}

// Every 100 frames the timestamp is compared with the wall clock: more than
// 60 ms of drift rebases it, 60 ms does not.
TEST_F(QixAeRecordChannelTest, RtpRebaseOnDriftBeyondSixtyMs) {
    for (int drift : {60, 61}) {
        SCOPED_TRACE(drift);
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
        ASSERT_EQ(ch.Start(), 0);
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        FeedPass(ch, g, 2, wall);  // the first frame rebases
        ASSERT_EQ(ch.GetIntervalCount(), 0u);
        const uint32_t base = ch.GetResetTC();
        FeedPass(ch, g, 2 * 98, wall);
        ASSERT_EQ(ch.GetIntervalCount(), 98u);
        // The wall clock runs ahead of the 99 frames' timestamps.
        wall.Advance(static_cast<uint64_t>(drift));
        FeedPass(ch, g, 2, wall);  // frame 99
        FeedPass(ch, g, 1, wall);
        const unsigned before = static_cast<unsigned>(wall.now);
        FeedPass(ch, g, 1, wall);  // frame 100 runs the check at `before`
        if (drift > 60) {
            EXPECT_EQ(ch.GetIntervalCount(), 0u);
            EXPECT_EQ(ch.GetRTPTimeStamp(), before * 48u);
        } else {
            EXPECT_EQ(ch.GetIntervalCount(), 100u);
            EXPECT_EQ(ch.GetRTPTimeStamp(), base + 100u * 960u);
        }
    }
}

TEST_F(QixAeRecordChannelTest, SequenceWrapsAndTransportsFanOutInOrder) {
    wall.Set((uint64_t(1700000) << 16) + 65535);  // the sequence starts at 65535
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    ASSERT_EQ(ch.GetSequence(), 65535);
    struct Order : IQixAeTransport {
        int SendRtpPacket(int, QIX_RtpMediaData* p) override {
            log->push_back({id, p});
            return 0;
        }
        int id = 0;
        std::vector<std::pair<int, QIX_RtpMediaData*>>* log = nullptr;
    } a, b;
    std::vector<std::pair<int, QIX_RtpMediaData*>> log;
    a.id = 1;
    b.id = 2;
    a.log = b.log = &log;
    EXPECT_EQ(ch.AddTransport(&a), 0);
    EXPECT_EQ(ch.AddTransport(&b), 0);
    EXPECT_EQ(ch.AddTransport(&a), 0);
    EXPECT_EQ(ch.GetTransportCount(), 2u);
    EXPECT_EQ(ch.RemoveTransport(&transport), 0);  // never added
    EXPECT_EQ(ch.GetTransportCount(), 2u);
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.Start(), 0);
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    FeedPass(ch, g, 4, wall);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].first, 1);
    EXPECT_EQ(log[1].first, 2);
    EXPECT_EQ(log[0].second, log[1].second);
    std::vector<SentPacket> p = transport.Take();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].sequence, 65535);
    EXPECT_EQ(p[1].sequence, 0);
    ch.RemoveTransport(&a);
    ch.RemoveTransport(&b);
}

TEST_F(QixAeRecordChannelTest, DropSecondsSendsTheFirstFramesAsSilence) {
    send_test::ScriptedNeuralCodec scripted;
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.SetSendCodec(CodecRow(105), false), 0);
    ASSERT_EQ(ch.Start(), 0);
    ASSERT_EQ(ch.EnableDropSeconds(200, true), 0);
    int ms = 0;
    bool on = false;
    ch.GetDropSeconds(ms, on);
    EXPECT_EQ(ms, 200);
    EXPECT_TRUE(on);
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    FeedPass(ch, g, 30, wall);
    const auto& means = send_test::ScriptedCodec::InputMeans();
    ASSERT_EQ(means.size(), 15u);
    for (size_t i = 0; i < means.size(); ++i) {
        SCOPED_TRACE(i);
        if (i < 10) {
            EXPECT_EQ(means[i], 0.0);
        } else {
            EXPECT_GT(means[i], 1000.0);
        }
    }
    EXPECT_EQ(transport.Take().size(), 15u);  // silent frames are still sent
    ch.EnableDropSeconds(0, false);
    ch.GetDropSeconds(ms, on);
    EXPECT_EQ(ms, 0);
    EXPECT_FALSE(on);
}

// The neural codec's frame power goes back to the post-AGC after each encode:
// each 10 ms of the encoder input with its block's first activity value and
// the power the codec reported; not while muted, with the post-AGC off or for
// another codec. The packet level is -10 log10 of the codec's power.
struct SnrFeedbackLog {
    struct Call {
        int n;
        double meanAbs;
        float vad, reference;
    };
    static std::vector<Call>& Calls() {
        static std::vector<Call> c;
        return c;
    }
};
class FeedbackAgc : public IClientJorvaAgc {
public:
    int GetAgcType() override { return 4; }
    void CalculateOrbianSnr(const float* x, int n, tag_NewDagcControlParameters&, float vad, float ref) override {
        double sum = 0;
        for (int i = 0; i < n; ++i) sum += x[i] < 0 ? -x[i] : x[i];
        SnrFeedbackLog::Calls().push_back({n, sum / n, vad, ref});
    }
};
int MakeFeedbackAgc(IClientJorvaAgc** out, tagAGCParameters, int) {
    *out = new FeedbackAgc();
    return 1;
}
int FreeFeedbackAgc(IClientJorvaAgc* a) {
    delete a;
    return 0;
}

TEST_F(QixAeRecordChannelTest, NeuralCodecPowerFeedsThePostAgc) {
    send_test::ScriptedNeuralCodec scripted;
    struct Case {
        const char* what;
        int pt;
        bool postAgc, mute;
        bool fed;
    } cases[] = {
        {"neural codec, post-AGC on", 105, true, false, true},
        {"digital mute", 106, true, true, false},
        {"post-AGC off", 105, false, false, false},
        {"Opus", 101, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SnrFeedbackLog::Calls().clear();
        send_test::ScriptedCodec::InputMeans().clear();
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
        ch.PostAgc().SetFactoryForTesting({&MakeFeedbackAgc, &FreeFeedbackAgc});
        ch.AddTransport(&transport);
        ASSERT_EQ(ch.SetSendCodec(CodecRow(c.pt), false), 0);
        ASSERT_EQ(ch.Start(), 0);
        ch.EnableNewAgc(c.postAgc);
        ch.SetDataMutingInDigtial(c.mute);
        for (int f = 0; f < 3; ++f) send_test::ScriptedCodec::Levels().push_back(0.05f);
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        std::vector<int16_t> pcm(kBlock);
        for (int b = 0; b < 6; ++b) {
            g.Fill(pcm.data(), kBlock);
            CQixAeMediaBlock* blk = MakeBlock(pcm.data(), kBlock, kRate, 1);
            const float activity[5] = {0.1f * (b + 1), 0.9f, 0.9f, 0.9f, 0.9f};
            SendPostAgc::SetDAGCParameters(activity, 3, blk);
            ch.BufferAndEncode(blk);
            blk->ReleaseReference();
            wall.Advance(10);
        }
        const auto& calls = SnrFeedbackLog::Calls();
        if (!c.fed) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        const auto& means = send_test::ScriptedCodec::InputMeans();
        ASSERT_EQ(means.size(), 3u);
        ASSERT_EQ(calls.size(), 6u);
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].n, 480);
            EXPECT_FLOAT_EQ(calls[i].vad, 0.1f * static_cast<float>(i + 1)) << i;
            EXPECT_FLOAT_EQ(calls[i].reference, 0.05f) << i;
        }
        // The two halves of each frame together are the frame the codec got.
        for (size_t f = 0; f < 3; ++f) {
            EXPECT_NEAR((calls[2 * f].meanAbs + calls[2 * f + 1].meanAbs) / 2, means[f] / 32767.0, 1e-6) << f;
        }
        std::vector<SentPacket> p = transport.Take();
        ASSERT_EQ(p.size(), 3u);
        EXPECT_EQ(p[0].level & 0x7F, 13) << "-10 log10(0.05) = 13.01";
    }
}

TEST_F(QixAeRecordChannelTest, SettingsWithoutCodecAndRepeatedValues) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    bool fec = true;
    EXPECT_EQ(ch.GetFECStatus(fec), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.SetFECStatus(true), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.SetMusicModeConfig(true), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.SetOpusMaxInternalSamplerate(16000), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.SetOpusMaxDredDuration(10), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(ch.EnableRedFeature(true), static_cast<int>(TAV_E_NOTIMPL));
    EXPECT_EQ(ch.SetVadStatus(true, 2), 0);
    bool vad = false;
    int level = 0;
    ch.GetVadStatus(vad, level);
    EXPECT_TRUE(vad);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(ch.SetVadStatus(true, 5), 0);  // same switch: the level is not taken
    ch.GetVadStatus(vad, level);
    EXPECT_EQ(level, 2);
    EXPECT_EQ(ch.EnableDropSeconds(1000, true), 0);
    EXPECT_EQ(ch.InitTavConfig(1, static_cast<tav::TavSessionType>(1), tav::TavDirection_Send),
              static_cast<int>(TAV_E_UNSUPPORTED_VALUE));

    ASSERT_EQ(ch.Start(), 0);  // Opus
    EXPECT_EQ(ch.GetFECStatus(fec), 0);
    EXPECT_TRUE(fec);  // Opus starts with in-band FEC
    EXPECT_EQ(ch.SetFECStatus(true), 0);
    EXPECT_EQ(ch.SetMusicModeConfig(true), 0);
    EXPECT_TRUE(ch.GetMusicMode());
    EXPECT_EQ(ch.SetMusicModeConfig(true), 0);
    EXPECT_EQ(ch.SetOpusMaxInternalSamplerate(16000), 0);
    tagQixAECodecStatistics st;
    EXPECT_EQ(ch.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.PtType, 101);
    EXPECT_EQ(st.nValue3, 0u);
}

// Deep RED toggle: with the dot-product toggle off the encoder option is 2.
TEST_F(QixAeRecordChannelTest, ConfigurationTogglesSetTheirSwitches) {
    const uint32_t cid = 90210;
    tavStore::TavConfigStore::SetFeatureToggle(252, tavStore::ConfigData(true), cid);
    tavStore::TavConfigStore::SetFeatureToggle(343, tavStore::ConfigData(true), cid);
    tavStore::TavConfigStore::SetFeatureToggle(223, tavStore::ConfigData(true), cid);
    {
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, cid, "record");
        ASSERT_EQ(ch.InitTavConfig(cid, tav::TavSessionType_Audio, tav::TavDirection_Send), 0);
        EXPECT_EQ(ch.GetRedType(), 2u);
        EXPECT_EQ(ch.GetCodecCreationFlag(), 1);
        EXPECT_TRUE(ch.IsMultiMicEnabled());
        tavStore::TavConfigStore::SetFeatureToggle(252, tavStore::ConfigData(false), cid);
        EXPECT_EQ(ch.GetRedType(), 0u);
        CQixAeLoopbackRecordChannel share(22, MakeQixWaveFormat(kRate, 2, 16), 0, cid, "share");
        ASSERT_EQ(share.InitTavConfig(cid, tav::TavSessionType_Share, tav::TavDirection_Send), 0);
        tavStore::TavConfigStore::SetFeatureToggle(145, tavStore::ConfigData(false), cid);
        EXPECT_FALSE(share.GetLoopbackMusic());
    }
    for (int t : {252, 343, 223, 145}) tavStore::TavConfigStore::ClearFeatureToggle(t, cid);
}

// The loopback channel re-configures its encoder for stereo content.
TEST_F(QixAeRecordChannelTest, LoopbackEncoderFollowsStereoContent) {
    send_test::ScriptedNeuralCodec scripted;
    CQixAeLoopbackRecordChannel ch(22, MakeQixWaveFormat(kRate, 2, 16), 0, 1, "share");
    ch.SetLoopbackMusic(false);
    ch.AddTransport(&transport);
    ASSERT_EQ(ch.SetSendCodec(CodecRow(105), false), 0);  // one channel
    ASSERT_EQ(ch.Start(), 0);
    const int inits = send_test::ScriptedCodec::InitEncoderCalls();
    std::vector<int16_t> pcm(2 * kBlock, 500);
    for (int i = 0; i < 2; ++i) {
        CQixAeMediaBlock* b = MakeBlock(pcm.data(), 2 * kBlock, kRate, 2);
        ch.BufferAndEncode(b);
        b->ReleaseReference();
    }
    EXPECT_EQ(send_test::ScriptedCodec::InitEncoderCalls(), inits + 1);
    const tagQixAEEncodePara& p = send_test::ScriptedCodec::LastPara();
    EXPECT_EQ(p.nChannels, 2u);
    EXPECT_EQ(p.nComplexity, 10u);
    EXPECT_EQ(p.bInbandFEC, 0);
    EXPECT_EQ(p.nEncodeMode, 2049u);
    EXPECT_EQ(p.nBandwidth, 1105u);
    ASSERT_EQ(transport.Count(), 1u);
    EXPECT_EQ(send_test::ScriptedCodec::InputMeans().size(), 1u);
}

// The encoder thread: a stalled consumer refuses the 51st block; the list
// form hands a block over only at the next push.
TEST_F(QixAeRecordChannelTest, EncoderQueueBoundAndHandOver) {
    for (bool lockFree : {false, true}) {
        SCOPED_TRACE(lockFree);
        const uint32_t cid = 4711;
        if (lockFree) tavStore::TavConfigStore::SetFeatureToggle(328, tavStore::ConfigData(true), cid);
        {
            CQixAeEncoderThread t(nullptr, cid);  // not started: the test is the consumer
            ASSERT_EQ(t.IsLockFree(), lockFree);
            std::vector<int16_t> pcm(kBlock, 1);
            std::vector<CQixAeMediaBlock*> blocks;
            for (int i = 0; i < 51; ++i) {
                blocks.push_back(MakeBlock(pcm.data(), kBlock, kRate, 1));
                t.PushPacket(blocks.back());
            }
            EXPECT_EQ(t.GetAcceptedTotal(), 50u);
            EXPECT_EQ(t.GetDroppedTotal(), 1u);
            EXPECT_EQ(blocks[50]->GetReference(), 1u);  // the refused block is not kept
            // The list form handed the first block over at the second push.
            CQixAeMediaBlock* first = t.PopPacket();
            EXPECT_EQ(first, blocks[0]);
            if (first != nullptr) first->ReleaseReference();
            for (CQixAeMediaBlock* b : blocks) b->ReleaseReference();
        }  // destruction releases what is still queued
        if (lockFree) tavStore::TavConfigStore::ClearFeatureToggle(328, cid);
    }
    CQixAeEncoderThread t(nullptr, 1);
    std::vector<int16_t> pcm(kBlock, 1);
    CQixAeMediaBlock* a = MakeBlock(pcm.data(), kBlock, kRate, 1);
    CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
    t.PushPacket(a);
    EXPECT_EQ(t.PopPacket(), nullptr);
    t.PushPacket(b);
    CQixAeMediaBlock* got = t.PopPacket();
    EXPECT_EQ(got, a);
    got->ReleaseReference();
    a->ReleaseReference();
    b->ReleaseReference();
    EXPECT_EQ(t.Stop(), 0);
    EXPECT_EQ(t.Stop(), 0);
}

// End to end through the encoder thread; the capture intake and the
// steady-state pass stay off the allocator (the intake also off locks).
TEST_F(QixAeRecordChannelTest, ThreadedRoadIsRealTimeSafe) {
    for (bool lockFree : {false, true}) {
        SCOPED_TRACE(lockFree);
        const uint32_t cid = 5150;
        if (lockFree) tavStore::TavConfigStore::SetFeatureToggle(328, tavStore::ConfigData(true), cid);
        RecordingTransport sink;  // outlives the channel and its encoder thread
        sink.packets.reserve(1000);
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, cid, "record");
        ch.AddTransport(&sink);
        ASSERT_EQ(ch.Start(), 0);
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        std::vector<int16_t> pcm(kBlock);
        std::vector<CQixAeMediaBlock*> blocks;
        for (int i = 0; i < 260; ++i) {
            g.Fill(pcm.data(), kBlock);
            blocks.push_back(MakeBlock(pcm.data(), kBlock, kRate, 1));
        }
        for (int i = 0; i < 20; ++i) ch.OnCaptureData(0, blocks[i]);  // warm-up
        {
            qix_test::AudioThreadScope rt("send channel intake");
            for (int i = 20; i < 200; ++i) {
                ch.OnCaptureData(0, blocks[i]);
                // Paced like a device, so nothing is dropped. The list form
                // hands blocks over only at a push, so the wait is bounded.
                for (int w = 0; w < 200000 && ch.GetEncoderThread()->QueueSize() > 8; ++w) {
                    std::this_thread::yield();
                }
            }
        }
        // Further blocks, then every accepted block is handed over and all
        // but a last odd one are encoded (a stall may drop some, which are
        // counted). The bounds only keep a broken thread from hanging the
        // test.
        for (int next = 200; next < 260; ++next) {
            ch.OnCaptureData(0, blocks[next]);
            for (int w = 0; w < 2000; ++w) std::this_thread::yield();
        }
        CQixAeEncoderThread* t = ch.GetEncoderThread();
        // The list form hands its write list over only at a push, and a
        // loaded machine may leave more than the last two blocks there: empty
        // pushes (from this, the producing thread) until the consumer holds
        // them all.
        for (long i = 0; i < 20000000 && t->QueueSize() > 0; ++i) {
            t->PushPacket(nullptr);
            std::this_thread::yield();
        }
        const size_t expected = static_cast<size_t>((t->GetAcceptedTotal() - 2) / 2);
        for (long i = 0; i < 20000000 && sink.Count() < expected; ++i) std::this_thread::yield();
        EXPECT_GE(sink.Count(), expected);
        EXPECT_EQ(t->GetAcceptedTotal() + t->GetDroppedTotal(), 260u);
        ch.Stop();
        for (CQixAeMediaBlock* b : blocks) b->ReleaseReference();
        if (lockFree) tavStore::TavConfigStore::ClearFeatureToggle(328, cid);
    }
}

// The before-encode record gives the power of the frame the encoder gets (an
// external processor may rewrite it), the sub-block records the power as it
// came in; each is the mean square summed in sample order, in float.
TEST_F(QixAeRecordChannelTest, LevelRecordsFollowTheFrameTheEncoderGets) {
    struct Halver : IQixAeMediaExternalProcessing {
        int ProcessAudioData(unsigned char* d, unsigned n, const QixWaveFormat*, void*, int) override {
            int16_t* s = reinterpret_cast<int16_t*>(d);
            for (unsigned i = 0; i < n / 2; ++i) s[i] = static_cast<int16_t>(s[i] / 2);
            return 0;
        }
    };
    struct PowerSink : IQixAudioMetricsDataSink {
        int OnMetricsDataChanged(QIXAEMetricsType type, const void* data, const int&) override {
            float power = 0.0f;
            std::memcpy(&power, static_cast<const uint8_t*>(data) + (type == kQixAeMetricsBeforeEncodeSubBlocks ? 4 : 0),
                        sizeof power);
            if (type == kQixAeMetricsBeforeEncodeOnline) frame.push_back(power);
            if (type == kQixAeMetricsBeforeEncodeSubBlocks) sub.push_back(power);
            return 0;
        }
        std::vector<float> frame, sub;
    };
    auto meanSquare = [](const int16_t* s, size_t n, bool halve) {
        float sum = 0.0f;
        for (size_t i = 0; i < n; ++i) {
            const float x = halve ? static_cast<float>(static_cast<int16_t>(s[i] / 2)) : static_cast<float>(s[i]);
            sum += x * x;
        }
        return sum / static_cast<float>(n) / (32768.0f * 32768.0f);
    };
    for (bool external : {false, true}) {
        CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
        Halver halver;
        if (external) {
            ASSERT_EQ(ch.AddCaptureDataExternalProcessing(&halver), 0);
        }
        PowerSink sink;
        ch.SetChannelMetricsSink(&sink);
        ASSERT_EQ(ch.Start(), 0);
        qix_test::ToneGenerator g(440.0, kRate, 8000.0);
        std::vector<int16_t> all(kBlock * 8);
        g.Fill(all.data(), all.size());
        for (size_t b = 0; b < 8; ++b) {
            CQixAeMediaBlock* blk = MakeBlock(all.data() + b * kBlock, kBlock, kRate, 1);
            ch.BufferAndEncode(blk);
            blk->ReleaseReference();
            wall.Advance(10);
        }
        ch.Stop();
        ASSERT_EQ(sink.frame.size(), 4u);
        ASSERT_EQ(sink.sub.size(), 8u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(sink.frame[k], meanSquare(all.data() + k * 2 * kBlock, 2 * kBlock, external))
                << "frame " << k << (external ? " halved" : "");
        }
        for (size_t b = 0; b < 8; ++b)
            EXPECT_EQ(sink.sub[b], meanSquare(all.data() + b * kBlock, kBlock, false)) << "sub-block " << b;
    }
}

TEST_F(QixAeRecordChannelTest, SteadyStateEncodingPassAllocatesNothing) {
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, 1, "record");
    struct Counting : IQixAeTransport {
        int SendRtpPacket(int, QIX_RtpMediaData* p) override {
            ++packets;
            bytes += p->dwPayloadLen;
            return 0;
        }
        int packets = 0;
        uint64_t bytes = 0;
    } counting;
    ch.AddTransport(&counting);
    struct TypeCounter : IQixAudioMetricsDataSink {
        int OnMetricsDataChanged(QIXAEMetricsType type, const void*, const int& size) override {
            if (type >= 0 && type < 26) {
                ++count[type];
                bytes[type] = size;
            }
            return 0;
        }
        int count[26] = {};
        int bytes[26] = {};
    } metrics;
    ch.SetChannelMetricsSink(&metrics);
    ASSERT_EQ(ch.Start(), 0);
    qix_test::ToneGenerator g(440.0, kRate, 8000.0);
    std::vector<int16_t> pcm(kBlock);
    std::vector<CQixAeMediaBlock*> blocks;
    for (int i = 0; i < 300; ++i) {
        g.Fill(pcm.data(), kBlock);
        blocks.push_back(MakeBlock(pcm.data(), kBlock, kRate, 1));
    }
    for (int i = 0; i < 100; ++i) {
        ch.BufferAndEncode(blocks[i]);
        wall.Advance(10);
    }
    qix_test::AudioThreadScope rt("encoding pass");
    for (int i = 100; i < 300; ++i) {
        ch.BufferAndEncode(blocks[i]);
        wall.Advance(10);
    }
    const qix_test::RtCounts c = rt.Counts();
    EXPECT_EQ(counting.packets, 150);
    // 150 frames in all (warm-up included); per 20 ms frame: two sub-block records (19), one before-encode (10),
    // one after-encode (20) and one after-send (22) record.
    EXPECT_EQ(metrics.count[kQixAeMetricsBeforeEncodeSubBlocks], 2 * 150);
    EXPECT_EQ(metrics.count[kQixAeMetricsBeforeEncodeOnline], 150);
    EXPECT_EQ(metrics.count[kQixAeMetricsAfterEncodeOnline], 150);
    EXPECT_EQ(metrics.count[kQixAeMetricsAfterPacketSendOnline], 150);
    EXPECT_EQ(metrics.bytes[kQixAeMetricsBeforeEncodeSubBlocks], 12);
    EXPECT_EQ(metrics.bytes[kQixAeMetricsBeforeEncodeOnline], 16);
    EXPECT_EQ(metrics.bytes[kQixAeMetricsAfterEncodeOnline], 10);
    EXPECT_EQ(metrics.bytes[kQixAeMetricsAfterPacketSendOnline], 24);
    EXPECT_EQ(c.allocs, 0u);
    EXPECT_EQ(c.frees, 0u);
    rt.Dismiss();  // the pass takes the codec and transport locks by design
    for (CQixAeMediaBlock* b : blocks) b->ReleaseReference();
}

// Frames refused by a full queue: the statistics report their milliseconds
// once, each reader keeping its own count; the once-a-second record carries
// the totals, and the start record the reset flag.
TEST_F(QixAeRecordChannelTest, DroppedFramesReachStatisticsAndSecondRecord) {
    struct Gate : IQixAeTransport {
        int SendRtpPacket(int, QIX_RtpMediaData*) override {
            while (hold.load()) std::this_thread::yield();
            ++sent;
            return 0;
        }
        std::atomic<bool> hold{true};
        std::atomic<int> sent{0};
    } gate;
    struct Records : IQixAudioMetricsDataSink {
        int OnMetricsDataChanged(QIXAEMetricsType type, const void* d, const int& size) override {
            if (type != kQixAeMetricsSendChannel || size != 192) return 0;
            std::lock_guard<std::mutex> g(lock);
            got.push_back(*static_cast<const QixAEChannelMetricsInfo*>(d));
            return 0;
        }
        std::mutex lock;
        std::vector<QixAEChannelMetricsInfo> got;
    } records;
    // The ring form: the list form would keep the last batch until a later
    // push, and this test pushes nothing after the gate opens.
    const uint32_t cid = 6060;
    tavStore::TavConfigStore::SetFeatureToggle(328, tavStore::ConfigData(true), cid);
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(kRate, 1, 16), 7, cid, "record");
    tavStore::TavConfigStore::ClearFeatureToggle(328, cid);
    ASSERT_TRUE(ch.GetEncoderThread()->IsLockFree());
    ch.SetChannelMetricsSink(&records);
    ch.AddTransport(&gate);
    ASSERT_EQ(ch.Start(), 0);
    {
        std::lock_guard<std::mutex> g(records.lock);
        ASSERT_EQ(records.got.size(), 1u);
        EXPECT_EQ(records.got[0].restart, 1);
        EXPECT_EQ(records.got[0].noise_removal_status, -1);
    }
    std::vector<int16_t> pcm(kBlock, 1000);
    // Two blocks make the first frame, whose send then holds the thread.
    for (int i = 0; i < 3; ++i) {
        CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.OnCaptureData(0, b);
        b->ReleaseReference();
    }
    for (long i = 0; i < 20000000 && ch.GetEncoderThread()->GetAcceptedTotal() < 3; ++i) std::this_thread::yield();
    for (int i = 0; i < 60; ++i) {
        CQixAeMediaBlock* b = MakeBlock(pcm.data(), kBlock, kRate, 1);
        ch.OnCaptureData(0, b);
        b->ReleaseReference();
    }
    const uint64_t dropped = ch.GetEncoderThread()->GetDroppedTotal();
    EXPECT_GE(dropped, 10u);
    tagQixAECodecStatistics st;
    ASSERT_EQ(ch.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.nValue3, static_cast<uint32_t>(dropped * 10));
    ASSERT_EQ(ch.GetCodecStatistics(st), 0);
    EXPECT_EQ(st.nValue3, 0u);
    EXPECT_EQ(ch.getEncodeDropFrameInMSForStovara(), static_cast<uint32_t>(dropped * 10));
    EXPECT_EQ(ch.getEncodeDropFrameInMSForStovara(), 0u);
    wall.Advance(1500);  // the next processed block closes the second
    gate.hold.store(false);
    for (long i = 0; i < 20000000 && gate.sent.load() < 20; ++i) std::this_thread::yield();
    ch.Stop();
    ch.RemoveTransport(&gate);
    std::lock_guard<std::mutex> g(records.lock);
    ASSERT_GE(records.got.size(), 2u);
    const QixAEChannelMetricsInfo& last = records.got.back();
    EXPECT_EQ(last.encode_drop, static_cast<uint32_t>(dropped));
    EXPECT_EQ(last.send_value, dropped);
    EXPECT_GE(last.encoder_buffer, 1u);
    EXPECT_EQ(last.send_peaks[2], 0.0) << "no latency figures without the performance monitor";
}

}  // namespace

namespace {

// First speech is seen on an audio thread; the sink takes locks and
// allocates, so the channel only queues it there and hands it on when the
// engine's channel-events job asks.
TEST(CodecChannelEvents, FirstSpeechIsQueuedOnTheAudioThreadAndDeliveredOnceOffIt) {
    struct Sink : IQixAeEventSink {
        int OnAudioEngineEvent(QIXAEEventType t, const void* d, unsigned size) override {
            events.emplace_back(static_cast<int>(t), size == 1 ? *static_cast<const uint8_t*>(d) : -1);
            return 0;
        }
        int GetAudioConfigData(QIXAEEventType, void*, unsigned&) override { return 0; }
        std::vector<std::pair<int, int>> events;
    } sink;
    CQixAeRecordChannel ch(20, MakeQixWaveFormat(16000, 1, 16), 7, 1, "record");
    ch.SetChannelAudioEventSink(&sink);
    {
        qix_test::AudioThreadScope rt("first-speech notice");
        EXPECT_EQ(ch.NotifyFirstSpeech(kQixAeEventFirstSpeechRecord), 0);
        EXPECT_EQ(ch.NotifyFirstSpeech(kQixAeEventFirstSpeechRecord), 0);  // once pending, once delivered
        EXPECT_EQ(ch.NotifyFirstSpeech(kQixAeEventFirstSpeechPlayback), 0);
        EXPECT_EQ(ch.NotifyFirstSpeech(32), static_cast<int>(TAV_E_INVALIDARG));
        EXPECT_EQ(ch.NotifyFirstSpeech(-1), static_cast<int>(TAV_E_INVALIDARG));
    }
    EXPECT_TRUE(sink.events.empty());
    ch.DeliverPendingEvents();
    const std::vector<std::pair<int, int>> want = {{kQixAeEventFirstSpeechPlayback, 1},
                                                   {kQixAeEventFirstSpeechRecord, 1}};
    EXPECT_EQ(sink.events, want);
    ch.DeliverPendingEvents();
    EXPECT_EQ(sink.events, want);
    // Without a sink a queued event is dropped, not kept for a later sink.
    ch.SetChannelAudioEventSink(nullptr);
    EXPECT_EQ(ch.NotifyFirstSpeech(kQixAeEventFirstSpeechRecord), 0);
    ch.DeliverPendingEvents();
    ch.SetChannelAudioEventSink(&sink);
    ch.DeliverPendingEvents();
    EXPECT_EQ(sink.events, want);
}

}  // namespace
