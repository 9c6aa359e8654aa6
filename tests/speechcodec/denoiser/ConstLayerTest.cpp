// The pre-denoiser's constant layers: which layers a weight image lets the
// record write instead of compute, and that the planned pass gives the full
// kernels' bits (output every call, every ring a later call reads) in both
// forms, through non-finite input, -0 and negative biases, and layers mixed
// with dense ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "foundation/CpuFeatures.h"
#include "speechcodec/denoiser/DenoiserFixture.h"
#include "speechcodec/denoiser/codec_denoiser.h"
#include "speechcodec/modelfile/codec_weights.h"

namespace {

namespace net = codec_denoiser_net;
using denoiser_test::Noise;

struct StateBuf {
    void* p = std::aligned_alloc(32, kCodecDenoiserStateSize);
    StateBuf() { std::memset(p, 0, kCodecDenoiserStateSize); }
    ~StateBuf() { std::free(p); }
};

float* F32(uint32_t at) { return reinterpret_cast<float*>(codec_denoiser_weights + at); }
int64_t WeightCount(const net::Layer& s) { return int64_t(s.Cout) * (s.kind == net::kPointwise ? 1 : 3) * s.Cin; }
bool Weighted(const net::Layer& s) { return s.kind != net::kPoolF && s.kind != net::kPoolTf; }

// Weight images, each on top of seeded noise in every byte (so dense layers
// and the smoothing taps are filled).
enum Image {
    kTransparent,  // the shipped construction: all zero but the last bias (1, 0)
    kZeroWeights,  // every weight zero, biases noise with +0, -0 and negatives
    kMixed,        // every third weighted layer dense from the first, the others zero
};

class Weights {
public:
    explicit Weights(Image image) {
        const auto w = Noise(kCodecDenoiserWeightsSize / 4, 11, 0.25f);
        std::memcpy(codec_denoiser_weights, w.data(), kCodecDenoiserWeightsSize);
        int weighted = 0;
        for (int i = 0; i < net::kLayers; ++i) {
            const net::Layer& s = net::kLayerTable[i];
            if (!Weighted(s)) continue;
            const bool dense = image == kMixed && weighted++ % 3 == 0;
            if (!dense) {
                std::memset(F32(s.w), 0, size_t(WeightCount(s)) * 4);
                if (s.kind == net::kUnetF || s.kind == net::kUnetTf)
                    std::memset(F32(s.w2), 0, size_t(s.Cout) * 3 * s.Cin2 * 4);
            }
            float* b = F32(s.bias);
            for (int c = 0; c < s.Cout; ++c) {
                if (image == kTransparent) b[c] = 0.f;
                else if (c % 5 == 0) b[c] = 0.f;
                else if (c % 5 == 1 && s.kind != net::kFconvTanh && s.kind != net::kPointwise) b[c] = -0.f;
            }
        }
        if (image == kTransparent) F32(net::kLayerTable[net::kLayers - 1].bias)[0] = 1.f;
        denoiser_test::SetLoaded(1);
    }
    ~Weights() { codec_weights_reset_for_test(); }
};

// Which layers a plan writes: exactly the weighted layers whose weights are
// all zero and whose biases leave no zero sign to the products.
TEST(DenoiserConst, PlanTakesExactlyTheConstantLayers) {
    {
        Weights w(kTransparent);
        net::ConstPlan plan;
        net::MakeConstPlan(&plan);
        EXPECT_TRUE(plan.any);
        for (int i = 0; i < net::kLayers; ++i) {
            const net::Layer& s = net::kLayerTable[i];
            EXPECT_EQ(plan.skip[i], Weighted(s)) << "layer " << i + 1;
            if (plan.skip[i]) { EXPECT_EQ(plan.zero[i], i != net::kLayers - 1) << "layer " << i + 1; }
        }
        const float* v = plan.value[net::kLayers - 1];
        EXPECT_EQ(v[0], 1.f);
        EXPECT_EQ(v[1], 0.f);
        EXPECT_FALSE(std::signbit(v[1]));
    }
    // One change each: the layer it touches keeps its kernel.
    struct Case {
        const char* what;
        int layer;  // 0-based
        float weight, bias;
    } cases[] = {
        {"one nonzero weight", 5, 1e-30f, 0.f},
        {"a NaN weight", 10, std::numeric_limits<float>::quiet_NaN(), 0.f},
        {"-0 bias before tanh", 37, 0.f, -0.f},
        {"-0 bias of the pointwise layer", 38, 0.f, -0.f},
        {"infinite bias", 20, 0.f, std::numeric_limits<float>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Weights w(kTransparent);
        const net::Layer& s = net::kLayerTable[c.layer];
        F32(s.w)[WeightCount(s) - 1] = c.weight;
        F32(s.bias)[0] = c.bias;
        net::ConstPlan plan;
        net::MakeConstPlan(&plan);
        for (int i = 0; i < net::kLayers; ++i) EXPECT_EQ(plan.skip[i], Weighted(net::kLayerTable[i]) && i != c.layer);
    }
    // A -0 bias under ReLU still skips (the ReLU gives +0 either way); the
    // coarse weights of an up-sampling layer count too.
    {
        Weights w(kTransparent);
        F32(net::kLayerTable[2 - 1 + 1].bias)[0] = -0.f;
        const net::Layer& up = net::kLayerTable[22];
        ASSERT_EQ(up.kind, net::kUnetF);
        F32(up.w2)[7] = 0.5f;
        net::ConstPlan plan;
        net::MakeConstPlan(&plan);
        EXPECT_TRUE(plan.skip[3]);
        EXPECT_FALSE(plan.skip[22]);
    }
}

// Rings left unwritten while their reader is skipped must be rewritten whole
// by their writer each call and read only by the next layer.
TEST(DenoiserConst, TransientRingsAreRewrittenEachCall) {
    for (int i = 0; i < net::kLayers; ++i) {
        const net::Layer& s = net::kLayerTable[i];
        if (s.out != net::kT && s.out != 22) continue;
        SCOPED_TRACE(i + 1);
        int32_t L = s.T - s.out_off;
        if (s.kind == net::kTconv || s.kind == net::kUnetF) L -= 2 * s.D;
        if (s.kind == net::kUnetTf) L = 2 * s.T - s.out_off - 2 * s.D;
        if (s.kind == net::kPoolTf) L = s.T / 2 - s.out_off;
        EXPECT_LE(L, s.steps);
        ASSERT_LT(i + 1, net::kLayers);
        EXPECT_EQ(net::kLayerTable[i + 1].in, s.out);
        for (int j = i + 2; j < net::kLayers && net::kLayerTable[j - 1].out != s.out; ++j) {
            EXPECT_NE(net::kLayerTable[j].in, s.out);
            EXPECT_NE(net::kLayerTable[j].in2, s.out);
        }
    }
}

// Inputs per call: noise of both signs, then -0 and +0 only, a NaN, an
// infinity, and enough finite calls after each for the rings to clear.
std::vector<float> InputFor(int call) {
    auto x = Noise(5 * 162, 500 + uint32_t(call), 30.f);
    if (call == 6)
        for (size_t i = 0; i < x.size(); ++i) x[i] = (i & 1) ? -0.f : 0.f;
    if (call == 12) x[37] = std::numeric_limits<float>::quiet_NaN();
    if (call == 40) x[5 * 162 - 200] = -std::numeric_limits<float>::infinity();
    return x;
}

void ExpectRingsEqual(const void* a, const void* b) {
    for (int r = 1; r < net::kT; ++r) {
        if (r == 22) continue;  // transient, and the portable head's staging
        const int32_t bytes = net::RingBytes(net::kRingTable[r].L, net::kRingTable[r].W);
        EXPECT_EQ(0, std::memcmp(static_cast<const char*>(a) + net::kRingOffset[r],
                                 static_cast<const char*>(b) + net::kRingOffset[r], size_t(bytes)))
            << "ring " << r;
    }
}

TEST(DenoiserConst, PlannedPassKeepsTheFullKernelsBits) {
    const bool avx2 = QixAeUseAvx2Kernels();
    for (Image image : {kTransparent, kZeroWeights, kMixed}) {
        Weights w(image);
        net::ConstPlan plan;
        net::MakeConstPlan(&plan);
        ASSERT_TRUE(plan.any);
        cnn_pack_call calls[net::kPackCalls];
        net::PackCalls(calls);
        const float* packed[net::kPackCalls];
        const cnn_packed_set* set = cnn_packed_acquire(calls, net::kPackCalls, packed);
        ASSERT_NE(set, nullptr);
        for (int form = 0; form < (avx2 ? 2 : 1); ++form) {
            SCOPED_TRACE(testing::Message() << "image " << image << " form " << form);
            StateBuf full, planned;
            net::ConstState cs;
            net::ResetConstState(plan, &cs);
            for (int call = 0; call < 100; ++call) {
                auto x = InputFor(call), y = x;
                // Split halves as the record runs them; every fourth call both at once.
                const int halves = call % 4 == 3 ? 1 : 2;
                for (int h = 0; h < halves; ++h) {
                    const int first = halves == 2 && h == 0, second = halves == 2 && h == 1;
                    if (form) codec_denoiser_forward_packed_avx2(x.data(), x.data(), full.p, 0, first, second, packed);
                    else codec_denoiser_forward(x.data(), x.data(), full.p, 0, first, second);
                    codec_denoiser_forward_planned(y.data(), y.data(), planned.p, first, second, plan, &cs, packed,
                                                   form == 1);
                }
                ASSERT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(float))) << "call " << call;
                // The infinity passes the dense first layer's ReLU into the rings.
                if (image == kMixed && call == 40) { EXPECT_FALSE(cs.rings_finite); }
            }
            EXPECT_TRUE(cs.rings_finite);  // back to writing constants after the NaN and the infinity
            ExpectRingsEqual(full.p, planned.p);
        }
        cnn_packed_release(set);
    }
}

// The record takes its plan at creation and resets it with its state: a
// record on the transparent image gives the unplanned pass's audio.
TEST(DenoiserConst, RecordOnTheTransparentImage) {
    Weights w(kTransparent);
    codec_denoiser_model* m = codec_denoiser_create(0x20 | kCodecDenoiserPortable);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->const_plan.any);
    codec_denoiser_model* ref = codec_denoiser_create(0x20 | kCodecDenoiserPortable);
    ASSERT_NE(ref, nullptr);
    ref->const_plan.any = false;  // the full kernels
    for (int pass = 0; pass < 2; ++pass) {
        for (int call = 0; call < 24; ++call) {
            auto a = Noise(320, 900 + uint32_t(call), 0.5f), b = a;
            for (int mode = 1; mode <= 2; ++mode) {
                m->process(m, a.data(), a.data(), mode);
                ref->process(ref, b.data(), b.data(), mode);
            }
            ASSERT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "call " << call;
        }
        codec_model_reset(m);
        codec_model_reset(ref);
    }
    codec_model_destroy(m);
    codec_model_destroy(ref);
}

}  // namespace
