// Ring rules, the ELU and the element-wise kernels: the rules' edge table,
// the ELU's steps bit for bit in both forms, every element-wise call site
// through the reference and the twin harness, and the residual sum's lag.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"

namespace {

using namespace cnn_test;

// The write rule (first frame, stored counter) and the read rule, each row
// one case of the rules' definitions.
TEST(CnnRingRules, EdgeTable) {
    struct W {
        int32_t L, steps, c, start, stored;
    };
    const W writes[] = {
        {7, 5, 0, 0, 5},     // fresh ring: frames 0..4
        {7, 5, 5, 5, 10},    // then 5, 6, 0, 1, 2
        {7, 5, 10, 3, 8},    // then from 10 mod 7 = 3
        {7, 7, 12, 0, 7},    // a call covering the whole ring starts at 0
        {5, 9, 3, 0, 9},     // longer than the ring: from 0, counter steps
        {1, 1, 1, 0, 1},     // one-frame ring (the embedding)
        {7, 0, 12, 5, 5},    // no steps: the counter reduced mod L
        {88, 80, 80, 80, 160},
        {88, 80, 160, 72, 152},  // the encoder's first strided layer
    };
    for (const W& r : writes) {
        Ring ring(r.L, 3);
        ring.SetCounter(r.c);
        EXPECT_EQ(cnn_ring_write_start(ring.data(), r.L, 3, r.steps), r.start) << r.L << " " << r.steps << " " << r.c;
        EXPECT_EQ(ring.Counter(), r.stored) << r.L << " " << r.steps << " " << r.c;
    }
    struct R {
        int32_t L, n, c, start;
    };
    const R reads[] = {
        {10, 4, 13, 9},    // 13 - 4 wraps past the end
        {10, 10, 13, 3},   // the whole ring: the oldest frame
        {182, 182, 160, 160},
        {5, 5, 5, 0},      // a ring rewritten whole every call
        {166, 166, 0, 0},  // never written
        {1, 1, 1, 0},
    };
    for (const R& r : reads) {
        Ring ring(r.L, 2);
        ring.SetCounter(r.c);
        EXPECT_EQ(cnn_ring_read_start(ring.data(), r.L, 2, r.n), r.start) << r.L << " " << r.n << " " << r.c;
    }
}

// The ELU's steps as written, separately rounded (portable) or with the
// listed operations fused (twin).
float StepsElu(float x, float alpha, bool fused) {
    if (!(x < 0.0f)) return x;
    if (x < -88.0f) return -alpha;
    auto ma = [&](float a, float b, float c) { return fused ? std::fmaf(a, b, c) : a * b + c; };
    const float t = std::floor(ma(x, 1.442695f, 0.5f));
    const int32_t n = static_cast<int32_t>(t);
    const float r = ma(t, -0.6931472f, x);
    float p = ma(0.00019875691f, r, 0.0013981999f);
    p = ma(p, r, 0.008333452f);
    p = ma(p, r, 0.041665796f);
    p = ma(p, r, 0.16666666f);
    p = ma(p, r, 0.5f);
    const float rr = r * r;
    const float q = ma(rr, p, r);
    const float y = ma(q, 0.5f, 0.5f);
    uint32_t yb;
    std::memcpy(&yb, &y, 4);
    const uint32_t eb = (yb & 0x807fffffu) | ((uint32_t(n) * 0x800000u + yb + 0x800000u) & 0x7f800000u);
    float e;
    std::memcpy(&e, &eb, 4);
    return fused ? std::fmaf(e, alpha, -alpha) : e * alpha - alpha;
}

TEST(CnnElu, StepsBitForBitInBothForms) {
    uint32_t b;
    const float c1 = 1.442695f, c2 = -0.6931472f;
    std::memcpy(&b, &c1, 4);
    EXPECT_EQ(b, 0x3fb8aa3bu);
    std::memcpy(&b, &c2, 4);
    EXPECT_EQ(b, 0xbf317218u);
    std::vector<float> x = {0.0f, -0.0f, 3.5f, -100.0f, -88.0f, -87.99f, -88.01f, -1e-30f, -1e-7f, -0.5f, -1.0f,
                            -0.3465736f, -0.3465735f, -20.0f, -1e-38f};
    Rng rng(3);
    for (int i = 0; i < 4000; ++i) x.push_back(rng.Uniform(-90.0f, 4.0f));
    for (int i = 0; i < 1000; ++i) x.push_back(rng.Uniform(-2.0f, 0.0f));
    // Around t = -127 (x from -88 to -87.68): e is below 2^-126 there, where
    // an exponent put in by a product and by adding to the field differ.
    for (int i = 0; i <= 2000; ++i) x.push_back(-88.0f + 0.0004f * float(i));
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    for (float s : {-inf, inf, nan, -nan, -3e38f}) x.push_back(s);
    const int32_t W = int32_t(x.size());
    // 1 and other finite nonzero alphas take the twin's short steps, 0 its
    // full ones; every one gives the listed steps' bits.
    for (float alpha : {1.0f, 0.7f, 1e-40f, 0.0f}) {
        Ring in(1, W);
        std::copy(x.begin(), x.end(), in.data());
        in.SetCounter(1);
        Ring p(1, W), a(1, W);
        cnn_elu(p.data(), in.data(), 1, W, 1, 0, 0, alpha);
        cnn_elu_avx2(a.data(), in.data(), 1, W, 1, 0, 0, alpha);
        const bool twin = Twin().avx2;
        for (int32_t i = 0; i < W; ++i) {
            ASSERT_TRUE(SameBits(p.At(0, i), StepsElu(x[i], alpha, false))) << x[i];
            if (twin) {
                ASSERT_TRUE(SameBits(a.At(0, i), StepsElu(x[i], alpha, true))) << x[i];
            }
            if (std::isfinite(x[i])) {
                ASSERT_NEAR(p.At(0, i), RefElu(x[i], alpha), 3e-7) << x[i];
            }
        }
        EXPECT_TRUE(SameBits(p.At(0, 1), -0.0f));  // -0 is not below 0: passes unchanged
        EXPECT_EQ(p.At(0, 3), -alpha);
        EXPECT_EQ(p.At(0, 2), 3.5f);
    }
}

// The twin skips the steps of a pass whose lanes have no sign bit set: runs
// of non-negative values (+0, +inf and NaN among them) in whole passes of
// four vectors, single vectors and a masked tail, next to passes where one
// lane (first, last, of the first or last vector, or -0) takes the steps.
TEST(CnnElu, PassesWithoutNegativeLanesKeepEveryStepsBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> x;
    auto run = [&](int32_t n, int32_t neg_at, float neg) {
        for (int32_t i = 0; i < n; ++i) x.push_back(i == neg_at ? neg : i % 7 == 3 ? nan : i % 5 == 1 ? 0.0f : 0.25f * float(i));
    };
    run(32, -1, 0.0f);
    for (int32_t at : {0, 7, 24, 31}) run(32, at, -0.5f);
    run(32, 17, -0.0f);
    run(32, 9, -90.0f);
    x.push_back(inf);
    run(7, -1, 0.0f);  // a single vector of eight from the inf on
    run(5, -1, 0.0f);  // masked tail
    const int32_t pos_only = int32_t(x.size());
    run(5, 4, -1.0f);  // a tail with its last lane negative
    const int32_t W = int32_t(x.size());
    for (float alpha : {1.0f, 0.7f, 0.0f}) {
        for (int32_t n : {pos_only, W}) {
            Ring in(1, n);
            std::copy(x.begin(), x.begin() + n, in.data());
            in.SetCounter(1);
            Ring p(1, n), a(1, n);
            cnn_elu(p.data(), in.data(), 1, n, 1, 0, 0, alpha);
            cnn_elu_avx2(a.data(), in.data(), 1, n, 1, 0, 0, alpha);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_TRUE(SameBits(p.At(0, i), StepsElu(x[i], alpha, false))) << i << " " << x[i];
                if (Twin().avx2) {
                    ASSERT_TRUE(SameBits(a.At(0, i), StepsElu(x[i], alpha, true))) << i << " " << x[i];
                }
            }
        }
    }
}

struct EluSite {
    int32_t T, W, steps, out_off, in_off;
};
struct AddEluSite {
    int32_t W, steps, L_out, L_in, L_in2, lag;
};

void RunElu(const EluSite& c, uint32_t seed, int32_t calls) {
    const int32_t L_out = c.T - c.out_off, L_in = c.T - c.in_off;
    RunTwins(
        "elu " + std::to_string(c.T) + "/" + std::to_string(c.W), {{L_in, c.W, c.steps, 3.0f}}, L_out, c.W, c.steps,
        calls, 1, seed,
        [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float*) {
            k.elu(out, in[0], c.T, c.W, c.steps, c.out_off, c.in_off, 1.0f);
        },
        [&](const std::vector<const Ring*>& in, Expect& want) {
            for (int32_t s = 0; s < c.steps; ++s)
                for (int32_t e = 0; e < c.W; ++e) want.Set(s, e, RefElu(in[0]->Aged(c.steps - s, e), 1.0), 0);
        },
        {0.0, 1e-6, false});
}

void RunAddElu(const AddEluSite& c, uint32_t seed, int32_t calls) {
    RunTwins(
        "add_elu " + std::to_string(c.W) + " lag " + std::to_string(c.lag),
        {{c.L_in, c.W, c.steps, 2.0f}, {c.L_in2, c.W, c.steps, 2.0f}}, c.L_out, c.W, c.steps, calls, 1, seed,
        [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float*) {
            k.add_elu(out, in[0], in[1], c.W, c.steps, c.L_out, c.L_in, c.L_in2, c.lag, 1.0f);
        },
        [&](const std::vector<const Ring*>& in, Expect& want) {
            // in2's window ends L_in2 - steps - lag frames before its counter.
            const int32_t back = c.L_in2 - c.steps - c.lag;
            for (int32_t s = 0; s < c.steps; ++s)
                for (int32_t e = 0; e < c.W; ++e) {
                    const double sum = double(in[1]->Aged(back + c.steps - s, e)) + in[0]->Aged(c.steps - s, e);
                    want.Set(s, e, RefElu(float(sum), 1.0), 0);
                }
        },
        {0.0, 1e-6, false});
}

TEST(CnnElementwiseSites, EveryCallSiteAgainstReferenceAndTwin) {
    const EluSite elus[] = {{85, 92, 5, 78, 80}, {76, 56, 20, 54, 56}, {168, 28, 80, 84, 88}, {268, 14, 160, 106, 108},
                            {12, 5, 3, 5, 9}};
    const AddEluSite adds[] = {
        {12, 160, 208, 160, 168, 8},  {12, 160, 216, 160, 208, 48}, {12, 160, 162, 160, 216, 56},
        {24, 80, 125, 80, 88, 8},     {24, 80, 135, 80, 125, 45},   {24, 80, 84, 80, 135, 55},
        {48, 20, 63, 20, 26, 6},      {48, 20, 75, 20, 63, 43},     {48, 20, 24, 20, 75, 55},
        {96, 5, 63, 5, 13, 8},        {96, 5, 125, 5, 63, 58},      {96, 5, 10, 5, 125, 120},
        {92, 5, 25, 5, 7, 2},         {92, 5, 49, 5, 25, 10},       {92, 5, 5, 5, 49, 44},
        {56, 20, 30, 20, 22, 2},      {56, 20, 42, 20, 30, 10},     {56, 20, 20, 20, 42, 22},
        {28, 80, 90, 80, 84, 4},      {28, 80, 104, 80, 90, 10},    {28, 80, 80, 80, 104, 24},
        {14, 160, 175, 160, 162, 2},  {14, 160, 182, 160, 175, 15}, {14, 160, 180, 160, 182, 22},
        {3, 4, 3, 6, 9, 1},  // output ring shorter than a call, odd width
    };
    uint32_t seed = 10;
    for (const auto& c : elus) RunElu(c, ++seed, WrapCalls(c.T - c.out_off, c.steps, 0));
    for (const auto& c : adds) RunAddElu(c, ++seed, WrapCalls(std::max(c.L_out, c.L_in2), c.steps, 0));
}

// The decoder's call with L_in2 25, steps 5 and lag 10 reads in2's frames 15
// to 11 before its counter.
TEST(CnnAddElu, LagPicksTheDelayedWindow) {
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(5, 1), in2(25, 1), out(49, 1);
        in.SetCounter(5);
        for (int32_t f = 0; f < 25; ++f) in2.At(f, 0) = float(100 + f);
        in2.SetCounter(33);  // frames written last: 7 (1 before), 8 (25 before)...
        k->add_elu(out.data(), in.data(), in2.data(), 1, 5, 49, 5, 25, 10, 1.0f);
        for (int32_t s = 0; s < 5; ++s) {
            const int32_t age = 15 - s;
            EXPECT_EQ(out.At(s, 0), in2.Aged(age, 0)) << s;
        }
        EXPECT_EQ(out.Counter(), 5);
    }
}

// div_const: the reciprocal of 50 rounded once, then one multiply (1.0 ->
// the float nearest 0.02 exactly as 1 · (1/50) rounds); the level
// predictor's call site across wraps; the input from frame 0 when L_in <=
// steps. Both forms bit for bit.
TEST(CnnDivConst, ReciprocalOnceAndTheLevelPredictorsCall) {
    const float rcp = 1.0f / 50.0f;
    RunTwins(
        "div_const level", {{11, 320, 1, 4.0f}}, 11, 320, 1, 14, 1, 21,
        [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float*) {
            k.div_const(out, in[0], 11, 1, 320, 1, 0, 0, 50.0f);
        },
        [&](const std::vector<const Ring*>& in, Expect& want) {
            for (int32_t e = 0; e < 320; ++e) want.Set(0, e, in[0]->Aged(1, e) * rcp, 0);
        },
        {0.0, 0.0, true});
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(3, 4), out(7, 4);
        for (int32_t i = 0; i < 12; ++i) in.data()[i] = float(i + 1);
        in.SetCounter(2);  // L_in 3 <= steps 3: read from frame 0 whatever the counter
        k->div_const(out.data(), in.data(), 10, 2, 2, 3, 3, 7, 50.0f);
        for (int32_t i = 0; i < 12; ++i) EXPECT_TRUE(SameBits(out.data()[i], float(i + 1) * rcp)) << i;
        EXPECT_EQ(out.data()[0], 1.0f * rcp);
        EXPECT_EQ(out.Counter(), 3);
    }
}

TEST(CnnTanhVec, LibraryTanhInBothForms) {
    Rng rng(4);
    auto x = rng.Vector(163, 4.0f);
    x[0] = 0.0f;
    x[1] = 30.0f;
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        std::vector<float> y(x.size() + 1, GuardValue());
        k->tanh_vec(y.data(), x.data(), 160);
        for (size_t i = 0; i < 160; ++i) ASSERT_TRUE(SameBits(y[i], tanhf(x[i]))) << i;
        EXPECT_TRUE(SameBits(y[160], GuardValue()));
        k->tanh_vec(y.data() + 161, x.data(), 0);
        EXPECT_TRUE(SameBits(y[161], GuardValue()));
    }
}

// The twin's eight-lane tanh against libm over floats of either sign swept
// across every exponent, each branch's edges (|x| at 2^-55, 1 and 22),
// infinities and NaN; an odd count leaves a masked tail, and nothing past
// it is written.
TEST(CnnTanhVec, SweepOfFloatsIsLibmToTheBit) {
    std::vector<float> x;
    auto add = [&](uint32_t u) {
        float v;
        std::memcpy(&v, &u, sizeof v);
        x.push_back(v);
    };
    for (uint32_t sign : {0u, 0x80000000u}) {
        for (uint32_t u = 0; u < 0x7f800000u; u += 0x2b1d) add(sign | u);
        for (uint32_t edge : {0x24000000u, 0x3f800000u, 0x41b00000u})
            for (uint32_t d = 0; d < 5; ++d) add(sign | (edge + d - 2));
        add(sign | 0x7f800000u);
        add(sign | 0x7fc00001u);
    }
    if (x.size() % 8 == 0) x.pop_back();
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        std::vector<float> y(x.size() + 8, GuardValue());
        k->tanh_vec(y.data(), x.data(), int32_t(x.size()));
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_TRUE(SameBits(y[i], tanhf(x[i]))) << "x " << x[i] << " got " << y[i];
        for (size_t i = x.size(); i < y.size(); ++i) EXPECT_TRUE(SameBits(y[i], GuardValue())) << i;
    }
}

}  // namespace
