// The per-frame calls (Encode, Decode in its three forms, the packet
// queries, Repacketize, ClassifyPayload) run on the encoder, render and
// network threads: inside the audio-thread harness they must not allocate,
// free or take a mutex, at the codecs' own rates and where the media rate is
// converted.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEFecRecove.h"
#include "support/AudioThreadHarness.h"
#include "support/TestSignals.h"

namespace {

struct Case {
    int row;  // codec table row
    uint32_t rate;
    uint32_t channels;
};

tagQixAEEncodePara EncodePara(const Case& c) {
    tagQixAEEncodePara p;
    std::memset(&p, 0, sizeof p);
    p.nChannels = c.channels;
    p.nBitsPerSample = 16;
    p.nSampleRate = c.rate;
    p.nEncoderSampleRate = 48000;
    p.nBitRate = 60000;
    p.nComplexity = 5;
    p.nApplication = 2048;
    p.nFrameMs = 20;
    p.nParam32 = 100;
    p.bInbandFEC = 1;
    p.nEncodeMode = 2048;
    p.nBandwidth = 1105;
    p.nVBR = 1;
    return p;
}

void* volatile g_sink = nullptr;

TEST(CodecRealTimeTest, PerFrameCallsAreRealTimeSafe) {
    {
        qix_test::AudioThreadScope check("harness self-check");  // the harness sees allocations at all
        g_sink = ::operator new(8);
        ::operator delete(g_sink);
        ASSERT_EQ(1u, check.Counts().allocs);
        check.Dismiss();
    }
    const Case cases[] = {{4, 48000, 1}, {4, 16000, 1}, {4, 44100, 1}, {4, 48000, 2},
                          {4, 32000, 2}, {0, 8000, 1},  {1, 48000, 1}, {2, 16000, 1},
                          {2, 44100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " " << c.rate << " Hz x" << c.channels);
        tagQixAECodecInst desc;
        ASSERT_TRUE(QixAECodecTableFill(c.row, &desc));
        IQixAECodec* enc = nullptr;
        IQixAECodec* dec = nullptr;
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&enc, desc, 1, 0));
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&dec, desc, 1, 0));
        tagQixAEEncodePara ep = EncodePara(c);
        ASSERT_EQ(0, enc->InitEncoder(&ep));
        tagQixAEDecodePara dp{c.channels, 16, c.rate, 20, 0, 0, 0, 0};
        ASSERT_EQ(0, dec->InitDecoder(dp));

        const size_t frame = c.rate / 50;
        auto mono = qix_test::Tone<int16_t>(c.rate / 5, 440, c.rate, 8000);
        std::vector<int16_t> pcm(mono.size() * c.channels);
        for (size_t i = 0; i < mono.size(); ++i)
            for (uint32_t ch = 0; ch < c.channels; ++ch) pcm[i * c.channels + ch] = mono[i];
        std::vector<uint8_t> packet(1500);
        std::vector<int16_t> out(6000);
        const uint32_t cap = static_cast<uint32_t>(out.size() * 2);
        uint8_t* o = reinterpret_cast<uint8_t*>(out.data());
        auto frameCalls = [&](size_t f) {
            uint32_t bytes = 0, type = 0, ms = 0;
            float level = 0.f;
            ASSERT_EQ(0, enc->Encode(reinterpret_cast<const uint8_t*>(&pcm[f * frame * c.channels]),
                                     static_cast<uint32_t>(frame * 2 * c.channels), packet.data(),
                                     static_cast<uint32_t>(packet.size()), &bytes, &level, &type));
            ASSERT_EQ(0, dec->GetPacketDuration(packet.data(), bytes, 48000, &ms));
            ASSERT_GE(dec->GetPacketChannels(packet.data()), 1);
            uint32_t outBytes = 0;
            int value = 0;
            ASSERT_EQ(0, dec->Decode(packet.data(), bytes, o, cap, &outBytes, &value, 0, nullptr, 0, 0, {}));
            if (f % 3 == 2) {
                // A lost frame: rebuilt from this packet's FEC, then concealed.
                tagQixAEFecRecoveStruct fec{0, 0, bytes, packet.data()};
                ASSERT_EQ(0, dec->Decode(nullptr, 0, o, cap, &outBytes, &value, 1, &fec, 1, 0, {}));
                ASSERT_EQ(0, dec->Decode(nullptr, 0, o, cap, &outBytes, &value, 1, nullptr, 0, 0, {}));
            }
        };
        const size_t frames = mono.size() / frame;
        for (size_t f = 0; f < 3; ++f) frameCalls(f);  // warm-up: the first of each form may set up
        {
            qix_test::AudioThreadScope rt("codec frame");
            for (size_t f = 3; f < frames; ++f) frameCalls(f);
        }
        DestroyQixAECodecInstance(enc);
        DestroyQixAECodecInstance(dec);
    }
}

TEST(CodecRealTimeTest, RepacketizingIsRealTimeSafe) {
    IQixAERepacketizer* r = nullptr;
    ASSERT_EQ(0, CreateQixAERepacketizerInstance(&r, 101, 0x13));
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(0, r->Initialize({5000, 48000, 20, 120, 1}));
    // A code-1 packet: two equal frames of a CELT 10 ms config.
    const uint8_t packet[] = {static_cast<uint8_t>((31 << 3) | 1), 0x11, 0x22, 0x33, 0x44};
    int frames = 0;
    uint32_t bytes = 0;
    // The channel's callback holds two pointers, which fit the callback's own storage.
    int* pFrames = &frames;
    uint32_t* pBytes = &bytes;
    QixAERepacketizeCallback cb = [pFrames, pBytes](const uint8_t*, uint32_t n, uint16_t, uint32_t,
                                                    uint8_t, void*) {
        ++*pFrames;
        *pBytes += n;
    };
    ASSERT_EQ(0, r->Repacketize(1, 2, 0, 0, sizeof packet, packet, 0, cb));  // warm-up
    {
        qix_test::AudioThreadScope rt("repacketizer packet");
        // Every fourth packet lost, so the memory of frames handed on fills
        // (past its 512 frames) and is searched.
        for (uint16_t seq = 1; seq < 600; ++seq) {
            if (seq % 4 == 0) continue;
            ASSERT_EQ(0, r->Repacketize(1, 2, seq, seq * 960u, sizeof packet, packet, seq * 20u, cb));
            ASSERT_EQ(0, r->ClassifyPayload(packet, sizeof packet));
        }
    }
    EXPECT_EQ(2 * (1 + 599 - 149), frames);
    DestroyQixAERepacketizerInstance(r);
}

}  // namespace
