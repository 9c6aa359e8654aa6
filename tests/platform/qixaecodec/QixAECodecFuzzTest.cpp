// Bounded random input through decode and repacketize, fixed seeds so CI
// runs the same inputs each time.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <random>

#include "CodecTestSignals.h"
#include "fuzz/QixAECodecFuzzTarget.h"

namespace {

TEST(CodecFuzzTest, RandomPayloadsNeverOverrun) {
    codec_fuzz::Target target;
    std::mt19937 rng(20261227);
    // Random bytes of every length up to 1500, half of them with a chosen
    // TOC byte so each Opus config and code is hit.
    for (int iter = 0; iter < 6000; ++iter) {
        size_t len = 1 + rng() % (iter % 3 == 0 ? 1500 : 64);
        std::vector<uint8_t> buf(len + 1);
        for (auto& b : buf) b = static_cast<uint8_t>(rng());
        if (iter % 2) buf[1] = static_cast<uint8_t>((iter / 2) % 256);
        ASSERT_TRUE(target.Run(buf.data(), buf.size())) << "iteration " << iter;
    }
}

TEST(CodecFuzzTest, MutatedRealPacketsNeverOverrun) {
    // Real multi-frame packets with in-band FEC, then bit flips, cut ends
    // and overwritten length bytes.
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &err);
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(20));
    auto pcm = codec_test::Glide(48000, 200, 2000, 0.6);
    std::vector<std::vector<uint8_t>> packets;
    OpusRepacketizer* rp = opus_repacketizer_create();
    for (int f = 0; f + 3 <= 30; f += 3) {
        opus_repacketizer_init(rp);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> p(1500);
            p.resize(opus_encode(enc, &pcm[(f + i) * 960], 960, p.data(), 1500));
            frames.push_back(p);
            packets.push_back(p);
        }
        for (auto& p : frames) opus_repacketizer_cat(rp, p.data(), static_cast<opus_int32>(p.size()));
        std::vector<uint8_t> joined(5000);
        joined.resize(opus_repacketizer_out(rp, joined.data(), 5000));
        packets.push_back(joined);
    }
    opus_repacketizer_destroy(rp);
    opus_encoder_destroy(enc);

    codec_fuzz::Target target;
    std::mt19937 rng(7);
    for (int iter = 0; iter < 4000; ++iter) {
        std::vector<uint8_t> p = packets[rng() % packets.size()];
        switch (iter % 4) {
            case 0: p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: p.resize(1 + rng() % p.size()); break;
            case 2: if (p.size() > 1) p[1] = static_cast<uint8_t>(rng()); break;
            default: for (int k = 0; k < 4; ++k) p[rng() % p.size()] = static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> input(1 + p.size());
        input[0] = static_cast<uint8_t>(rng());
        std::copy(p.begin(), p.end(), input.begin() + 1);
        ASSERT_TRUE(target.Run(input.data(), input.size())) << "iteration " << iter;
    }
}

}  // namespace
