// The decoder's depth-to-space construction (support/CodecWiring.h): a known
// embedding gives the known frame tanh(g * e[t]) two calls later. This
// exercises every row of the call table: a wrong ring, offset or lag moves or
// loses samples.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "DecoderFixtures.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/support/CodecWiring.h"

namespace {

using codec_wiring::kDecoderGain;
using codec_wiring::kDecoderLagCalls;

void BuildDepthToSpace() {
    dec_test::ClearDecoderSide();  // every residual unit: zero weights and bias, a pass-through
    codec_wiring::DecoderDepthToSpace(codec_decoder_weights);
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
            if (n < size_t(kDecoderLagCalls)) continue;
            for (int t = 0; t < 160; ++t) {
                ASSERT_NEAR(out[t], std::tanh(double(kDecoderGain) * emb[n - kDecoderLagCalls][t]), 1e-6)
                    << "call " << n << " t " << t;
            }
        }
    }
    codec_weights_reset_for_test();
}

}  // namespace
