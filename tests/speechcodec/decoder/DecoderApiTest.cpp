// The decoder entry points: levels present, missing and out of range, with
// and without concealment; block sizes per device rate; version texts; null
// handles; refused creation; per-frame calls on the audio thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "DecoderFixtures.h"
#include "support/ForcePortablePass.h"
#include "speechcodec/api/codec_decoder_api.h"
#include "speechcodec/conceal/codec_plc.h"
#include "support/AudioThreadHarness.h"
#include "support/SanitizerBuild.h"

namespace {

// Holds one decoder handle for a scope. Initialize can return null, so tests that use the handle's
// fields assert it first; the destructor passes a null on unchanged, which Destroy accepts.
struct Handle {
    Handle(uint32_t rate, uint32_t flags) : h(Tessarine_Decoder_Initialize(rate, 0, 0, flags)) {}
    ~Handle() { Tessarine_Decoder_Destroy(h); }
    codec_decoder_handle* h;
};

class CodecDecoderApi : public ::testing::Test {
protected:
    // Creation is refused until the weights are marked loaded, so seeding has to come before any
    // Handle is built.
    void SetUp() override { dec_test::SeedDecoderWeights(21); }
    void TearDown() override { codec_weights_reset_for_test(); }
};

// Runs the handle in lockstep with a bare model and a separate concealment state, then sends one
// frame at the level under test and compares both output and state.
TEST_F(CodecDecoderApi, LevelsPresentMissingAndOutOfRange) {
    const int16_t idx[6] = {3, 900, 17, 1023, 0, 55};
    struct Case { uint32_t level; bool present; int32_t model_level; };
    // model_level is what the reference model is given: out-of-range levels such as 7 or
    // 0xFFFFFFFF count as a missing frame, hence 0.
    const Case cases[] = {
        {6, true, 6}, {1, true, 1}, {3, true, 3}, {0, false, 0}, {7, false, 0}, {0xFFFFFFFFu, false, 0},
        {uint32_t(-2), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        for (uint32_t conceal : {0u, kCodecFlagConceal}) {
            // The portable form on both sides lets the outputs be compared bit for bit on any
            // machine.
            Handle d(16000, conceal | kCodecFlagPortable);
            ASSERT_NE(d.h, nullptr);
            // A reference model and concealment fed the same frames.
            codec_decoder_model* m = codec_decoder_create(kCodecDecoderCreatePortable);
            codec_plc* p = codec_plc_create();
            std::vector<float> out(160), want(160);
            // Builds up history first. The counter starts at 24, so three frames leave 21 and the
            // tested frame can still lower it to 20 without reaching its floor of 0.
            for (int f = 0; f < (qix_test::kSanitizedBuild ? 1 : 3); ++f) {
                Tessarine_Decoder_Process_Block_FP(d.h, idx, out.data(), 6);
                m->forward(m, idx, want.data(), 6);
                if (conceal) codec_plc_process(p, want.data(), 160, want.data());
            }
            // 36000 floats are the 144000 bytes compared below; the copy must be taken before the
            // tested call.
            std::vector<float> rings(d.h->model->net_state, d.h->model->net_state + 36000);
            const uint32_t warm = d.h->model->warmup;
            Tessarine_Decoder_Process_Block_FP(d.h, idx, out.data(), c.level);
            // Without concealment a missing frame still runs the network, at level 0, so the
            // counter moves. With concealment the network is bypassed.
            if (c.present || !conceal) {
                m->forward(m, idx, want.data(), c.model_level);
                if (conceal) codec_plc_process(p, want.data(), 160, want.data());
                EXPECT_EQ(d.h->model->warmup, warm - 1);
            } else {
                // Null input makes the concealment state produce the frame itself, following the
                // good frames it was fed above.
                codec_plc_process(p, nullptr, 160, want.data());
                EXPECT_EQ(0, std::memcmp(rings.data(), d.h->model->net_state, 144000)) << "rings left as they were";
                EXPECT_EQ(d.h->model->warmup, warm);
            }
            EXPECT_EQ(out, want) << "at 16 kHz the pipeline passes the frame through";
            codec_plc_free(p);
            codec_decoder_destroy(m);
        }
    }
}

// Both handles share one good frame of history, then one gets null indices at level 4 and the
// other valid indices at level 0. Equal output shows that either condition alone makes the frame
// missing.
TEST_F(CodecDecoderApi, NullIndicesWithALevelAreAMissingFrame) {
    for (uint32_t conceal : {0u, kCodecFlagConceal}) {
        Handle a(16000, conceal | kCodecFlagPortable), b(16000, conceal | kCodecFlagPortable);
        std::vector<float> x(160), y(160);
        const int16_t idx[6] = {1, 2, 3, 4, 5, 6};
        Tessarine_Decoder_Process_Block_FP(a.h, idx, x.data(), 6);
        Tessarine_Decoder_Process_Block_FP(b.h, idx, y.data(), 6);
        Tessarine_Decoder_Process_Block_FP(a.h, nullptr, x.data(), 4);
        Tessarine_Decoder_Process_Block_FP(b.h, idx, y.data(), 0);
        EXPECT_EQ(x, y);
    }
}

// A block is 10 ms, rate / 100 samples: 44100 gives 441.
TEST_F(CodecDecoderApi, BlockSizesPerDeviceRate) {
    const struct { uint32_t rate; int32_t block; } rates[] = {
        {8000, 80}, {16000, 160}, {32000, 320}, {44100, 441}, {48000, 480},
    };
    const int16_t idx[6] = {9, 8, 7, 6, 5, 4};
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        Handle d(r.rate, kCodecFlagConceal);
        ASSERT_NE(d.h, nullptr);
        // The 64 extra elements are a guard zone holding a sentinel value; a block written too
        // long would overwrite it.
        std::vector<int16_t> pcm(r.block + 64, 0x5a5a);
        std::vector<float> fp(r.block + 64, 1234.0f);
        for (int f = 0; f < 4; ++f) {
            // Both sample formats go through the same handle, so each pass advances one stream by
            // two blocks.
            Tessarine_Decoder_Process_Block(d.h, idx, pcm.data(), 6);
            Tessarine_Decoder_Process_Block_FP(d.h, idx, fp.data(), 6);
        }
        for (int i = r.block; i < r.block + 64; ++i) {
            EXPECT_EQ(pcm[i], 0x5a5a);
            EXPECT_EQ(fp[i], 1234.0f);
        }
        // Without this check a decoder that wrote nothing would pass the guard test.
        bool touched = false;
        for (int i = 0; i < r.block; ++i) touched |= fp[i] != 1234.0f;
        EXPECT_TRUE(touched);
    }
}

TEST_F(CodecDecoderApi, VersionsNullHandlesAndRefusedCreation) {
    Handle d(48000, 0);
    ASSERT_NE(d.h, nullptr);
    const std::string net = Tessarine_Decoder_Version(d.h, 0);
    const std::string vqd = Tessarine_Decoder_Version(d.h, 1);
    EXPECT_EQ(net.rfind("Decoder_rel24p3_fused.json : ", 0), 0u);
    EXPECT_EQ(vqd.rfind("VQ_decompression_rel24p3_fused.json : ", 0), 0u);
    // Index 0 selects the network's text; the nonzero values tried here, 1 and -7, both give the
    // decompression text.
    EXPECT_EQ(std::string(Tessarine_Decoder_Version(d.h, -7)), vqd);
    for (const std::string& s : {net, vqd}) EXPECT_EQ(s.substr(s.size() - 8), " : ver=5");
    // Compared as a pointer, since building a std::string from null is undefined.
    EXPECT_EQ(Tessarine_Decoder_Version(nullptr, 0), nullptr);
    EXPECT_STREQ(Tessarine_Codec_Version(), "TN_CODEC Version_3_2_2-0-g109a844:_x86:Darwin 32-bit floating point");

    int16_t pcm[480];
    float fp[480];
    const int16_t idx[6] = {};
    Tessarine_Decoder_Process_Block(nullptr, idx, pcm, 6);
    Tessarine_Decoder_Process_Block_FP(nullptr, idx, fp, 6);
    Tessarine_Decoder_PurgeAudio(nullptr);
    Tessarine_Decoder_Destroy(nullptr);

    // Unsupported rate: null, nothing leaked (LeakSanitizer).
    EXPECT_EQ(Tessarine_Decoder_Initialize(22050, 0, 0, kCodecFlagConceal), nullptr);
    EXPECT_EQ(Tessarine_Decoder_Initialize(0, 0, 0, 0), nullptr);
    // Clears the loaded flags, so even a supported rate is now refused. The handle d is still
    // alive here and is destroyed after the reset.
    codec_weights_reset_for_test();
    EXPECT_EQ(Tessarine_Decoder_Initialize(16000, 0, 0, kCodecFlagConceal), nullptr);
}

// Five good frames and a concealed one leave history in both the model and the concealment; after
// the purge the handle must match one that has decoded nothing.
TEST_F(CodecDecoderApi, PurgeRestartsTheStream) {
    Handle d(16000, kCodecFlagConceal), fresh(16000, kCodecFlagConceal);
    const int16_t idx[6] = {100, 200, 300, 400, 500, 600};
    std::vector<float> a(160), b(160);
    for (int f = 0; f < 5; ++f) Tessarine_Decoder_Process_Block_FP(d.h, idx, a.data(), 6);
    Tessarine_Decoder_Process_Block_FP(d.h, nullptr, a.data(), 0);
    Tessarine_Decoder_PurgeAudio(d.h);
    // 24 is the count of a new model, whose first frame brings it to 23.
    EXPECT_EQ(d.h->model->warmup, 24u);
    for (int f = 0; f < 4; ++f) {
        Tessarine_Decoder_Process_Block_FP(d.h, idx, a.data(), 6);
        Tessarine_Decoder_Process_Block_FP(fresh.h, idx, b.data(), 6);
        EXPECT_EQ(a, b);
    }
}

// One handle conceals and the other runs the portable form without concealment, so both ways of
// treating a missing frame run under the harness.
TEST_F(CodecDecoderApi, PerFrameCallsOnTheAudioThread) {
    Handle c(48000, kCodecFlagConceal), n(44100, kCodecFlagPortable);
    ASSERT_NE(c.h, nullptr);
    ASSERT_NE(n.h, nullptr);
    std::vector<int16_t> pcm(480);
    std::vector<float> fp(480);
    const int16_t idx[6] = {1, 2, 3, 4, 5, 6};
    // Declared after the handles and buffers, so their allocation comes before the scope and their
    // release after it.
    qix_test::AudioThreadScope rt("codec decoder");
    // Covers a good frame, two losses in a row, recovery, an out-of-range level and recovery
    // again.
    for (uint32_t level : {6u, 0u, 0u, 3u, 9u, 1u}) {
        Tessarine_Decoder_Process_Block(c.h, idx, pcm.data(), level);
        Tessarine_Decoder_Process_Block_FP(n.h, idx, fp.data(), level);
    }
    Tessarine_Decoder_PurgeAudio(c.h);
}

}  // namespace
