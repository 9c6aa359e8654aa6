// A depth-to-space construction of the decoder network: one-hot taps move
// embedding channel t to output sample t through the four up-sampling
// stages, a positive offset keeps every ELU exact, a constant channel lets
// the bias-free output layer take the offset away again, and a small gain
// keeps the tanh close to linear. A known embedding then gives the known
// frame tanh(g * e[t]), two calls later (the 92-channel stage's second
// residual unit reads its input 10 frames back). This exercises every row of
// the call table: a wrong ring, offset or lag moves or loses samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "DecoderFixtures.h"
#include "foundation/CpuFeatures.h"

namespace {

constexpr float kOffset = 8.0f;
constexpr float kGain = 0.01f;

float* Weights(int call) { return dec_test::DecoderWeights(kCodecDecoderCallTable[call - 1].w_off); }
float* Bias(int call) { return dec_test::DecoderWeights(kCodecDecoderCallTable[call - 1].b_off); }

void BuildDepthToSpace() {
    dec_test::ClearDecoderSide();  // every residual unit: zero weights and bias, a pass-through
    // Stage 1: frame k, channel c (c < 32) = e[32k + c] + offset.
    for (int k = 0; k < 5; ++k)
        for (int c = 0; c < 32; ++c) Weights(1)[(c * 5 + k) * 320 + 32 * k + c] = 1.0f;
    for (int c = 0; c < 32; ++c) Bias(1)[c] = kOffset;
    // Stages 2 and 3: frame S j + k, channel c = channel (width k + c) of frame j.
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 8; ++c) Weights(12)[(c * 4 + k) * 92 + 8 * k + c] = 1.0f;
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 2; ++c) Weights(23)[(c * 4 + k) * 56 + 2 * k + c] = 1.0f;
    // Stage 4: one sample per frame in channel 0, the constant 1 in channel 1.
    for (int k = 0; k < 2; ++k) Weights(34)[k * 28 + k] = 1.0f;
    Bias(34)[1] = 1.0f;
    // Output layer, newest tap: g * (value) - g * offset * 1.
    Weights(45)[20 * 14 + 0] = kGain;
    Weights(45)[20 * 14 + 1] = -kOffset * kGain;
}

TEST(CodecDecoderWiring, KnownEmbeddingGivesKnownFrame) {
    BuildDepthToSpace();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    std::vector<std::vector<float>> emb(8, std::vector<float>(321, 0.0f));
    for (auto& e : emb)
        for (int i = 0; i < 320; ++i) e[i] = u(rng);
    std::memcpy(emb[0].data(), kCodecDefaultEmbedding, sizeof kCodecDefaultEmbedding);

    using Net = void (*)(float*, const float*, float*);
    std::vector<Net> forms = {codec_decoder_net_forward};
    if (QixAeUseAvx2Kernels()) forms.push_back(codec_decoder_net_forward_avx2);
    for (Net net : forms) {
        std::vector<float> state(kCodecDecoderNetStateSize / 4, 0.0f), out(160);
        for (size_t n = 0; n < emb.size(); ++n) {
            net(out.data(), emb[n].data(), state.data());
            if (n < 2) continue;
            for (int t = 0; t < 160; ++t) {
                ASSERT_NEAR(out[t], std::tanh(double(kGain) * emb[n - 2][t]), 1e-6) << "call " << n << " t " << t;
            }
        }
    }
    codec_weights_reset_for_test();
}

}  // namespace
