/*
 * Runs the Opus codec layer through the IQixAECodec interface, with one encoder and one decoder
 * created from codec table row 4. A test initialises the side it needs, turns test signals into
 * packets with Encode and hands those packets, or a null packet for a lost frame, to Decode. The
 * results are judged by delay and signal-to-noise ratio against the input, by what the query calls
 * report, or by the error returned. An instance must have passed InitEncoder or InitDecoder before
 * it handles frames, and either may be called again on the same instance to start afresh.
 */
#include "qixaecodec/QixAEOpusCodec.h"

#include <gtest/gtest.h>

#include <cstring>

#include "CodecTestSignals.h"
#include "support/TestSignals.h"
#include "qixaecodec/QixAECodec.h"
#include "qixaecodec/QixAEFecRecove.h"
#include "qixaecodec/QixAECodecTable.h"

namespace {

// EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
// void.
tagQixAECodecInst OpusRow() {
    tagQixAECodecInst c;
    EXPECT_TRUE(QixAECodecTableFill(4, &c));
    return c;
}

// The encoder configuration a send channel builds for Opus at 48 kHz with
// full band on.
tagQixAEEncodePara ChannelEncodePara(uint32_t mediaRate = 48000) {
    tagQixAEEncodePara p;
    // What is not set below stays 0; bVAD is one such field, which the DTX test turns on for
    // itself.
    std::memset(&p, 0, sizeof p);
    p.nChannels = 1;
    p.nBitsPerSample = 16;
    // The rate of the PCM given to Encode. It changes with the media, while nEncoderSampleRate
    // starts at 48000 whatever the media rate is.
    p.nSampleRate = mediaRate;
    p.nEncoderSampleRate = 48000;
    p.nBitRate = 60000;
    p.nComplexity = 5;
    p.nApplication = 2048;
    p.nFrameMs = 20;
    p.nParam32 = 100;
    p.nParam40 = 2;
    p.bInbandFEC = 1;
    p.nEncodeMode = 2048;
    p.nBandwidth = 1105;
    p.nVBR = 1;
    p.byParam63 = 1;
    return p;
}

tagQixAEDecodePara ChannelDecodePara(uint32_t rate = 48000) {
    // Value initialisation zeroes the remaining fields, so a test changes just what it is about,
    // such as nChannels.
    tagQixAEDecodePara d{};
    d.nChannels = 1;
    d.nBitsPerSample = 16;
    d.nSampleRate = rate;
    d.nFrameMs = 20;
    return d;
}

// Gtest builds a new fixture for each test, so no codec state passes from one test to the next.
// Encoder and decoder are separate instances, which leaves the packet as the only thing that links
// them. The helpers assume mono 16-bit PCM; the stereo tests make their own Encode or Decode
// calls.
class OpusCodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&m_enc, OpusRow(), 7, 0));
        ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&m_dec, OpusRow(), 7, 0));
        ASSERT_NE(nullptr, m_enc);
        ASSERT_NE(nullptr, m_dec);
        // m_model is a member and TearDown destroys the codecs first, so the address given here
        // stays valid for as long as they exist.
        ASSERT_EQ(0, m_enc->SetModelPathInfo(&m_model));
        ASSERT_EQ(0, m_dec->SetModelPathInfo(&m_model));
    }
    void TearDown() override {
        DestroyQixAECodecInstance(m_enc);
        DestroyQixAECodecInstance(m_dec);
    }

    // Encodes `pcm` in 20 ms frames; returns the packets.
    std::vector<std::vector<uint8_t>> EncodeAll(const std::vector<int16_t>& pcm, int rate) {
        std::vector<std::vector<uint8_t>> packets;
        const size_t frame = rate / 50;
        // A remainder shorter than 20 ms is left out, and input shorter than one frame gives no
        // packets. At 48000 Hz a frame is 960 samples, so 4800 samples make 5 packets.
        for (size_t off = 0; off + frame <= pcm.size(); off += frame) {
            std::vector<uint8_t> pkt(1500);
            // 9 is a marker: the check for 0 below passes only if Encode writes the type.
            uint32_t bytes = 0, type = 9;
            float level = 0.f;
            EXPECT_EQ(0, m_enc->Encode(reinterpret_cast<const uint8_t*>(&pcm[off]),
                                       static_cast<uint32_t>(frame * 2), pkt.data(), 1500, &bytes,
                                       &level, &type));
            EXPECT_EQ(0u, type);
            pkt.resize(bytes);
            packets.push_back(pkt);
        }
        return packets;
    }

    // Returns the samples of one decoded frame. Passing null data with option 1 asks for a lost
    // frame instead, rebuilt from `fec` when a record is given and concealed otherwise.
    std::vector<int16_t> DecodeOne(const uint8_t* data, uint32_t len, int option = 0,
                                   tagQixAEFecRecoveStruct* fec = nullptr, int fecSwitch = 0) {
        // 5760 samples are 120 ms at 48 kHz, the longest Opus packet.
        std::vector<int16_t> out(5760);
        uint32_t bytes = 0;
        int value = 0;
        int r = m_dec->Decode(data, len, reinterpret_cast<uint8_t*>(out.data()),
                              static_cast<uint32_t>(out.size() * 2), &bytes, &value, option, fec,
                              fecSwitch, 0, {});
        EXPECT_EQ(0, r);
        // Decode reports the bytes of one channel, so 1920 bytes become 960 samples. With a stereo
        // decoder this would cut off half of the interleaved output.
        out.resize(bytes / 2);
        return out;
    }

    tagQixAECodecModelPathInfo m_model;
    IQixAECodec* m_enc = nullptr;
    IQixAECodec* m_dec = nullptr;
};

TEST_F(OpusCodecTest, ToneSurvivesEncodeDecodeWithSmallDelay) {
    struct Case {
        uint32_t rate;
        double f0, f1;
    } cases[] = {{48000, 300.0, 900.0}, {48000, 1000.0, 3000.0}, {16000, 400.0, 1200.0},
                 {44100, 300.0, 1500.0}, {32000, 500.0, 2000.0}, {96000, 300.0, 1500.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        tagQixAEEncodePara p = ChannelEncodePara(c.rate);
        // The same two instances are initialised again for each rate, so nothing of the previous
        // rate may remain in them.
        ASSERT_EQ(0, m_enc->InitEncoder(&p));
        ASSERT_EQ(0, m_dec->InitDecoder(ChannelDecodePara(c.rate)));
        // A glide never repeats itself the way a steady tone does, so only one shift lines the
        // output up with the input and the delay is unambiguous.
        auto in = codec_test::Glide(static_cast<int>(c.rate), c.f0, c.f1, 1.0);
        std::vector<int16_t> out;
        for (const auto& pkt : EncodeAll(in, static_cast<int>(c.rate))) {
            auto pcm = DecodeOne(pkt.data(), static_cast<uint32_t>(pkt.size()));
            // Each packet must give exactly 20 ms at the media rate, 882 samples at 44100 Hz, even
            // while a rate converter is filling up.
            EXPECT_EQ(c.rate / 50, pcm.size());
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        auto a = codec_test::Align(in, out, static_cast<int>(c.rate / 50), c.rate / 10);
        // The codec's look-ahead, 6.5 ms at most, and for rates libopus does
        // not take the rate change to and from 48 kHz (about 9 samples each way).
        const bool converted = c.rate == 44100 || c.rate == 32000 || c.rate == 96000;
        // The window is 5.5 to 6.5 ms: 264 to 312 samples at 48000 Hz. At 44100 Hz it is 242 to
        // 286, and the 40 extra samples for conversion raise the top to 326.
        EXPECT_GE(a.delay, static_cast<int>(c.rate * 55 / 10000));
        EXPECT_LE(a.delay, static_cast<int>(c.rate * 65 / 10000) + (converted ? 40 : 0));
        EXPECT_GT(a.snrDb, 15.0) << "delay " << a.delay;
    }
}

TEST_F(OpusCodecTest, PacketQueriesFollowTheToc) {
    tagQixAEEncodePara p = ChannelEncodePara();
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    ASSERT_EQ(0, m_dec->InitDecoder(ChannelDecodePara()));
    auto pkts = EncodeAll(qix_test::Tone<int16_t>(9600, 500, 48000, 8000), 48000);
    const auto& pkt = pkts.back();
    uint32_t ms = 0;
    EXPECT_EQ(0, m_dec->GetPacketDuration(pkt.data(), static_cast<uint32_t>(pkt.size()), 48000, &ms));
    EXPECT_EQ(20u, ms);
    EXPECT_EQ(1, m_dec->GetPacketChannels(pkt.data()));
    // Bit 0x4 of the TOC is the stereo flag. The array holds that one byte, so the query may read
    // no further.
    uint8_t stereoToc[] = {static_cast<uint8_t>(pkt[0] | 0x4)};
    EXPECT_EQ(2, m_dec->GetPacketChannels(stereoToc));

    // Mode from the last packet's TOC: config 1 SILK, 13 hybrid, 31 CELT.
    int mode = 0;
    EXPECT_EQ(0, m_dec->GetDecoderMode(&mode));
    // The duration and channel queries above do not count as decoding. As 1000 is also the answer
    // for SILK, only the hybrid and CELT rows below prove that the mode follows the packet.
    EXPECT_EQ(1000, mode);  // nothing decoded yet
    struct {
        uint8_t toc;
        int mode;
    } tocs[] = {{1 << 3, 1000}, {13 << 3, 1001}, {31 << 3, 1002}};
    // The config sits in the top five bits of the TOC, so 13 << 3 is 0x68; the low bits stay 0,
    // meaning mono and a single frame.
    for (auto t : tocs) {
        uint8_t one[] = {t.toc};  // a frame of zero bytes: decodes as concealment
        DecodeOne(one, 1);
        EXPECT_EQ(0, m_dec->GetDecoderMode(&mode));
        EXPECT_EQ(t.mode, mode);
    }
}

TEST_F(OpusCodecTest, ParametersReachTheEncoderAndItsRecords) {
    tagQixAEEncodePara p = ChannelEncodePara();
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_BITRATE, 32000, 0, 0}));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_COMPLEXITY, 9, 0, 0}));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_MAX_INTERNAL_RATE, 16000, 0, 0}));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_INBAND_FEC, 0, 0, 0}));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_NETWORK, 5, 0, 0}));
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_DRED, 0, 0, 1}));
    // Opus complexity ends at 10. The refused value must leave the 9 set above in place, which the
    // GetEncoderParams check further down confirms.
    EXPECT_NE(0, m_enc->SetParameter({QIXAE_PARAM_COMPLEXITY, 11, 0, 0}));
    EXPECT_NE(0, m_enc->SetParameter({QIXAE_PARAM_APPLICATION, 1234, 0, 0}));
    EXPECT_EQ(AUDIOCODEC_ERROR_NOTIMPL, m_enc->SetParameter({99, 0, 0, 0}));

    tagQixAEEncodePara st;
    std::memset(&st, 0, sizeof st);
    st.nEncodeMode = 2048;
    // Goes in as 1100 and must come out as 1103, so the check fails if GetStatistics leaves the
    // field alone.
    st.nBandwidth = 1100;
    st.byParam63 = 1;
    ASSERT_EQ(0, m_enc->GetStatistics(&st));
    EXPECT_EQ(32000u, st.nBitRate);
    EXPECT_EQ(0, st.bInbandFEC);
    // QIXAE_PARAM_NETWORK was set after FEC went off, and must not bring the ceiling back.
    EXPECT_EQ(0u, st.nParam32);  // the loss ceiling FEC off set, as InitEncoder would take it back
    // The 16000 Hz limit on the internal rate takes the band from 1105, full band, down to 1103,
    // wideband. The media rate below is not affected.
    EXPECT_EQ(1103u, st.nBandwidth);
    EXPECT_EQ(16000u, st.nEncoderSampleRate);
    EXPECT_EQ(48000u, st.nSampleRate);
    bool fec = true;
    EXPECT_EQ(0, m_enc->GetInbandFECStatus(&fec));
    EXPECT_FALSE(fec);

    // Music mode after encoding: libopus refuses a new application on a
    // running encoder, so the layer rebuilds it and keeps the settings.
    EncodeAll(qix_test::Tone<int16_t>(4800, 300, 48000, 8000), 48000);
    EXPECT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_APPLICATION, 2049, 0, 0}));
    tagQixAEEncoderParams ep;
    std::memset(&ep, 0, sizeof ep);
    ASSERT_EQ(0, m_enc->GetEncoderParams(&ep));
    // These values were set before the rebuild; losing one would mean the new encoder was made
    // from the InitEncoder parameters alone.
    EXPECT_EQ(9u, ep.nComplexity);
    EXPECT_EQ(2049u, ep.nApplication);
    EXPECT_EQ(16000u, ep.nMaxInternalRate);
    EXPECT_EQ(32000u, ep.para.nBitRate);
    int state = 5;
    EXPECT_EQ(0, m_enc->GetLastEncodeState(&state));
    EXPECT_EQ(0, state);
    int dred = 7;
    EXPECT_EQ(0, m_enc->GetDredInfo(&dred));
    EXPECT_EQ(0, dred);
}

TEST_F(OpusCodecTest, DtxReportsNothingToSendOnSilence) {
    tagQixAEEncodePara p = ChannelEncodePara();
    // Switches DTX on for this encoder. The 100 frames below are 2 s of silence, long enough for
    // DTX to begin and for refreshes to follow.
    p.bVAD = 1;
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    std::vector<int16_t> silence(960, 0);
    int nothing = 0, refreshes = 0;
    for (int i = 0; i < 100; ++i) {
        uint8_t pkt[1500];
        uint32_t bytes = 0, type = 9;
        ASSERT_EQ(0, m_enc->Encode(reinterpret_cast<const uint8_t*>(silence.data()), 1920, pkt,
                                   sizeof pkt, &bytes, nullptr, &type));
        if (type == QIXAE_FRAME_NOTHING) {
            EXPECT_LE(bytes, 2u);
            ++nothing;
        } else {
            // The comfort-noise refreshes during DTX are Opus packets for the
            // Opus payload type, never "comfort noise" (sent as type 13).
            EXPECT_EQ(QIXAE_FRAME_SPEECH, type) << "frame " << i;
            // Frames sent before DTX first went quiet are ordinary start-up packets, so they are
            // not counted as refreshes.
            if (nothing > 0) ++refreshes;
        }
    }
    EXPECT_GT(nothing, 40);
    EXPECT_GE(refreshes, 1);
}

TEST_F(OpusCodecTest, InBandFecRebuildsALostFrameBetterThanConcealment) {
    tagQixAEEncodePara p = ChannelEncodePara();
    // In-band FEC belongs to Opus's SILK layer, which a lower bit rate favours.
    p.nBitRate = 32000;
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    // libopus adds FEC data only when told to expect loss, so this has to come before the first
    // frame is encoded.
    ASSERT_EQ(0, m_enc->SetParameter({QIXAE_PARAM_NETWORK, 20, 0, 0}));
    auto in = qix_test::Tone<int16_t>(48000, 300, 48000, 6000);
    auto pkts = EncodeAll(in, 48000);
    // A steady tone stops counting as speech after a while, and the encoder
    // then drops its FEC data: lose a frame early on.
    constexpr size_t kLost = 10;

    // Reference decode without loss, FEC decode of the lost frame from the
    // packet after it, and plain concealment of it.
    auto run = [&](int mode) {
        // A fresh decoder for each run gives all three the same history up to the lost frame, so a
        // difference there comes from the recovery alone.
        EXPECT_EQ(0, m_dec->InitDecoder(ChannelDecodePara()));
        std::vector<int16_t> out;
        for (size_t i = 0; i < pkts.size(); ++i) {
            std::vector<int16_t> pcm;
            if (i == kLost && mode == 1) {
                // The record holds the whole packet 11, which carries a coarser copy of frame 10.
                // The next pass of the loop decodes the same packet again for its own frame.
                tagQixAEFecRecoveStruct fec{kLost + 1, 0, pkts[kLost + 1].size(), pkts[kLost + 1].data()};
                pcm = DecodeOne(nullptr, 0, 1, &fec, 1);
                int lbrr = 0;
                EXPECT_EQ(0, m_dec->GetLBRRFlag(&lbrr));
                // A record that cannot be used may be concealed with a return of 0, so the flag is
                // what shows that FEC data was really decoded.
                EXPECT_EQ(1, lbrr);
            } else if (i == kLost && mode == 2) {
                pcm = DecodeOne(nullptr, 0, 1, nullptr, 0);
            } else {
                pcm = DecodeOne(pkts[i].data(), static_cast<uint32_t>(pkts[i].size()));
            }
            EXPECT_EQ(960u, pcm.size());
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        return out;
    };
    auto ref = run(0), withFec = run(1), plc = run(2);
    auto errOver = [&](const std::vector<int16_t>& v) {
        double e = 0;
        // Covers the lost frame alone, samples 9600 to 10559. One factor is made double because
        // the square of a 16-bit difference can overflow an int.
        for (size_t i = kLost * 960; i < (kLost + 1) * 960; ++i) e += (v[i] - ref[i]) * double(v[i] - ref[i]);
        return e;
    };
    EXPECT_LT(errOver(withFec), errOver(plc) * 0.5);
}

TEST_F(OpusCodecTest, BadInputGivesErrorsWithinCapacity) {
    uint8_t out[4000] = {};
    uint32_t bytes = 1;
    int value = 1;
    // Not initialised yet.
    EXPECT_EQ(AUDIOCODEC_ERROR_NOT_INITIALIZED,
              m_dec->Decode(out, 3, out, sizeof out, &bytes, &value, 0, nullptr, 0, 0, {}));
    EXPECT_NE(0, m_dec->InitDecoder(ChannelDecodePara(4000)));
    tagQixAEDecodePara zero = ChannelDecodePara();
    zero.nChannels = 0;
    EXPECT_NE(0, m_dec->InitDecoder(zero));
    ASSERT_EQ(0, m_dec->InitDecoder(ChannelDecodePara()));

    tagQixAEEncodePara p = ChannelEncodePara();
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    auto pkts = EncodeAll(qix_test::Tone<int16_t>(4800, 440, 48000, 8000), 48000);
    const auto& pkt = pkts.back();

    // A decode buffer too small: an error, nothing written past the room.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL,
              m_dec->Decode(pkt.data(), static_cast<uint32_t>(pkt.size()), out, 1000, &bytes,
                            &value, 0, nullptr, 0, 0, {}));
    EXPECT_EQ(0u, bytes);
    // Looks at the whole array, the 1000 bytes offered included: a frame needing 1920 bytes is
    // refused before anything is written.
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(0xAB, out[i]);

    // Truncated or malformed packets.
    uint8_t code3[] = {0x0B, 0x3F};  // code 3 with 63 frames: too long a packet
    EXPECT_NE(0, m_dec->Decode(code3, sizeof code3, out, sizeof out, &bytes, &value, 0, nullptr,
                               0, 0, {}));
    // A first length byte of 252 or more needs a second one, and the packet ends here.
    uint8_t code2[] = {0x0A, 0xFF};  // code 2 whose first length runs past the end
    EXPECT_NE(0, m_dec->Decode(code2, sizeof code2, out, sizeof out, &bytes, &value, 0, nullptr,
                               0, 0, {}));
    uint32_t ms = 0;
    EXPECT_NE(0, m_dec->GetPacketDuration(code3, sizeof code3, 48000, &ms));
    EXPECT_NE(0, m_dec->GetPacketDuration(nullptr, 0, 48000, &ms));
    EXPECT_EQ(1, m_dec->GetPacketChannels(nullptr));  // never 0: callers divide by it
    // Concealment with a room under 2.5 ms.
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL,
              m_dec->Decode(nullptr, 0, out, 200, &bytes, &value, 1, nullptr, 0, 0, {}));
    // An FEC record without data conceals.
    tagQixAEFecRecoveStruct empty{5, 0, 0, nullptr};
    // The room would hold over 41 ms, yet concealment gives one 20 ms frame.
    EXPECT_EQ(0, m_dec->Decode(nullptr, 0, out, sizeof out, &bytes, &value, 1, &empty, 1, 0, {}));
    EXPECT_EQ(1920u, bytes);
    // Encode input that is no whole Opus frame.
    uint8_t enc[1500];
    uint32_t type = 0;
    // 1000 bytes are 500 samples, about 10.4 ms, between the Opus frame sizes of 480 and 960.
    EXPECT_NE(0, m_enc->Encode(out, 1000, enc, sizeof enc, &bytes, nullptr, &type));
    int state = 0;
    EXPECT_EQ(0, m_enc->GetLastEncodeState(&state));
    EXPECT_NE(0, state);
    // The failing call must write the type too; it went in as 0.
    EXPECT_EQ(2u, type);
    // No room for a packet at all (libopus answers a room of 1 or 2 with a
    // one-byte "frame dropped" packet, which is valid).
    std::vector<int16_t> pcm(960, 1000);
    EXPECT_NE(0, m_enc->Encode(reinterpret_cast<uint8_t*>(pcm.data()), 1920, enc, 0, &bytes,
                               nullptr, &type));
}

TEST_F(OpusCodecTest, StereoRoundTripKeepsTheChannelsApart) {
    // 44100 Hz adds rate conversion, which has to treat the interleaved channels separately.
    for (uint32_t rate : {48000u, 44100u}) {
        SCOPED_TRACE(rate);
        tagQixAEEncodePara p = ChannelEncodePara(rate);
        p.nChannels = 2;
        p.nBitRate = 96000;
        ASSERT_EQ(0, m_enc->InitEncoder(&p));
        tagQixAEDecodePara d = ChannelDecodePara(rate);
        d.nChannels = 2;
        ASSERT_EQ(0, m_dec->InitDecoder(d));
        // Left a low glide, right a high one.
        auto left = codec_test::Glide(static_cast<int>(rate), 300, 600, 0.6);
        auto right = codec_test::Glide(static_cast<int>(rate), 1500, 2500, 0.6);
        const size_t frame = rate / 50;
        std::vector<int16_t> outL, outR;
        for (size_t off = 0; off + frame <= left.size(); off += frame) {
            std::vector<int16_t> in(frame * 2);
            for (size_t i = 0; i < frame; ++i) {
                in[2 * i] = left[off + i];
                in[2 * i + 1] = right[off + i];
            }
            uint8_t pkt[1500];
            uint32_t bytes = 0, type = 0;
            ASSERT_EQ(0, m_enc->Encode(reinterpret_cast<uint8_t*>(in.data()),
                                       static_cast<uint32_t>(in.size() * 2), pkt, sizeof pkt,
                                       &bytes, nullptr, &type));
            EXPECT_EQ(2, m_dec->GetPacketChannels(pkt));
            std::vector<int16_t> out(frame * 2 + 8);
            uint32_t outBytes = 0;
            int value = 0;
            ASSERT_EQ(0, m_dec->Decode(pkt, bytes, reinterpret_cast<uint8_t*>(out.data()),
                                       static_cast<uint32_t>(out.size() * 2), &outBytes, &value,
                                       0, nullptr, 0, 0, {}));
            // The buffer now holds twice this: 1920 bytes are reported at 48000 Hz while 3840 are
            // filled.
            ASSERT_EQ(frame * 2, outBytes);  // one channel's bytes
            for (size_t i = 0; i < frame; ++i) {
                outL.push_back(out[2 * i]);
                outR.push_back(out[2 * i + 1]);
            }
        }
        auto a = codec_test::Align(left, outL, static_cast<int>(rate / 50), rate / 10);
        auto b = codec_test::Align(right, outR, static_cast<int>(rate / 50), rate / 10);
        // Stereo voice coding is not waveform-exact (about 10 dB here); what
        // matters is that each channel carries its own signal, not the other's.
        EXPECT_GT(a.snrDb, 6.0);
        EXPECT_GT(b.snrDb, 6.0);
        EXPECT_NEAR(a.delay, b.delay, 2);
        auto swapped = codec_test::Align(right, outL, static_cast<int>(rate / 50), rate / 10);
        // The left output must not resemble the right input; a downmix or swapped channels would
        // raise this figure.
        EXPECT_LT(swapped.snrDb, 1.0);
    }
}

// A mono packet on a stereo decoder fills both channels, but the byte count and `value` describe
// one: 1920 bytes and 960 samples. Room is still needed for both, 3840 bytes, so a caller that
// sizes its buffer from the reported count gets the error checked last.
TEST_F(OpusCodecTest, StereoDecoderReportsBytesOfOneChannel) {
    tagQixAEEncodePara p = ChannelEncodePara();
    ASSERT_EQ(0, m_enc->InitEncoder(&p));
    auto pkts = EncodeAll(qix_test::Tone<int16_t>(4800, 440, 48000, 8000), 48000);
    tagQixAEDecodePara d = ChannelDecodePara();
    d.nChannels = 2;
    ASSERT_EQ(0, m_dec->InitDecoder(d));
    tagQixAEDecodePara back{};
    ASSERT_EQ(0, m_dec->GetDecoderConfig(&back));
    EXPECT_EQ(2u, back.nChannels);
    std::vector<int16_t> out(4000);
    uint32_t bytes = 0;
    int value = 0;
    ASSERT_EQ(0, m_dec->Decode(pkts[0].data(), static_cast<uint32_t>(pkts[0].size()),
                               reinterpret_cast<uint8_t*>(out.data()), 8000, &bytes, &value, 0,
                               nullptr, 0, 0, {}));
    EXPECT_EQ(1920u, bytes);
    EXPECT_EQ(960, value);
    // Room for mono but not for both channels.
    EXPECT_EQ(AUDIOCODEC_ERROR_BUFFER_TOO_SMALL,
              m_dec->Decode(pkts[1].data(), static_cast<uint32_t>(pkts[1].size()),
                            reinterpret_cast<uint8_t*>(out.data()), 1920, &bytes, &value, 0,
                            nullptr, 0, 0, {}));
}

}  // namespace
