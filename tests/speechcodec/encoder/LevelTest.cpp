// The level predictor: warm-up, the write position and both counters, the
// network against a double reference of its three calls, two predictors
// and reset independence, the bias with zero weights.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "EncoderFixture.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/kernels/cnn_kernels.h"
#include "speechcodec/level/codec_level.h"

namespace {

using namespace codecenc_test;

// Fixture for the level predictor tests. The weight buffers are global, so they are cleared on
// both sides of each test; CreateNeedsItsWeights depends on this, since it expects creation to
// fail before anything is loaded.
class Level : public ::testing::Test {
protected:
    void SetUp() override { codec_weights_reset_for_test(); }
    void TearDown() override { codec_weights_reset_for_test(); }
    // Frames lie end to end, so frame f starts at f * 320. The same seed gives the same values.
    static std::vector<float> Embeddings(int frames, uint32_t seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-1.0f, 4.0f);
        std::vector<float> e(size_t(frames) * 320);
        for (float& v : e) v = u(rng);
        return e;
    }
    // The network in double on the last 11 embeddings, oldest first.
    static double Reference(const float* last11) {
        // Byte offsets into the weight image: 160 float biases fill the first 640 bytes, the 160 x
        // 11 x 32 convolution weights follow, and the 160 dense weights start at 225952.
        const float* b = reinterpret_cast<const float*>(codec_level_weights);
        const float* w = reinterpret_cast<const float*>(codec_level_weights + 640);
        const float* d = reinterpret_cast<const float*>(codec_level_weights + 225952);
        double y = 0;
        for (int o = 0; o < 160; ++o) {
            // The convolution is grouped: 16 outputs share each block of 32 input channels. Output
            // 17 is in group 1 and reads channels 32..63 of all 11 frames.
            const int g = o / 16;
            double s = b[o];
            for (int k = 0; k < 11; ++k)
                for (int i = 0; i < 32; ++i)
                    s += double(w[(o * 11 + k) * 32 + i]) * (double(last11[k * 320 + g * 32 + i]) / 50.0);
            // ELU; expm1 keeps precision when s is just below zero.
            const double h = s >= 0 ? s : std::expm1(s);
            y += double(d[o]) * h;
        }
        return y - 0.183799;
    }
};

TEST_F(Level, CreateNeedsItsWeights) {
    EXPECT_EQ(codec_level_create(0x1), nullptr);
    Load({{CODEC_MODEL_LEVEL, tnmodel::Fill::kZero, 0}});
    codec_level_model* m = codec_level_create(0x1);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->descriptor, "level_predictor_model_fused.json : Level_Predictor_ver5.0028 : ver=5");
    EXPECT_EQ(m->net_state_size, 43008u);
    EXPECT_EQ(m->warmup, 50);
    EXPECT_EQ(m->forward, &codec_level_forward);
    m->destroy(m);
    // Both calls must accept null; returning at all is the check.
    codec_level_destroy(nullptr);
    codec_level_reset(nullptr);
}

// 50 frames of -100, then the network's output on frames 41..51; the write
// position 0, 320, ..., 3200, 0 with the ring's counter equal to it and the
// scaled ring's counter 1..11, 1; zero weights give the bias alone.
TEST_F(Level, WarmupCountersAndNetwork) {
    Load({{CODEC_MODEL_LEVEL, tnmodel::Fill::kRandom, 31}});
    for (uint32_t flags : {0x1u, 0x0u}) {
        SCOPED_TRACE(flags);
        codec_level_model* m = codec_level_create(flags);
        ASSERT_NE(m, nullptr);
        const int frames = 60;
        const std::vector<float> e = Embeddings(frames, 7);
        for (int f = 0; f < frames; ++f) {
            float out = 0.0f;
            m->forward(m, &e[size_t(f) * 320], &out);
            // The position advances 320 floats per call and wraps after 11: f = 9 gives 3200, f =
            // 10 gives 0.
            const int32_t want_pos = ((f + 1) % 11) * 320;
            ASSERT_EQ(m->write_position, want_pos);
            ASSERT_EQ(cnn_ring_counter(m->embedding_ring, 11, 320), want_pos);
            const float* scaled = reinterpret_cast<const float*>(m->net_state) + codec_level_state_layout::kScaled;
            // This counter shows 11 after the eleventh call (f = 10), where the write position
            // already reads 0, and goes to 1 on the next.
            ASSERT_EQ(cnn_ring_counter(scaled, 11, 320), f < 10 ? f + 1 : (f % 11) + 1) << f;
            if (f < 50) {
                ASSERT_EQ(out, -100.0f) << f;
                continue;
            }
            // The window starts ten frames back: the first one checked, f = 50, covers indices
            // 40..50, so the rings must have been fed during warm-up too.
            const double ref = Reference(&e[size_t(f - 10) * 320]);
            // The tolerance is absolute near zero and relative for large outputs: a reference of 9
            // allows 1e-3.
            EXPECT_NEAR(out, ref, 1e-4 * (1 + std::fabs(ref))) << "frame " << f + 1;
        }
        m->destroy(m);
    }
    Load({{CODEC_MODEL_LEVEL, tnmodel::Fill::kZero, 0}});
    codec_level_model* z = codec_level_create(0x1);
    float out = 0.0f;
    const std::vector<float> e = Embeddings(1, 1);
    // The first 50 calls return -100, so the 51st is the first to show the bias. Repeating one
    // frame is fine because zero weights ignore the input.
    for (int f = 0; f < 51; ++f) z->forward(z, e.data(), &out);
    EXPECT_EQ(out, static_cast<float>(-0.183799));
    z->destroy(z);
}

// The bias is added in double: y + (-0.183799) rounded once. A y where the
// float addition rounds differently shows it.
TEST_F(Level, BiasAddedInDouble) {
    std::vector<unsigned char> img(kCodecLevelWeightsSize, 0);
    // Zero convolution, bias 1 on channel 0 (ELU(1) = 1), dense weight y.
    const float one = 1.0f;
    std::memcpy(img.data(), &one, 4);
    float y = 0.0f;
    // The largest pattern tried stays below the infinity encoding and leaves the sign bit clear,
    // so each candidate is finite; odd i are negated.
    for (uint32_t i = 0; i < 1u << 20 && y == 0.0f; ++i) {
        const uint32_t bits = 0x3c000000u + i * 977u;  // magnitudes from 2^-7 up, both signs
        float c;
        std::memcpy(&c, &bits, 4);
        if (i & 1) c = -c;
        // The left side rounds the bias to float and then the sum; the right side rounds only the
        // double sum.
        if (c + static_cast<float>(-0.183799) != static_cast<float>(double(c) - 0.183799)) {
            y = c;
            break;
        }
    }
    // Without such a y, the final equality would hold for either way of adding.
    ASSERT_NE(y, 0.0f) << "no distinguishing y found";
    std::memcpy(img.data() + 225952, &y, 4);
    LoadImages({{CODEC_MODEL_LEVEL, img}});
    codec_level_model* m = codec_level_create(0x1);
    // Skips the warm-up so the first call returns the network's output. The nearly empty history
    // doesn't matter, as the convolution weights are zero.
    m->warmup = 0;
    const std::vector<float> e = Embeddings(1, 2);
    float out = 0.0f;
    m->forward(m, e.data(), &out);
    EXPECT_EQ(out, static_cast<float>(double(y) - 0.183799));
    m->destroy(m);
}

TEST_F(Level, TwoPredictorsAgreeAndResetIsPerRecord) {
    Load({{CODEC_MODEL_LEVEL, tnmodel::Fill::kRandom, 8}});
    codec_level_model* a = codec_level_create(0x1);
    codec_level_model* b = codec_level_create(0x1);
    ASSERT_TRUE(a && b);
    const std::vector<float> e = Embeddings(80, 3);
    // Sixty frames pass the 50-frame warm-up, so the last ten compare real network outputs.
    for (int f = 0; f < 60; ++f) {
        float oa, ob;
        a->forward(a, &e[size_t(f) * 320], &oa);
        b->forward(b, &e[size_t(f) * 320], &ob);
        ASSERT_EQ(oa, ob);
    }
    b->reset(b);
    EXPECT_EQ(b->write_position, 0);
    // The reset restarts b's warm-up, and these 20 frames are too few to end it, while a carries
    // on undisturbed.
    for (int f = 60; f < 80; ++f) {
        float oa, ob;
        a->forward(a, &e[size_t(f) * 320], &oa);
        b->forward(b, &e[size_t(f) * 320], &ob);
        EXPECT_NE(oa, -100.0f);
        EXPECT_EQ(ob, -100.0f);
    }
    a->destroy(a);
    b->destroy(b);
}

}  // namespace
