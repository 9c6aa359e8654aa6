#include "qixaecodec/QixAEOpusRepacketizer.h"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cstring>

#include "CodecTestSignals.h"
#include "support/TestSignals.h"
#include "qixaecodec/QixAECodecTable.h"
#include "qixaecodec/QixAEFecRecove.h"

namespace {

struct Frame {
    std::vector<uint8_t> data;
    uint16_t seq;
    uint32_t ts;
    uint8_t lbrr;
};

// 20 ms Opus packets of a tone from libopus directly.
std::vector<std::vector<uint8_t>> Encode(int count, bool cbr, bool fec) {
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000));
    opus_encoder_ctl(enc, OPUS_SET_VBR(cbr ? 0 : 1));
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(fec ? 1 : 0));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(fec ? 20 : 0));
    auto pcm = qix_test::Tone<int16_t>(static_cast<size_t>(count) * 960, 300, 48000, 6000);
    std::vector<std::vector<uint8_t>> out;
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> p(1500);
        int n = opus_encode(enc, &pcm[i * 960], 960, p.data(), 1500);
        EXPECT_GT(n, 0);
        p.resize(n);
        out.push_back(p);
    }
    opus_encoder_destroy(enc);
    return out;
}

std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& pkts, size_t from, size_t n) {
    OpusRepacketizer* rp = opus_repacketizer_create();
    for (size_t i = from; i < from + n; ++i)
        EXPECT_EQ(OPUS_OK, opus_repacketizer_cat(rp, pkts[i].data(), static_cast<opus_int32>(pkts[i].size())));
    std::vector<uint8_t> out(8000);
    int len = opus_repacketizer_out(rp, out.data(), static_cast<opus_int32>(out.size()));
    EXPECT_GT(len, 0);
    out.resize(len);
    opus_repacketizer_destroy(rp);
    return out;
}

class RepacketizerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, m_rp.Initialize({5000, 48000, 20, 120, 1}));
        m_cb = [this](const uint8_t* f, uint32_t n, uint16_t seq, uint32_t ts, uint8_t ver, void* extra) {
            EXPECT_EQ(0x13, ver);
            ASSERT_NE(nullptr, extra);
            auto* x = static_cast<tagQixAEOpusFrameExtra*>(extra);
            EXPECT_EQ(0, x->nDredOffset);
            EXPECT_FALSE(x->pDredData);
            m_frames.push_back({std::vector<uint8_t>(f, f + n), seq, ts, x->bLBRR});
        };
    }
    int Split(const std::vector<uint8_t>& p, uint16_t seq, uint32_t ts, uint32_t ssrc = 1) {
        return m_rp.Repacketize(0, ssrc, seq, ts, static_cast<uint32_t>(p.size()), p.data(), 0, m_cb);
    }
    std::vector<Frame> Primary() const {
        std::vector<Frame> v;
        for (const auto& f : m_frames)
            if (!f.lbrr) v.push_back(f);
        return v;
    }

    CQixAEOpusRepacketizer m_rp{101, 0x13};
    QixAERepacketizeCallback m_cb;
    std::vector<Frame> m_frames;
};

TEST_F(RepacketizerTest, EveryTocCodeSplitsIntoTheOriginalFrames) {
    auto cbr = Encode(6, true, false);
    auto vbr = Encode(6, false, false);
    struct Case {
        const std::vector<std::vector<uint8_t>>* src;
        size_t n;
        int code;
    } cases[] = {{&vbr, 1, 0}, {&cbr, 2, 1}, {&vbr, 2, 2}, {&vbr, 3, 3}, {&cbr, 6, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        m_frames.clear();
        auto pkt = c.n == 1 ? (*c.src)[0] : Join(*c.src, 0, c.n);
        ASSERT_EQ(c.code, pkt[0] & 3);
        ASSERT_EQ(0, Split(pkt, 10, 1000));
        auto frames = Primary();
        ASSERT_EQ(c.n, frames.size());
        for (size_t i = 0; i < c.n; ++i) {
            EXPECT_EQ((*c.src)[i], frames[i].data) << i;  // a code-0 packet of that frame
            EXPECT_EQ(1000u + 960u * i, frames[i].ts);
        }
    }
}

TEST_F(RepacketizerTest, SequencesAreUniqueAndContinuous) {
    auto src = Encode(12, true, false);
    // Three frames a packet across the RTP sequence wrap, then two a packet.
    uint16_t seqs[] = {65534, 65535, 0, 1};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(0, Split(Join(src, 0, 3), seqs[i], 960u * 3 * i));
    ASSERT_EQ(0, Split(Join(src, 0, 2), 2, 960u * 12));
    ASSERT_EQ(0, Split(Join(src, 0, 2), 3, 960u * 14));
    auto frames = Primary();
    ASSERT_EQ(16u, frames.size());
    for (size_t i = 1; i < frames.size(); ++i) {
        EXPECT_EQ(static_cast<uint16_t>(frames[i - 1].seq + 1), frames[i].seq) << i;
        EXPECT_EQ(frames[i - 1].ts + 960u, frames[i].ts) << i;
    }
    EXPECT_EQ(static_cast<uint16_t>(65534 * 3), frames[0].seq);
}

TEST_F(RepacketizerTest, FecCarryingFramesAlsoRebuildTheFrameBefore) {
    auto plain = Encode(20, false, false);
    auto fec = Encode(20, false, true);
    int withLbrr = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(0, m_rp.ClassifyPayload(plain[i].data(), static_cast<uint32_t>(plain[i].size())));
        withLbrr += m_rp.ClassifyPayload(fec[i].data(), static_cast<uint32_t>(fec[i].size()));
    }
    ASSERT_GT(withLbrr, 10);

    // Packets of two frames each; each packet's first frame holds the FEC of
    // the frame before it. Only a frame that has not come gets an LBRR
    // record: the jitter buffer keeps the later of two frames with one
    // timestamp, so a record for a frame it holds would replace it.
    ASSERT_EQ(1, m_rp.ClassifyPayload(fec[16].data(), static_cast<uint32_t>(fec[16].size())));
    auto lbrrFrames = [&] {
        std::vector<Frame> v;
        for (const auto& f : m_frames)
            if (f.lbrr) v.push_back(f);
        return v;
    };
    ASSERT_EQ(0, Split(Join(fec, 10, 2), 100, 9600));         // frames 200, 201: stream start
    ASSERT_EQ(0, Split(Join(fec, 12, 2), 101, 9600 + 1920));  // 202, 203: 201 came
    EXPECT_TRUE(lbrrFrames().empty());
    // Packet 102 (frames 204, 205) late: packet 103 brings frame 205 back.
    ASSERT_EQ(0, Split(Join(fec, 16, 2), 103, 9600 + 3 * 1920));
    auto lbrr = lbrrFrames();
    ASSERT_EQ(1u, lbrr.size());
    EXPECT_EQ(205, lbrr[0].seq);
    EXPECT_EQ(9600u + 3 * 1920u - 960u, lbrr[0].ts);
    EXPECT_EQ(fec[16], lbrr[0].data);
    EXPECT_EQ(6u, Primary().size());
    // When 102 does arrive, its own frames are handed on (the real 205 then
    // replaces the rebuilt one) and no record is made for 203.
    m_frames.clear();
    ASSERT_EQ(0, Split(Join(fec, 14, 2), 102, 9600 + 2 * 1920));
    EXPECT_TRUE(lbrrFrames().empty());
    ASSERT_EQ(2u, Primary().size());
    EXPECT_EQ(205, Primary()[1].seq);

    // The extra frames can be switched off.
    m_frames.clear();
    uint8_t off = 0;
    EXPECT_EQ(0, m_rp.SetInputOption(CQixAEOpusRepacketizer::kOptionLbrrFrames, &off, 1));
    ASSERT_EQ(0, Split(Join(fec, 16, 2), 105, 9600 + 5 * 1920));  // 104 lost
    EXPECT_EQ(2u, m_frames.size());
    EXPECT_EQ(2u, Primary().size());
    // A new stream (SSRC) starts without a record for the frame before it.
    m_frames.clear();
    uint8_t on = 1;
    EXPECT_EQ(0, m_rp.SetInputOption(CQixAEOpusRepacketizer::kOptionLbrrFrames, &on, 1));
    ASSERT_EQ(0, Split(Join(fec, 16, 2), 7, 0, 2));
    EXPECT_TRUE(lbrrFrames().empty());
}

// The memory of frames handed on is by hand-on order: a frame 512 numbers
// away (613 after 101) must not make the repacketizer forget 101, which went
// two packets before.
TEST_F(RepacketizerTest, FarNumbersDoNotEvictRecentFrames) {
    auto fec = Encode(20, false, true);
    std::vector<size_t> carrying;
    for (size_t i = 0; i < fec.size(); ++i)
        if (m_rp.ClassifyPayload(fec[i].data(), static_cast<uint32_t>(fec[i].size())) == 1) carrying.push_back(i);
    ASSERT_GE(carrying.size(), 4u);
    const uint16_t seqs[] = {100, 101, 613, 102};
    for (int k = 0; k < 4; ++k) ASSERT_EQ(0, Split(fec[carrying[k]], seqs[k], 960u * seqs[k]));
    std::vector<uint16_t> records;
    for (const auto& f : m_frames)
        if (f.lbrr) records.push_back(f.seq);
    // 613's predecessor never came; 101 did.
    EXPECT_EQ(std::vector<uint16_t>{612}, records);
    EXPECT_EQ(4u, Primary().size());
}

// The LBRR flag is read from the SILK header bits, which differ for stereo,
// hybrid and 40/60 ms frames: a packet classified 1 must rebuild the frame
// before it differently from plain concealment (its FEC data is used).
TEST_F(RepacketizerTest, ClassifyFindsFecInStereoHybridAndLongFrames) {
    struct Case {
        int channels, bandwidth, frameMs;
    } cases[] = {{2, OPUS_BANDWIDTH_WIDEBAND, 20}, {1, OPUS_BANDWIDTH_FULLBAND, 20},
                 {2, OPUS_BANDWIDTH_FULLBAND, 10}, {1, OPUS_BANDWIDTH_WIDEBAND, 60},
                 {2, OPUS_BANDWIDTH_WIDEBAND, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " ch, bw " << c.bandwidth << ", " << c.frameMs << " ms");
        int err = 0;
        OpusEncoder* enc = opus_encoder_create(48000, c.channels, OPUS_APPLICATION_VOIP, &err);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(24000 * c.channels));
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
        opus_encoder_ctl(enc, OPUS_SET_MAX_BANDWIDTH(c.bandwidth));
        const int frame = 48 * c.frameMs;
        auto tone = codec_test::Glide(48000, 150, 400, 40 * c.frameMs / 1000.0, 6000);
        std::vector<std::vector<uint8_t>> pkts;
        for (int f = 0; f < 40; ++f) {
            std::vector<int16_t> pcm(frame * c.channels);
            for (int i = 0; i < frame; ++i)
                for (int ch = 0; ch < c.channels; ++ch) pcm[i * c.channels + ch] = tone[f * frame + i];
            std::vector<uint8_t> p(4000);
            p.resize(opus_encode(enc, pcm.data(), frame, p.data(), 4000));
            pkts.push_back(p);
        }
        opus_encoder_destroy(enc);
        int ones = 0;
        for (size_t k = 1; k < pkts.size(); ++k) {
            const int cls = m_rp.ClassifyPayload(pkts[k].data(), static_cast<uint32_t>(pkts[k].size()));
            ASSERT_TRUE(cls == 0 || cls == 1);
            if (cls == 0) continue;
            ++ones;
            // Same history, then the frame before packet k: from its FEC and by concealment.
            OpusDecoder* a = opus_decoder_create(48000, c.channels, &err);
            OpusDecoder* b = opus_decoder_create(48000, c.channels, &err);
            std::vector<int16_t> outA(5760 * 2), outB(5760 * 2);
            for (size_t j = 0; j + 1 < k; ++j) {
                ASSERT_GT(opus_decode(a, pkts[j].data(), static_cast<opus_int32>(pkts[j].size()), outA.data(), 5760, 0), 0);
                ASSERT_GT(opus_decode(b, pkts[j].data(), static_cast<opus_int32>(pkts[j].size()), outB.data(), 5760, 0), 0);
            }
            ASSERT_EQ(frame, opus_decode(a, pkts[k].data(), static_cast<opus_int32>(pkts[k].size()), outA.data(), frame, 1));
            ASSERT_EQ(frame, opus_decode(b, nullptr, 0, outB.data(), frame, 0));
            EXPECT_NE(0, std::memcmp(outA.data(), outB.data(), frame * c.channels * 2)) << "packet " << k;
            opus_decoder_destroy(a);
            opus_decoder_destroy(b);
        }
        EXPECT_GE(ones, 5);
    }
}

// The receive road: split frames decoded one by one through the layer give
// the same samples as libopus decoding the whole packet, and a lost packet's
// last frame comes back from the LBRR record.
TEST_F(RepacketizerTest, SplitFramesDecodeLikeTheWholePacket) {
    auto src = Encode(30, false, true);
    std::vector<std::vector<uint8_t>> packets;
    for (size_t i = 0; i + 3 <= src.size(); i += 3) packets.push_back(Join(src, i, 3));

    int err = 0;
    OpusDecoder* direct = opus_decoder_create(48000, 1, &err);
    std::vector<int16_t> ref;
    for (const auto& p : packets) {
        std::vector<int16_t> pcm(2880);
        ASSERT_EQ(2880, opus_decode(direct, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), 2880, 0));
        ref.insert(ref.end(), pcm.begin(), pcm.end());
    }
    opus_decoder_destroy(direct);

    tagQixAECodecInst row;
    ASSERT_TRUE(QixAECodecTableFill(4, &row));
    IQixAECodec* codec = nullptr;
    ASSERT_EQ(0, CreateQixAECodecInstanceWithCID(&codec, row, 1, 0));
    tagQixAEDecodePara d{1, 16, 48000, 20, 0, 0, 0, 0};
    ASSERT_EQ(0, codec->InitDecoder(d));
    std::vector<int16_t> got;
    for (size_t i = 0; i < packets.size(); ++i) {
        m_frames.clear();
        ASSERT_EQ(0, Split(packets[i], static_cast<uint16_t>(i), static_cast<uint32_t>(i * 2880)));
        for (const auto& f : Primary()) {
            std::vector<int16_t> pcm(960);
            uint32_t bytes = 0;
            int value = 0;
            ASSERT_EQ(0, codec->Decode(f.data.data(), static_cast<uint32_t>(f.data.size()),
                                       reinterpret_cast<uint8_t*>(pcm.data()), 1920, &bytes,
                                       &value, 0, nullptr, 0, 0, {}));
            ASSERT_EQ(1920u, bytes);
            got.insert(got.end(), pcm.begin(), pcm.end());
        }
    }
    EXPECT_EQ(ref, got);

    // Packet 5 lost: its last frame is rebuilt from packet 6's LBRR record,
    // the way the receive channel decodes a record with the LBRR flag.
    CQixAEOpusRepacketizer lossy{101, 0x13};
    for (size_t i = 0; i < 5; ++i)
        ASSERT_EQ(0, lossy.Repacketize(0, 1, static_cast<uint16_t>(i), static_cast<uint32_t>(i * 2880),
                                       static_cast<uint32_t>(packets[i].size()), packets[i].data(), 0, m_cb));
    m_frames.clear();
    ASSERT_EQ(0, lossy.Repacketize(0, 1, 6, 6 * 2880, static_cast<uint32_t>(packets[6].size()),
                                   packets[6].data(), 0, m_cb));
    ASSERT_TRUE(m_frames.front().lbrr);
    EXPECT_EQ(static_cast<uint16_t>(6 * 3 - 1), m_frames.front().seq);
    ASSERT_EQ(0, codec->InitDecoder(d));
    for (size_t i = 0; i < 5; ++i) {  // history up to the loss
        std::vector<int16_t> pcm(2880);
        uint32_t bytes = 0;
        int value = 0;
        ASSERT_EQ(0, codec->Decode(packets[i].data(), static_cast<uint32_t>(packets[i].size()),
                                   reinterpret_cast<uint8_t*>(pcm.data()), 5760, &bytes, &value,
                                   0, nullptr, 0, 0, {}));
    }
    auto& rec = m_frames.front().data;
    tagQixAEFecRecoveStruct fec{0, 0, rec.size(), rec.data()};
    std::vector<int16_t> pcm(960);
    uint32_t bytes = 0;
    int value = 0;
    ASSERT_EQ(0, codec->Decode(nullptr, 0, reinterpret_cast<uint8_t*>(pcm.data()), 1920, &bytes,
                               &value, 1, &fec, 1, 0, {}));
    EXPECT_EQ(1920u, bytes);
    int lbrr = 0;
    EXPECT_EQ(0, codec->GetLBRRFlag(&lbrr));
    EXPECT_EQ(1, lbrr);
    // Close to the frame it stands for (the last 20 ms of packet 5).
    double sig = 0, errE = 0;
    for (int i = 0; i < 960; ++i) {
        double r = ref[5 * 2880 + 1920 + i];
        sig += r * r;
        errE += (r - pcm[i]) * (r - pcm[i]);
    }
    EXPECT_LT(errE, sig);
    DestroyQixAECodecInstance(codec);
}

TEST_F(RepacketizerTest, BadPacketsGiveErrorsAndNoCallbacks) {
    auto src = Encode(7, true, false);
    std::vector<uint8_t> tooLong = Join(src, 0, 6);
    tooLong[1] = static_cast<uint8_t>((tooLong[1] & 0xC0) | 7);  // claims 140 ms
    auto vbr = Encode(3, false, false);
    std::vector<uint8_t> truncated = Join(vbr, 0, 3);
    truncated.resize(truncated.size() / 2);
    const std::vector<uint8_t> cases[] = {{}, {0x0B}, {0x0A, 0xFF}, tooLong, truncated};
    for (const auto& c : cases) {
        EXPECT_NE(0, m_rp.Repacketize(0, 1, 5, 0, static_cast<uint32_t>(c.size()),
                                      c.empty() ? nullptr : c.data(), 0, m_cb));
    }
    EXPECT_TRUE(m_frames.empty());
    EXPECT_NE(0, m_rp.ClassifyPayload(nullptr, 3));
    EXPECT_NE(0, m_rp.Repacketize(0, 1, 5, 0, 10, src[0].data(), 0, QixAERepacketizeCallback()));
    EXPECT_NE(0, m_rp.Initialize({5000, 0, 20, 120, 1}));
    EXPECT_NE(0, m_rp.SetInputOption(1, nullptr, 1));
}

}  // namespace
