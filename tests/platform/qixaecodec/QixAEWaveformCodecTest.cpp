/*
 * Runs the G.711 and G.722 codecs through the common codec interface and measures what comes out.
 * The round trip encodes a gliding tone in 20 ms frames, decodes each packet at once and compares
 * delay and signal-to-noise ratio over the joined output. Further tests cover the G.711 code
 * tables, concealment of lost packets and refused calls. An instance from Make needs InitEncoder
 * or InitDecoder before use in that direction and is released with DestroyQixAECodecInstance.
 */
#include "qixaecodec/QixAEWaveformCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "CodecTestSignals.h"
#include "support/TestSignals.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEG711.h"

namespace {

// The caller owns the instance. When creation fails the result can still be null, which is why the
// round trip checks it before use.
IQixAECodec* Make(int row) {
    tagQixAECodecInst c;
    EXPECT_TRUE(QixAECodecTableFill(row, &c));
    IQixAECodec* codec = nullptr;
    EXPECT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, c, 1, 0));
    return codec;
}

// Clearing the whole struct first makes any field not set below zero.
tagQixAEEncodePara EncPara(uint32_t rate) {
    tagQixAEEncodePara p;
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    p.nSampleRate = rate;
    p.nFrameMs = 20;
    return p;
}

tagQixAEDecodePara DecPara(uint32_t rate) {
    tagQixAEDecodePara d{};
    d.nChannels = 1;
    d.nBitsPerSample = 16;
    d.nSampleRate = rate;
    d.nFrameMs = 20;
    return d;
}

// hz is the middle of the glide, which runs from half to one and a half times that value. minSnr
// is in decibels. payloadPer20ms is 160 whatever the media rate, since these codecs send 64
// kbit/s: 8000 bytes a second times 0.02.
struct Case {
    int row;          // table row: 0 PCMU, 1 PCMA, 2 G722
    uint32_t rate;    // media rate
    double hz;
    double minSnr;
    uint32_t payloadPer20ms;
};

class WaveformCodecTest : public ::testing::TestWithParam<Case> {};

TEST_P(WaveformCodecTest, ToneRoundTripsAtTheMediaRate) {
    const Case c = GetParam();
    IQixAECodec* enc = Make(c.row);
    IQixAECodec* dec = Make(c.row);
    ASSERT_NE(nullptr, enc);
    tagQixAEEncodePara ep = EncPara(c.rate);
    ASSERT_EQ(0, enc->InitEncoder(&ep));
    ASSERT_EQ(0, dec->InitDecoder(DecPara(c.rate)));
    auto in = codec_test::Glide(static_cast<int>(c.rate), c.hz * 0.5, c.hz * 1.5, 0.6);
    // 20 ms of samples, for example 882 at 44100 Hz; a rest shorter than a frame is left out.
    const size_t frame = c.rate / 50;
    std::vector<int16_t> out;
    for (size_t off = 0; off + frame <= in.size(); off += frame) {
        uint8_t pkt[2000];
        // type starts at 9 so that the 0 expected below must have been written by Encode.
        uint32_t bytes = 0, type = 9;
        ASSERT_EQ(0, enc->Encode(reinterpret_cast<const uint8_t*>(&in[off]),
                                 static_cast<uint32_t>(frame * 2), pkt, sizeof pkt, &bytes,
                                 nullptr, &type));
        ASSERT_EQ(c.payloadPer20ms, bytes);
        EXPECT_EQ(0u, type);
        uint32_t ms = 0;
        ASSERT_EQ(0, dec->GetPacketDuration(pkt, bytes, c.rate, &ms));
        EXPECT_EQ(20u, ms);
        std::vector<int16_t> pcm(frame);
        uint32_t outBytes = 0;
        int value = 0;
        ASSERT_EQ(0, dec->Decode(pkt, bytes, reinterpret_cast<uint8_t*>(pcm.data()),
                                 static_cast<uint32_t>(frame * 2), &outBytes, &value, 0, nullptr,
                                 0, 0, {}));
        ASSERT_EQ(frame * 2, outBytes);
        out.insert(out.end(), pcm.begin(), pcm.end());
    }
    auto a = codec_test::Align(in, out, static_cast<int>(c.rate / 100), c.rate / 20);
    // G.722's own filter bank delays 22 samples at 16 kHz; a rate change adds
    // 8 samples of the lower rate each way.
    const int codecRate = c.row == 2 ? 16000 : 8000;
    // The converter's delay counts in samples of the slower side, which is the media rate when
    // G.722 runs at 8000 Hz.
    const double lower = std::min<double>(codecRate, c.rate);
    // The 16 is 8 samples for encoding plus 8 for decoding, scaled to the media rate. G.722 at
    // 48000 Hz gives 22 * 3 = 66 plus 16 * 3 = 48, so 114 samples; at 8000 Hz it gives 11 + 16 =
    // 27. G.711 at 8000 Hz needs no conversion and gives 0.
    double expected = (c.row == 2 ? 22.0 * c.rate / codecRate : 0.0) +
                      (c.rate == static_cast<uint32_t>(codecRate) ? 0.0 : 16.0 * c.rate / lower);
    EXPECT_NEAR(a.delay, expected, 2.0);
    EXPECT_GT(a.snrDb, c.minSnr) << "delay " << a.delay;
    DestroyQixAECodecInstance(enc);
    DestroyQixAECodecInstance(dec);
}

// The G.711 rows ask for 30 dB at their own 8000 Hz and 25 dB where a rate conversion is added.
// G.722 has to reach 20 dB in each of its cases.
INSTANTIATE_TEST_SUITE_P(
    Rates, WaveformCodecTest,
    ::testing::Values(Case{0, 8000, 1000, 30, 160}, Case{1, 8000, 1000, 30, 160},
                      Case{0, 48000, 700, 25, 160}, Case{1, 16000, 700, 25, 160},
                      Case{2, 16000, 1000, 20, 160}, Case{2, 48000, 2500, 20, 160},
                      Case{0, 44100, 700, 25, 160}, Case{2, 44100, 2500, 20, 160},
                      Case{2, 8000, 1000, 20, 160}));

// Code 0x7F is left out because it decodes to zero like 0xFF, and the encoder can return only one
// of them for zero.
TEST(G711Test, CompandingIsMonotoneAndRoundTripsItsOwnCodes) {
    for (int code = 0; code < 256; ++code) {
        int16_t a = qixae_g711_alaw_to_linear(static_cast<uint8_t>(code));
        EXPECT_EQ(code, qixae_g711_linear_to_alaw(a)) << code;
        int16_t u = qixae_g711_ulaw_to_linear(static_cast<uint8_t>(code));
        // mu-law has two codes for zero.
        if (code != 0x7F) {
            EXPECT_EQ(code, qixae_g711_linear_to_ulaw(u)) << code;
        }
    }
    int16_t prevA = -32768, prevU = -32768;
    // x is an int because the last step goes past 32767, which would overflow an int16_t.
    for (int x = -32768; x <= 32767; x += 7) {
        int16_t a = qixae_g711_alaw_to_linear(qixae_g711_linear_to_alaw(static_cast<int16_t>(x)));
        int16_t u = qixae_g711_ulaw_to_linear(qixae_g711_linear_to_ulaw(static_cast<int16_t>(x)));
        // Equal values are allowed, as neighbouring inputs share a code; only a step downwards is
        // an error.
        ASSERT_GE(a, prevA);
        ASSERT_GE(u, prevU);
        prevA = a;
        prevU = u;
    }
}

TEST(WaveformConcealTest, LossRepeatsFadingAndSilenceFlagGivesZeros) {
    IQixAECodec* enc = Make(0);
    IQixAECodec* dec = Make(0);
    tagQixAEEncodePara ep = EncPara(8000);
    ASSERT_EQ(0, enc->InitEncoder(&ep));
    ASSERT_EQ(0, dec->InitDecoder(DecPara(8000)));
    auto in = qix_test::Tone<int16_t>(160, 400, 8000, 8000);
    uint8_t pkt[160];
    uint32_t bytes = 0, type = 0;
    ASSERT_EQ(0, enc->Encode(reinterpret_cast<const uint8_t*>(in.data()), 320, pkt, 160, &bytes,
                             nullptr, &type));
    std::vector<int16_t> good(160), pcm(160);
    uint32_t outBytes = 0;
    int value = 0;
    ASSERT_EQ(0, dec->Decode(pkt, 160, reinterpret_cast<uint8_t*>(good.data()), 320, &outBytes,
                             &value, 0, nullptr, 0, 0, {}));
    auto energy = [](const std::vector<int16_t>& v) {
        double e = 0;
        for (auto s : v) e += double(s) * s;
        return e;
    };
    // Lost packets: the first concealed frame resembles the last one, the
    // following fade, and after five frames the output is silent.
    double prev = energy(good) * 1.01;
    // The energy must fall strictly each time and end at exactly zero. The first five concealed
    // frames therefore still carry sound, and the sixth is the first silent one.
    for (int i = 0; i < 6; ++i) {
        // Flag 0 marks a real loss, flag 1 below a silence period. It is set before the Decode
        // call it applies to, which gets no payload and 1 as its loss argument.
        ASSERT_EQ(0, dec->SetConcealmentFlag(0));
        ASSERT_EQ(0, dec->Decode(nullptr, 0, reinterpret_cast<uint8_t*>(pcm.data()), 320,
                                 &outBytes, &value, 1, nullptr, 0, 0, {}));
        ASSERT_EQ(320u, outBytes);
        double e = energy(pcm);
        EXPECT_LT(e, prev);
        if (i == 0) {
            // Without this lower bound, a decoder that went silent at once would fail only through
            // the strict fall in the next round.
            EXPECT_GT(e, energy(good) * 0.3);
        }
        prev = e;
    }
    EXPECT_EQ(0.0, prev);
    // A silence period: zeros at once.
    ASSERT_EQ(0, dec->Decode(pkt, 160, reinterpret_cast<uint8_t*>(good.data()), 320, &outBytes,
                             &value, 0, nullptr, 0, 0, {}));
    // The good packet just decoded ends the earlier fade, so the zeros that follow come from the
    // flag and not from silence already reached.
    ASSERT_EQ(0, dec->SetConcealmentFlag(1));
    ASSERT_EQ(0, dec->Decode(nullptr, 0, reinterpret_cast<uint8_t*>(pcm.data()), 320, &outBytes,
                             &value, 1, nullptr, 0, 0, {}));
    EXPECT_EQ(0.0, energy(pcm));
    DestroyQixAECodecInstance(enc);
    DestroyQixAECodecInstance(dec);
}

// One instance serves the whole test, first uninitialised, then as a decoder and finally as an
// encoder too.
TEST(WaveformBadInputTest, ErrorsAndNoWritePastCapacity) {
    IQixAECodec* g722 = Make(2);
    uint8_t buf[4000];
    uint32_t bytes = 0;
    int value = 0;
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED,
              g722->Decode(buf, 10, buf, sizeof buf, &bytes, &value, 0, nullptr, 0, 0, {}));
    // 7999 lies just under the lowest rate accepted.
    EXPECT_NE(0, g722->InitDecoder(DecPara(7999)));   // media rates 8 to 96 kHz
    EXPECT_NE(0, g722->InitDecoder(DecPara(192000)));
    tagQixAEDecodePara zero = DecPara(16000);
    zero.nChannels = 0;
    EXPECT_NE(0, g722->InitDecoder(zero));
    ASSERT_EQ(0, g722->InitDecoder(DecPara(48000)));
    // The payload is read from buf + 2000 and the output goes to the start of buf, so the two do
    // not overlap and the first 2000 bytes must keep the fill value.
    std::memset(buf, 0x5A, sizeof buf);
    // 160 bytes decode to 320 samples at 16 kHz, 960 at 48 kHz: 1920 bytes.
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL,
              g722->Decode(buf + 2000, 160, buf, 1919, &bytes, &value, 0, nullptr, 0, 0, {}));
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(0x5A, buf[i]);
    // An oversized payload (more than 120 ms).
    std::vector<uint8_t> big(100000, 0x11);
    // 100000 bytes are 625 frames of 20 ms, or 1200000 bytes of PCM at 48000 Hz, more than this
    // buffer's 1048576. BAD_PACKET is still the expected answer, so the length is judged before
    // the room.
    std::vector<uint8_t> out(1 << 20);
    EXPECT_EQ(AUDIOCODEC_ERROR_BAD_PACKET,
              g722->Decode(big.data(), static_cast<uint32_t>(big.size()), out.data(),
                           static_cast<uint32_t>(out.size()), &bytes, &value, 0, nullptr, 0, 0, {}));
    tagQixAEEncodePara ep = EncPara(48000);
    ASSERT_EQ(0, g722->InitEncoder(&ep));
    // Samples are 16 bits wide, so 7 bytes end in the middle of one.
    EXPECT_NE(0, g722->Encode(buf, 7, buf + 100, 100, &bytes, nullptr, nullptr));  // odd bytes
    // 1920 bytes are 960 samples, or 20 ms, and would need 160 bytes of output where only 10 are
    // offered.
    EXPECT_NE(0, g722->Encode(buf, 1920, buf + 2000, 10, &bytes, nullptr, nullptr));  // room
    EXPECT_EQ(AUDIOCODEC_ERROR_NOTIMPL, g722->GetInbandFECStatus(nullptr));
    DestroyQixAECodecInstance(g722);
}

}  // namespace
