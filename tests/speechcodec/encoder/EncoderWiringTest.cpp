// A wiring construction of the encoder network, written through the model
// file: every residual unit's convolutions zero (so each unit passes its
// input through exactly), the input convolution copies the newest sample
// plus a bias of 1 into channel 0, and each strided convolution stacks its
// S newest frames of the channels it receives into S times as many channels
// (space to depth). Values stay positive, so every ELU is exact, and
// embedding channel c must be 1 + the c-th of the 160 samples the network
// sees in that call, oldest first: the previous frame's last 31 samples, then
// the first 129 of this one. Channels 160..319 stay 0.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "EncoderFixture.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/encoder/codec_encoder.h"

namespace {

using namespace codecenc_test;

void Put(std::vector<unsigned char>& img, uint32_t at, uint32_t i, float v) { std::memcpy(&img[at + 4 * i], &v, 4); }

std::vector<unsigned char> WiringImage() {
    std::vector<unsigned char> img(kCodecEncoderWeightsSize, 0);
    int channels = 1;  // live channels after the layers so far
    for (const codec_encoder_call& c : codec_encoder_calls) {
        if (c.out == ENC_A0) {
            Put(img, c.weights_at, uint32_t(c.K - 1), 1.0f);  // channel 0, newest tap
            Put(img, c.bias_at, 0, 1.0f);
        } else if (c.kind == ENC_STRIDED_ELU) {
            // Out channel m·channels + j = in channel j at tap K - S + m.
            for (int m = 0; m < c.SD; ++m)
                for (int j = 0; j < channels; ++j) {
                    const int o = m * channels + j, k = c.K - c.SD + m;
                    Put(img, c.weights_at, uint32_t((o * c.K + k) * c.Cin + j), 1.0f);
                }
            channels *= c.SD;
        }
    }
    EXPECT_EQ(channels, 160);
    return img;
}

TEST(EncoderWiring, EachSampleLandsInItsChannel) {
    codec_weights_reset_for_test();
    LoadImages({{CODEC_MODEL_ENCODER, WiringImage()},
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
