// The encoder's space-to-depth construction (support/CodecWiring.h), written
// through the model file: embedding channel c must be 1 + the c-th of the 160
// samples the network sees in that call, oldest first: the previous frame's
// last 31 samples, then the first 129 of this one. Channels 160..319 stay 0.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "EncoderFixture.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/support/CodecWiring.h"

namespace {

using namespace codecenc_test;

TEST(EncoderWiring, EachSampleLandsInItsChannel) {
    codec_weights_reset_for_test();
    LoadImages({{CODEC_MODEL_ENCODER, codec_wiring::EncoderSpaceToDepth()},
                {CODEC_MODEL_VQC, Image({CODEC_MODEL_VQC, tnmodel::Fill::kZero, 0})}});
    for (uint32_t flags : {0x1u, 0x0u}) {
        SCOPED_TRACE(flags);
        codec_encoder_model* e = codec_encoder_create(flags);
        ASSERT_NE(e, nullptr);
        std::mt19937 rng(flags + 1);
        std::uniform_real_distribution<float> u(-1.0f, 1.0f);
        std::vector<float> prev(160, 0.0f), cur(160);
        for (int f = 0; f < 6; ++f) {
            if (f == 4) {
                e->reset(e);
                std::fill(prev.begin(), prev.end(), 0.0f);
            }
            for (float& v : cur) v = u(rng);
            float emb[320];
            int16_t idx[6];
            e->forward(e, cur.data(), emb, idx);
            for (int ch = 0; ch < 320; ++ch) {
                const float seen = ch >= 160 ? -1.0f : ch < 31 ? prev[size_t(129 + ch)] : cur[size_t(ch - 31)];
                ASSERT_EQ(emb[ch], 1.0f + seen) << "frame " << f << " channel " << ch;
            }
            for (int s = 0; s < 6; ++s) EXPECT_EQ(idx[s], 0);
            prev = cur;
        }
        e->destroy(e);
    }
    codec_weights_reset_for_test();
}

}  // namespace
