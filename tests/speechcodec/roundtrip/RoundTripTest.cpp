// The encoder's space-to-depth construction feeding the decoder's
// depth-to-space one, the quantiser bypassed (no search, no decompression):
// the encoder record's embedding goes straight into the decoder network, and
// the input must come back at the sum of the two lags. Both constructions
// are loaded through the model file; together they check every row of both
// call tables and the encoder's input line.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/encoder/EncoderFixture.h"
#include "speechcodec/encoder/codec_encoder.h"
#include "speechcodec/support/CodecWiring.h"

namespace {

using namespace codec_wiring;

// Input to output, in samples at 16 kHz.
constexpr int32_t kRoundTripLag = kEncoderLagSamples + kDecoderLagCalls * 160;

struct KernelForm {
    const char* name;
    uint32_t encoder_flags;
    void (*decoder_net)(float*, const float*, float*);
};

TEST(CodecRoundTrip, InputReturnsAtTheSumOfTheLags) {
    codec_weights_reset_for_test();
    // The decoder removes the encoder's bias with its own offset.
    codecenc_test::LoadImages({{CODEC_MODEL_ENCODER, EncoderSpaceToDepth()},
                               {CODEC_MODEL_VQC, codecenc_test::Image({CODEC_MODEL_VQC, tnmodel::Fill::kZero, 0})},
                               {CODEC_MODEL_DECODER, DecoderDepthToSpaceImage(kEncoderBias)}});
    std::vector<KernelForm> forms = {{"portable", 0x1u, codec_decoder_net_forward}};
    if (QixAeUseAvx2Kernels()) forms.push_back({"avx2", 0x0u, codec_decoder_net_forward_avx2});

    constexpr int32_t kCalls = 8;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> input(size_t(kCalls) * 160);
    for (float& v : input) v = u(rng);
    auto in_at = [&](int32_t pos) { return pos < 0 ? 0.0f : input[size_t(pos)]; };  // the start is silence

    for (const KernelForm& form : forms) {
        SCOPED_TRACE(form.name);
        codec_encoder_model* enc = codec_encoder_create(form.encoder_flags);
        ASSERT_NE(enc, nullptr);
        std::vector<float> state(kCodecDecoderNetStateSize / 4, 0.0f), out(160);
        std::vector<float> emb(kCodecEmbedding + 1, 0.0f);  // a one-frame ring and its counter
        int16_t idx[6];
        for (int32_t n = 0; n < kCalls; ++n) {
            enc->forward(enc, &input[size_t(n) * 160], emb.data(), idx);
            form.decoder_net(out.data(), emb.data(), state.data());
            if (n < kDecoderLagCalls) continue;  // the decoder's start history is not a signal
            for (int32_t t = 0; t < 160; ++t) {
                const int32_t pos = n * 160 + t;
                ASSERT_NEAR(out[size_t(t)], std::tanh(double(kDecoderGain) * in_at(pos - kRoundTripLag)), 1e-6)
                    << "call " << n << " sample " << t;
            }
        }
        enc->destroy(enc);
    }
    codec_weights_reset_for_test();
}

}  // namespace
