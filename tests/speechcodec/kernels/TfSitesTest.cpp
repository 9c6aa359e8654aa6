// Every kernel call of the pre-denoiser's network, at its real geometry,
// through both forms against the double reference, for enough calls to wrap
// every ring; and a streaming test per time-frequency kernel kind.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnTfRef.h"
#include "speechcodec/kernels/CnnTfSites.h"

namespace {

using namespace cnn_test;

// Builds random weights and bias from the seed, describes the input rings, then hands RunTwins two
// callbacks: one runs a kernel set on the site, the other fills the expected output from the
// double reference. Both callbacks capture the same weight buffers, which therefore have to
// outlive the RunTwins call.
void RunRingSite(const TfSite& s, uint32_t seed) {
    Rng rng(seed);
    // The extra element keeps data() pointing at real storage when a site has no weights.
    const auto w = rng.Vector(size_t(s.Weights()) + 1, 0.3f);
    const auto w2 = rng.Vector(size_t(s.Weights2()) + 1, 0.3f);
    const auto bias = rng.Vector(size_t(s.Cout) + 1, 0.3f);
    const TfWeights p{w.data(), w2.data(), bias.data()};
    std::vector<Input> inputs = {{s.L_in(), s.W_in(), s.Produced()}};
    if (s.kind == TfKind::kUnetF) inputs.push_back({s.L_in2(), s.W_in2(), s.steps});
    // The second input advances at its own rate here, by Produced2() frames a call, whereas the
    // frequency-only U-Net feeds both inputs in step with the output.
    if (s.kind == TfKind::kUnetTf) inputs.push_back({s.L_in2(), s.W_in2(), s.Produced2()});
    Tolerance tol;
    // A maximum returns one of its inputs without rounding, so pooling can be held to exact
    // equality.
    tol.exact = s.kind == TfKind::kPoolF || s.kind == TfKind::kPoolTf;
    if (s.kind == TfKind::kFconvTanh) tol.absolute = 2e-7;
    // The longer of these two rings decides how many calls it takes to come round.
    const int32_t calls = WrapCalls(std::max(s.L_out(), s.L_in()), s.steps, s.Macs());
    RunTwins(
        s.Name(), inputs, s.L_out(), s.W_out(), s.steps, calls, s.Scratch() + 1, seed,
        [&](const cnn_kernel_set& k, float* out, const std::vector<const float*>& ins, float* scratch) {
            CallTfSite(k, s, out, ins[0], ins.size() > 1 ? ins[1] : nullptr, w.data(), w2.data(), bias.data(),
                       scratch);
        },
        [&](const std::vector<const Ring*>& ins, Expect& want) {
            switch (s.kind) {
                case TfKind::kFconvRelu: RefFconv(s, 0, *ins[0], p, false, want); break;
                case TfKind::kFconvTanh: RefFconv(s, 0, *ins[0], p, true, want); break;
                case TfKind::kTconv: RefTconv(s, 0, *ins[0], p, want); break;
                case TfKind::kUnetF:
                case TfKind::kUnetTf: RefUnet(s, *ins[0], *ins[1], p, want); break;
                case TfKind::kPoolF:
                case TfKind::kPoolTf: RefPool(s, 0, *ins[0], want); break;
                case TfKind::kPointwise: RefPointwise(s, *ins[0], p, want); break;
                default: break;
            }
        },
        tol);
}

TEST(CnnTfSites, EveryRingCallOfThePreDenoiserAgainstReferenceAndTwin) {
    for (const auto& s : PreDenoiserSites()) {
        // These two kinds have no case in RunRingSite's switch, so they would be compared with an
        // expectation nobody filled; the mask test below exercises both kernels.
        if (s.kind == TfKind::kRingRead || s.kind == TfKind::kConv2d) continue;
        RunRingSite(s, 1000u + uint32_t(s.call));
        // A fatal assertion inside a helper returns from that helper alone, so the loop has to
        // stop itself.
        if (HasFatalFailure()) return;
    }
}

// Calls 40 to 42: the mask ring read out oldest first, one channel as an
// 8 × 1 × 81 array, its 4-tap smoothing.
TEST(CnnTfSites, MaskReadOutAndSmoothingAgainstReferenceAndTwin) {
    Rng rng(42);
    // Counters 8 and 12 lie past the ring's 8 frames and must read like 0 and 4, since the
    // expected row is taken modulo 8.
    for (int32_t counter : {0, 4, 8, 12}) {
        Ring r(8, 81 * 2);
        for (int64_t i = 0; i < r.Floats(); ++i) r.data()[i] = rng.Uniform();
        r.SetCounter(counter);
        const auto w = rng.Vector(324, 0.5f);
        Guarded flat[2] = {Guarded(81 * 8 * 2), Guarded(81 * 8 * 2)};
        const cnn_kernel_set* sets[2] = {&cnn_kernels_portable, &Twin()};
        for (int f = 0; f < 2; ++f) sets[f]->ring_read(flat[f].data(), r.data(), 8, 81, 2, 0, 4);
        // Once the two forms agree byte for byte, checking flat[0] against the ring covers both.
        ASSERT_TRUE(flat[0].SameBytes(flat[1]));
        ASSERT_TRUE(flat[0].GuardsIntact());
        // The read-out is ordered bin, then time, then channel. With counter 4, bin 1, k 5 and
        // channel 1 give element (8 + 5)·2 + 1 = 27, which must come from ring row (4 + 5) % 8 =
        // 1, column 3.
        for (int32_t b = 0; b < 81; ++b)
            for (int32_t k = 0; k < 8; ++k)
                for (int32_t c = 0; c < 2; ++c)
                    ASSERT_EQ(flat[0].data()[(b * 8 + k) * 2 + c], r.At((counter + k) % 8, b * 2 + c));
        for (int32_t ch = 0; ch < 2; ++ch) {
            std::vector<float> rows(8 * 81);
            // Turns the bin-first read-out into time-first rows of one channel, the layout the
            // convolution takes.
            for (int32_t k = 0; k < 8; ++k)
                for (int32_t b = 0; b < 81; ++b) rows[k * 81 + b] = flat[0].data()[(b * 8 + k) * 2 + ch];
            std::vector<double> mag;
            const auto want = RefConv2d(rows.data(), w.data(), 8, 1, 81, 4, 1, &mag);
            // Four taps fit into eight rows at 8 - 4 + 1 = 5 positions, without padding.
            Guarded got[2] = {Guarded(5 * 81), Guarded(5 * 81)};
            for (int f = 0; f < 2; ++f) sets[f]->conv2d_flat(got[f].data(), rows.data(), w.data(), 8, 1, 81, 4, 1);
            for (int f = 0; f < 2; ++f) {
                ASSERT_TRUE(got[f].GuardsIntact());
                for (size_t i = 0; i < want.size(); ++i)
                    ASSERT_LE(std::fabs(got[f].data()[i] - want[i]), 4 * std::ldexp(mag[i], -24) + 1e-30) << i;
            }
        }
    }
}

// Many calls against one offline computation of the whole zero-prefixed
// stream: a stream of frames x[n] (n >= 0, zero before) through the time
// convolution, the half-rate U-Net block and the 2 × 2 pooling.
TEST(CnnTfStreaming, ManyCallsEqualOneOfflinePassOverTheStream) {
    Rng rng(7);
    const int32_t F = 5, C = 8, Cout = 4, D = 3, steps = 2, calls = 23;
    const int32_t N = steps * calls;
    const auto x = rng.Vector(size_t(N) * F * C);  // fine-rate stream
    const auto xc = rng.Vector(size_t(N / 2) * 3 * C);  // half-rate coarse stream, 3 bins
    const auto w = rng.Vector(size_t(Cout) * 3 * C, 0.4f), w2 = rng.Vector(size_t(Cout) * 3 * C, 0.4f);
    const auto bias = rng.Vector(Cout, 0.2f);
    // Negative frames read as zero, standing for the ring contents before the first call.
    auto X = [&](int64_t n, int32_t b, int32_t c) { return n < 0 ? 0.0 : double(x[(n * F + b) * C + c]); };
    auto XC = [&](int64_t n, int32_t b, int32_t c) { return n < 0 ? 0.0 : double(xc[(n * 3 + b) * C + c]); };
    for (const cnn_kernel_set* k : {&cnn_kernels_portable, &Twin()}) {
        SCOPED_TRACE(k->avx2 ? "twin" : "portable");
        // Rings as the network sizes them: inputs of steps + 2D frames.
        Ring in(steps + 2 * D, F * C), out(steps, F * Cout);
        // Two new frames with taps reaching 2D = 6 back need 8 fine frames. The coarse ring gets 8
        // / 2 + 1 = 5, one more than the four that a call's taps fall on.
        Ring skip(steps + 2 * D, F * C), coarse((steps + 2 * D) / 2 + 1, 3 * C), up(steps, F * Cout);
        Ring pin(6, F * C), pout(1, (F + 1) / 2 * C);
        std::vector<float> scratch(size_t(F) * 3 * C + 8);
        for (int32_t call = 0; call < calls; ++call) {
            // The new frames go in before any kernel runs, because the newest tap reads the frame
            // of the step being computed. One coarse frame accompanies two fine ones.
            Produce(in, &x[size_t(call) * steps * F * C], steps);
            Produce(skip, &x[size_t(call) * steps * F * C], steps);
            Produce(coarse, &xc[size_t(call) * 3 * C], 1);
            Produce(pin, &x[size_t(call) * steps * F * C], steps);
            k->tconv3_relu(out.data(), in.data(), w.data(), steps + 2 * D, F, C, D, Cout, bias.data(), steps, 0, 0, 0, 0,
                           0, scratch.data());
            // T counts coarse frames: L_skip = 2T - in_off_skip, L_coarse = T - in_off_coarse.
            const int32_t T = coarse.L;
            // With 5 coarse frames both fine offsets are 10 - 8 = 2.
            k->unet_up_tf(up.data(), skip.data(), coarse.data(), T, 3, C, C, steps, C, 2 * T - steps - 2 * D, 2 * T - skip.L,
                          0, 0, w.data(), w2.data(), bias.data(), D, Cout, scratch.data());
            // The offset is 2 - 6 = -4, so the same length rule gives back the ring's 6 frames: 2
            // - (-4) = 6.
            k->maxpool_tf2(pout.data(), pin.data(), 2, F, C, 1, 0, 2 - pin.L, 0, 0);
            for (int32_t s = 0; s < steps; ++s) {
                const int64_t n = int64_t(call) * steps + s;
                for (int32_t b = 0; b < F; ++b)
                    for (int32_t co = 0; co < Cout; ++co) {
                        // Both sums start from the bias and share the fine-rate terms; u also
                        // takes the coarse terms through w2.
                        Acc a(bias[co]), u(bias[co]);
                        for (int32_t t = 0; t < 3; ++t)
                            for (int32_t c = 0; c < C; ++c) {
                                // Tap 2 is the current frame and tap 0 the oldest. At n = 5 the
                                // taps fall on frames -1, 2 and 5, the first of which counts as
                                // zero.
                                const int64_t m = n - (2 - t) * D;
                                a.Add(w[(co * 3 + t) * C + c], X(m, b, c));
                                u.Add(w[(co * 3 + t) * C + c], X(m, b, c));
                                // Integer division truncates toward zero, so -1 / 2 would pick
                                // coarse frame 0 instead of the silence before the stream; hence
                                // the explicit -1. Fine bins 0 and 1 share coarse bin 0, and bin 4
                                // uses bin 2.
                                u.Add(w2[(co * 3 + t) * C + c], XC(m < 0 ? -1 : m / 2, b / 2, c));
                            }
                        // The bound grows with the magnitude accumulated before rectification, so
                        // cancelling terms do not make it too tight.
                        ASSERT_NEAR(out.At(s, b * Cout + co), RefRelu(a.v), 8 * std::ldexp(a.m, -24) + 1e-30)
                            << "tconv n " << n;
                        ASSERT_NEAR(up.At(s, b * Cout + co), RefRelu(u.v), 8 * std::ldexp(u.m, -24) + 1e-30)
                            << "unet n " << n;
                    }
            }
            // The pooled frame of the pair (2·call, 2·call + 1).
            for (int32_t b = 0; b < (F + 1) / 2; ++b)
                for (int32_t c = 0; c < C; ++c) {
                    // Bin 0 is pooled over time alone and the others in pairs: five bins become
                    // {0}, {1, 2}, {3, 4}.
                    const int32_t k0 = b == 0 ? 0 : 2 * b - 1, k1 = b == 0 ? 0 : 2 * b;
                    const int64_t n = 2 * int64_t(call);
                    const double v = Larger(Larger(X(n, k0, c), X(n, k1, c)), Larger(X(n + 1, k0, c), X(n + 1, k1, c)));
                    // The samples were floats before widening, so converting the maximum back
                    // loses nothing and equality can be exact.
                    ASSERT_EQ(pout.At(0, b * C + c), float(v)) << "pool n " << n;
                }
        }
    }
}

}  // namespace
