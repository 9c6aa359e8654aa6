// The receive channel's packet road: self-start, dispatch by payload type,
// the repacketizer's life, split packets and the refusals of bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "codecchannel/QixAePlaybackChannel.h"
#include "codecchannel/recv/RecvTestSupport.h"
#include "foundation/TavErrorCodes.h"
#include "moru/MrTrace.h"
#include "qixaecodec/QixAENeuralCodecApi.h"
#include "speechcodec/api/codec_registration.h"

namespace {

using recvtest::OpusToneSource;
using recvtest::RtpPacket;

class PlaybackInputTest : public recvtest::RecvClockTest {
protected:
    CQixAePlaybackChannel rx{0, MakeQixWaveFormat(48000, 1, 16), true, 42};
};

// A-law silence (0xD5).
RtpPacket G711Packet(uint16_t seq) { return recvtest::ALawPacket(seq, 0xD5); }

TEST_F(PlaybackInputTest, FirstPacketStartsAnIdleChannel) {
    ASSERT_EQ(rx.GetStatus(), 0);
    OpusToneSource src(440, 8000);
    RtpPacket p = src.Next();
    EXPECT_EQ(rx.InputRtpData(p.Record(), nullptr), 0);
    EXPECT_EQ(rx.GetStatus(), 1);
    EXPECT_TRUE(rx.GetJitterBuffer()->IsStarted());
    EXPECT_EQ(rx.ReceivedPacketNum(), 1u);
}

TEST_F(PlaybackInputTest, OpusWithoutLongRedIsClassifiedButBufferedWhole) {
    OpusToneSource src(440, 8000, 3);  // 60 ms packets
    RtpPacket p = src.Next();
    EXPECT_EQ(rx.InputRtpData(p.Record(), nullptr), 0);
    ASSERT_NE(rx.GetRepacketizer(), nullptr);
    int pt = -1;
    rx.GetRepacketizer()->GetPayloadType(&pt);
    EXPECT_EQ(pt, 101);
    EXPECT_EQ(rx.ReceivedPacketNum(), 1u);
    EXPECT_EQ(rx.ClassifyCount(0) + rx.ClassifyCount(1), 1u);
}

TEST_F(PlaybackInputTest, LongRedSplitsEveryFrameIntoTheBuffer) {
    rx.SetEnableOpusLongRed(true);
    OpusToneSource src(440, 8000, 3);
    RtpPacket p = src.Next();
    EXPECT_EQ(rx.InputRtpData(p.Record(), nullptr), 0);
    EXPECT_EQ(rx.ReceivedPacketNum(), 3u);
    EXPECT_EQ(rx.GetJitterBuffer()->GetBufferSize(), 3);
}

TEST_F(PlaybackInputTest, PayloadTypeChangeReplacesTheRepacketizerAndG711KeepsIt) {
    CMrScopedTraceCapture capture(2);
    // Without the neural codec's entry points 105 has no repacketizer.
    ASSERT_TRUE(QixAERegisterNeuralCodecApi(nullptr));
    OpusToneSource src(440, 8000);
    RtpPacket opus = src.Next();
    rx.InputRtpData(opus.Record(), nullptr);
    ASSERT_NE(rx.GetRepacketizer(), nullptr);
    RtpPacket g711 = G711Packet(1);
    rx.InputRtpData(g711.Record(), nullptr);
    EXPECT_NE(rx.GetRepacketizer(), nullptr) << "a whole-packet codec leaves the repacketizer alone";
    // The neural codec carries no repacketizer then: the Opus one goes.
    RtpPacket orbian = G711Packet(2);
    orbian.data.byPayloadType = 105;
    EXPECT_EQ(rx.InputRtpData(orbian.Record(), nullptr), -1) << "nothing split, nothing buffered";
    EXPECT_EQ(rx.GetRepacketizer(), nullptr);
    EXPECT_TRUE(capture.Sink().Contains("payloadType change, current payloadType = 101, target payloadType = 105"));

    // Registered (as the engine library does when it loads): an ORBIAN
    // repacketizer replaces the Opus one and splits the packet.
    ASSERT_TRUE(codec_register_with_codec_library());
    RtpPacket opus2 = src.Next();
    rx.InputRtpData(opus2.Record(), nullptr);
    RtpPacket neural = G711Packet(3);
    neural.data.byPayloadType = 105;
    neural.payload.assign(17, 0);  // version 1, one primary at level 6 (README's format)
    neural.payload[0] = 0x21;
    neural.payload[1] = 0xB6;
    const uint32_t before = rx.ReceivedPacketNum();
    rx.InputRtpData(neural.Record(), nullptr);
    ASSERT_NE(rx.GetRepacketizer(), nullptr);
    int pt = -1;
    rx.GetRepacketizer()->GetPayloadType(&pt);
    EXPECT_EQ(pt, 105);
    EXPECT_EQ(capture.Sink().Count("payloadType change, current payloadType = 101, target payloadType = 105"), 2u);
    EXPECT_EQ(rx.ReceivedPacketNum(), before + 1) << "one frame split into the buffer";
}

TEST_F(PlaybackInputTest, BadPacketsAreRefusedAndLeaveTheChannelAsItWas) {
    OpusToneSource src(440, 8000);
    RtpPacket good = src.Next();
    ASSERT_EQ(rx.InputRtpData(good.Record(), nullptr), 0);
    const uint32_t before = rx.ReceivedPacketNum();
    const int buffered = rx.GetJitterBuffer()->GetBufferSize();

    RtpPacket nullPayload = src.Next();
    nullPayload.Record()->pPayload = nullptr;  // length stays
    RtpPacket unknown = src.Next();
    unknown.data.byPayloadType = 96;
    struct Case {
        const char* what;
        QIX_RtpMediaData* packet;
        int expected;
    } cases[] = {
        {"null packet", nullptr, static_cast<int>(TAV_E_POINTER)},
        {"null payload with a length", &nullPayload.data, static_cast<int>(TAV_E_POINTER)},
        {"payload type without a codec", unknown.Record(), static_cast<int>(TAV_E_UNSUPPORTED_VALUE)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rx.InputRtpData(c.packet, nullptr), c.expected) << c.what;
        EXPECT_EQ(rx.ReceivedPacketNum(), before) << c.what;
        EXPECT_EQ(rx.GetJitterBuffer()->GetBufferSize(), buffered) << c.what;
    }
    // A payload larger than the buffer's slot: the buffer's refusal comes back,
    // the stored packet stays.
    RtpPacket huge = src.Next();
    huge.payload.assign(600, 0x11);
    EXPECT_EQ(rx.InputRtpData(huge.Record(), nullptr), static_cast<int>(TAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(rx.ReceivedPacketNum(), before);
    EXPECT_EQ(rx.GetJitterBuffer()->GetBufferSize(), buffered);
    EXPECT_EQ(rx.GetStatus(), 1);
}

TEST_F(PlaybackInputTest, ContentStreamGoesQuietAfter500IdlePulls) {
    EXPECT_TRUE(rx.HaveAudioSlidePacketsInLast5s()) << "not a content stream";
    rx.setIdentityInPlaybackChannel((3ull << 32) | 77);
    int trueAnswers = 0;
    for (int i = 0; i < 600; ++i) trueAnswers += rx.HaveAudioSlidePacketsInLast5s() ? 1 : 0;
    EXPECT_EQ(trueAnswers, 500) << "the idle count starts at -1";
    OpusToneSource src(440, 8000);
    RtpPacket p = src.Next();
    rx.InputRtpData(p.Record(), nullptr);
    EXPECT_TRUE(rx.HaveAudioSlidePacketsInLast5s());
}

TEST_F(PlaybackInputTest, NewDecoderVersionRecreatesTheRepacketizer) {
    CMrScopedTraceCapture capture(2);
    OpusToneSource src(440, 8000);
    RtpPacket first = src.Next();
    rx.InputRtpData(first.Record(), nullptr);  // no decoder yet: version byte 0
    ASSERT_NE(rx.GetRepacketizer(), nullptr);
    ASSERT_EQ(rx.SetCodecByPayload(101, 0), 0);  // as the first decoded packet does
    ASSERT_NE(rx.GetCodecInstance(), nullptr);
    uint8_t codecVersion = 0;
    rx.GetCodecInstance()->GetVersion(&codecVersion);
    ASSERT_NE(codecVersion, 0);
    RtpPacket second = src.Next();
    rx.InputRtpData(second.Record(), nullptr);
    EXPECT_EQ(capture.Sink().Count("opus version mismatch, repacketizer=0"), 1u);
    uint8_t version = 0;
    rx.GetRepacketizer()->GetVersion(&version);
    EXPECT_EQ(version, codecVersion);
    RtpPacket third = src.Next();
    rx.InputRtpData(third.Record(), nullptr);
    EXPECT_EQ(capture.Sink().Count("opus version mismatch"), 1u) << "kept while the versions agree";
}

TEST_F(PlaybackInputTest, ArrivalsAreRecordedOnChannelZeroOfAMainStreamOnly) {
    struct Case {
        int channel;
        uint64_t kind;
        bool recorded;
    } cases[] = {{0, 0, true}, {0, 3, false}, {1, 0, false}};
    for (const Case& c : cases) {
        CQixAePlaybackChannel ch(c.channel, MakeQixWaveFormat(48000, 1, 16), true, 42);
        ch.setIdentityInPlaybackChannel((c.kind << 32) | 9);
        ch.SetAudioRTPInfoDump(true);
        OpusToneSource src(440, 8000);
        RtpPacket p = src.Next();
        ch.InputRtpData(p.Record(), nullptr);
        EXPECT_EQ(ch.GetRtpInfoCollector() != nullptr, c.recorded) << c.channel << "/" << c.kind;
    }
}

// The repacketizer callbacks: a derived record takes the packet's fields and
// the frame's numbering and bytes (its own copy); the neural codec's record
// takes the callback's version byte and no DRED data, the Opus one the
// packet's version and the extra record's DRED fields.
TEST(PacketFunctors, DerivedRecordsTakeThePacketsFieldsAndTheFramesOwn) {
    QIX_RtpMediaData packet{};
    packet.dwCaptureTick = 11;
    packet.cMarker = 1;
    packet.byPayloadType = 105;
    packet.dwSSRC = 0xABCD;
    packet.llClockDelta = -5;
    packet.ullCaptureTimeMs = 77;
    packet.dwAudioCsi = 3;
    packet.bVoiceActivity = 1;
    packet.byAudioLevel = 42;
    packet.byAudioLevelReserved = 1;
    packet.byPayloadVersion = 9;
    packet.syncInfo.byValid = 1;
    auto dred = std::make_shared<int>(5);
    tagQixAEOpusFrameExtra extra{};
    extra.nDredOffset = 480;
    extra.bLBRR = 1;
    extra.pDredData = dred;
    const uint8_t frame[4] = {1, 2, 3, 4};
    for (bool opus : {false, true}) {
        SCOPED_TRACE(opus);
        std::vector<QIX_RtpMediaData> list;
        if (opus) tagOpusPacketFunctor{&packet, &list}(frame, 4, 700, 96000, 2, &extra);
        else tagOrbianPacketFunctor{&packet, &list}(frame, 4, 700, 96000, 2, &extra);
        ASSERT_EQ(list.size(), 1u);
        QIX_RtpMediaData& r = list[0];
        EXPECT_EQ(r.wSequence, 700);
        EXPECT_EQ(r.dwTimestamp, 96000u);
        ASSERT_EQ(r.dwPayloadLen, 4u);
        EXPECT_NE(r.pPayload, frame);
        EXPECT_EQ(std::memcmp(r.pPayload, frame, 4), 0);
        EXPECT_EQ(r.dwCaptureTick, 11u);
        EXPECT_EQ(r.cMarker, 1);
        EXPECT_EQ(r.byPayloadType, 105);
        EXPECT_EQ(r.dwSSRC, 0xABCDu);
        EXPECT_EQ(r.llClockDelta, -5);
        EXPECT_EQ(r.ullCaptureTimeMs, 77u);
        EXPECT_EQ(r.dwAudioCsi, 3u);
        EXPECT_EQ(r.byAudioLevel, 42);
        EXPECT_EQ(r.byAudioLevelReserved, 0);
        EXPECT_EQ(r.syncInfo.byValid, 0);
        EXPECT_EQ(r.byPayloadVersion, opus ? 9 : 2);
        EXPECT_EQ(r.nDredOffset, opus ? 480 : 0);
        EXPECT_EQ(r.bLBRR, opus);
        EXPECT_EQ(r.pDredData != nullptr, opus);
        delete[] r.pPayload;
    }
}

TEST(PlaybackChannelFactory, MakesSlotsZeroToNineteenOnly) {
    ulmarin::CodecPlaybackSourceFactory make = MakeQixAePlaybackChannelFactory();
    const QixWaveFormat f = MakeQixWaveFormat(48000, 1, 16);
    EXPECT_EQ(make(-1, f, true, 1), nullptr);
    EXPECT_EQ(make(20, f, true, 1), nullptr);
    EXPECT_EQ(make(0, QixWaveFormat{}, true, 1), nullptr) << "no rate";
    ulmarin::ICodecPlaybackSource* s = make(19, f, true, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetStatus(), 0);
    delete s;
}

}  // namespace
