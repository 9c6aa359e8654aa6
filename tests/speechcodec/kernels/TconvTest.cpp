// The transposed convolution: the decoder's four call sites through the
// reference and the twin harness, the bias with zero weights, the stale
// input counter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnSites.h"
#include "speechcodec/kernels/cnn_packed.h"

namespace {

using namespace cnn_test;

// Input frame j (oldest first from frame 0), tap k -> output frame j·S + k.
void RefTconv(const TconvSite& c, const Ring& in, const float* w, const float* b, Expect& want) {
    // steps counts output frames, so only steps / S input frames are consumed. With S = K = 2 and
    // steps = 4, input frame 0 gives output frames 0 and 1, and input frame 1 gives 2 and 3.
    for (int32_t j = 0; j < c.steps / c.S; ++j)
        for (int32_t k = 0; k < c.K; ++k)
            for (int32_t o = 0; o < c.Cout; ++o) {
                // The sum restarts from the bias for each (j, k, o), so contributions of different
                // input frames are not added together.
                Acc a(b[o]);
                // Weights lie as [Cout][K][Cin]: one output channel owns a contiguous row of K·Cin
                // floats, the same row length the test hands to the packer.
                for (int32_t ch = 0; ch < c.Cin; ++ch) a.Add(w[(int64_t(o) * c.K + k) * c.Cin + ch], in.At(j, ch));
                want.Set(j * c.S + k, o, a.v, a.m);
            }
}

TEST(CnnTconv, EveryCallSiteAgainstReferenceAndTwin) {
    uint32_t seed = 40;
    for (const auto& c : TconvSites()) {
        // The rings must be exactly this long: a call then fills the whole output ring, and input
        // frame 0 is the oldest, as the reference assumes.
        EXPECT_EQ(c.L_out(), c.steps);
        EXPECT_EQ(c.L_in(), c.steps / c.S);
        Rng rng(++seed);
        // The scale falls with Cin, for example 0.125 at 64 channels, so sums over Cin products
        // stay of similar size at every site.
        const auto w = rng.Vector(size_t(c.Cout) * c.K * c.Cin, 1.0f / std::sqrt(float(c.Cin)));
        const auto b = rng.Vector(size_t(c.Cout));
        // The twin, then (AVX2 only) the register-blocked form on packed
        // weights in its place.
        std::vector<float> packed(cnn_packed_floats(c.Cout, c.K * c.Cin));
        cnn_pack_weights(packed.data(), w.data(), c.Cout, c.K * c.Cin);
        for (bool use_packed : {false, true}) {
            // Without AVX2 the packed pass would only repeat the plain one.
            if (use_packed && !Twin().avx2) continue;
            RunTwins(
                std::string(use_packed ? "packed " : "") + "tconv " + std::to_string(c.Cin) + "->" +
                    std::to_string(c.Cout),
                {{c.L_in(), c.Cin, c.L_in()}}, c.L_out(), c.Cout, c.steps, 3, 1, seed,
                [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& in, float*) {
                    // A kernel set without the avx2 flag still takes the plain weights in the
                    // packed pass, so the packed form is held against the same reference.
                    if (use_packed && k.avx2)
                        return cnn_tconv_packed_avx2(out, in[0], packed.data(), c.T, c.Cin, c.Cout, c.S, c.K, b.data(),
                                                     c.steps, c.out_off, c.in_off);
                    k.tconv_transpose_linear(out, in[0], w.data(), c.T, c.Cin, c.Cout, c.S, c.K, b.data(), c.steps,
                                             c.out_off, c.in_off);
                },
                [&](const std::vector<const Ring*>& in, Expect& want) {
                    RefTconv(c, *in[0], w.data(), b.data(), want);
                });
        }
    }
}

// Zero weights give the bias in every frame; the output counter is steps;
// the input counter is not read.
TEST(CnnTconv, ZeroWeightsGiveTheBiasAndTheInputCounterIsNotRead) {
    const TconvSite c = TconvSites()[1];
    Rng rng(7);
    const std::vector<float> zero(size_t(c.Cout) * c.K * c.Cin, 0.0f);
    const auto w = rng.Vector(zero.size());
    const auto b = rng.Vector(size_t(c.Cout));
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        Ring in(c.L_in(), c.Cin), out(c.L_out(), c.Cout), again(c.L_out(), c.Cout);
        for (int64_t i = 0; i < in.Floats(); ++i) in.data()[i] = rng.Uniform();
        in.SetCounter(5);
        k->tconv_transpose_linear(out.data(), in.data(), zero.data(), c.T, c.Cin, c.Cout, c.S, c.K, b.data(), c.steps,
                                  c.out_off, c.in_off);
        // Exact equality holds because finite inputs times zero add nothing to the bias.
        for (int32_t f = 0; f < c.steps; ++f)
            for (int32_t o = 0; o < c.Cout; ++o) ASSERT_EQ(out.At(f, o), b[o]);
        // The literal is the step count of the site picked by index above, so reordering the site
        // table can break it.
        EXPECT_EQ(out.Counter(), 20);
        k->tconv_transpose_linear(out.data(), in.data(), w.data(), c.T, c.Cin, c.Cout, c.S, c.K, b.data(), c.steps,
                                  c.out_off, c.in_off);
        in.SetCounter(3);
        // The other output ring holds 20 from the first call. Placement by output counter would
        // start at frame 0 there and at frame 17 here, so equal bytes rule out a dependence on
        // either counter.
        again.SetCounter(17);
        k->tconv_transpose_linear(again.data(), in.data(), w.data(), c.T, c.Cin, c.Cout, c.S, c.K, b.data(), c.steps,
                                  c.out_off, c.in_off);
        EXPECT_TRUE(out.buf.SameBytes(again.buf));
    }
}

}  // namespace
