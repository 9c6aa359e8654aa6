// Each part of the envelope model against the design's own statement,
// computed here in double: the pre-denoiser is an 80-sample delay, the
// encoder's channel 0 the block mean of ELU^4(8x) + ELU^4(-8x), the decoder
// the tone tanh(A cos(2 pi 200 n / 16000) / 8) two calls later. The whole
// road cannot tell a part's gain or shape from another's; these can.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "EnvelopeRoad.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/decoder/codec_decoder.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/encoder/codec_encoder.h"

namespace {

using namespace envelope_test;

constexpr double kPi = 3.14159265358979323846;

using EnvelopeParts = ModelLoaded;

TEST_F(EnvelopeParts, PreDenoiserIsAnEightySampleDelay) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> in(320 * 8);
    for (float& v : in) v = u(rng);
    for (bool portable : KernelSets()) {
        SCOPED_TRACE(portable ? "portable" : "avx2");
        codec_denoiser_model* dn = codec_denoiser_create(kCodecDenoiserNoFadeIn | (portable ? kCodecDenoiserPortable : 0u));
        ASSERT_NE(dn, nullptr);
        std::vector<float> out(in.size());
        float buf[320];
        for (size_t f = 0; f < in.size() / 320; ++f) {
            std::copy(in.begin() + long(320 * f), in.begin() + long(320 * (f + 1)), buf);
            dn->process(dn, buf, buf, 1);   // as the encoder runs it: two halves, two calls
            dn->process(dn, buf, buf, 2);
            std::copy(buf, buf + 320, out.begin() + long(320 * f));
        }
        // The first 80 outputs fade in from the record's zero filter.
        for (size_t t = 160; t < out.size(); ++t) ASSERT_NEAR(out[t], in[t - 80], 2e-5) << t;
        codec_model_destroy(dn);
    }
}

double Elu(double x) { return x < 0.0 ? std::expm1(x) : x; }
double Pair(double x) {
    double p = 8.0 * x, n = -8.0 * x;
    for (int i = 0; i < 4; ++i) p = Elu(p), n = Elu(n);   // the input layer's ELU, then one per residual unit
    return p + n;
}

TEST_F(EnvelopeParts, EncoderChannelZeroIsTheBlockMeanOfAnEvenFunction) {
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (bool portable : KernelSets()) {
        SCOPED_TRACE(portable ? "portable" : "avx2");
        codec_encoder_model* e = codec_encoder_create(portable ? 0x1u : 0x0u);
        ASSERT_NE(e, nullptr);
        std::vector<float> prev(160, 0.0f), cur(160);
        for (int f = 0; f < 6; ++f) {
            const float amp = 0.05f + 0.19f * float(f);   // quiet to loud: both sides of the ELU's knee
            for (float& v : cur) v = amp * u(rng);
            float emb[320];
            int16_t idx[6];
            e->forward(e, cur.data(), emb, idx);
            // The network sees the previous frame's last 31 samples, then this one's first 129.
            double mean = 0.0;
            for (int t = 0; t < 160; ++t) mean += Pair(t < 31 ? prev[size_t(129 + t)] : cur[size_t(t - 31)]);
            mean /= 160.0;
            EXPECT_NEAR(emb[0], mean, 1e-5 * (1.0 + mean)) << "frame " << f;
            for (int c = 1; c < 320; ++c) ASSERT_EQ(emb[c], 0.0f) << c;
            prev = cur;
        }
        e->destroy(e);
    }
}

TEST_F(EnvelopeParts, DecoderTurnsChannelZeroIntoATwoHundredHertzToneTwoCallsLate) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 7.9f);
    using Net = void (*)(float*, const float*, float*);
    std::vector<Net> forms = {codec_decoder_net_forward};
    if (QixAeUseAvx2Kernels()) forms.push_back(codec_decoder_net_forward_avx2);
    for (Net net : forms) {
        std::vector<float> state(kCodecDecoderNetStateSize / 4, 0.0f), emb(321, 0.0f), out(160);
        std::vector<float> amp(10);
        for (float& a : amp) a = u(rng);
        amp[4] = 0.0f;   // a silent frame between loud ones
        for (size_t n = 0; n < amp.size(); ++n) {
            emb[0] = amp[n];
            net(out.data(), emb.data(), state.data());
            const double a = n < 2 ? 0.0 : amp[n - 2];
            for (int t = 0; t < 160; ++t) {
                const double want = std::tanh(a * std::cos(2.0 * kPi * 200.0 * t / 16000.0) / 8.0);
                ASSERT_NEAR(out[size_t(t)], want, 2e-6 * (1.0 + a)) << "call " << n << " sample " << t;
                if (a == 0.0) {
                    ASSERT_EQ(out[size_t(t)], 0.0f);
                }
            }
        }
    }
}

}  // namespace
