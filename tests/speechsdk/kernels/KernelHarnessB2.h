#pragma once
// Helpers of the tests of the frequency convolutions, decoder blocks and
// pooling kernels (on top of KernelHarness.h): the 3-tap frequency
// convolution reference (dense = one group) and its twin runner.
//
// Threads: test thread only. Ownership: value types, nothing shared.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace kernel_test {

// A 3-tap frequency convolution call: G groups (1 for the dense kernels).
struct Fconv3Shape {
    const char* what;
    bool tanh;
    int32_t T, F, Cin, Cout, G, steps, out_off, in_off, extra;
    int32_t Gi() const { return Cin / G; }
    int32_t Go() const { return Cout / G; }
    double Work() const { return 3.0 * F * Gi() * Cout * steps; }
    std::string Label() const {
        return std::string(what) + " F " + std::to_string(F) + " " + std::to_string(Cin) + "->" +
               std::to_string(Cout) + " G " + std::to_string(G) + " steps " + std::to_string(steps);
    }
};

// From a table row (F, Cin, Cout, G, steps, L_out, L_in): T = L_out.
inline Fconv3Shape Fconv3Row(const char* what, bool tanh, int32_t F, int32_t Cin, int32_t Cout, int32_t G,
                             int32_t steps, int32_t L_out, int32_t L_in, int32_t extra = 0) {
    return {what, tanh, L_out, F, Cin, Cout, G, steps, 0, L_out - L_in, extra};
}

// Output bin f, channel o = g·Go + j: b[o] + sum over in-range taps k and
// i < Gi of W[o][k][i] · x[f + k - 1][g·Gi + i], then ReLU (+0 for every sum
// not above 0) or tanh; extra channels unwritten.
inline Expected Fconv3Reference(const Fconv3Shape& s, const Ring& in, const std::vector<float>& W,
                                const std::vector<float>& b) {
    const int32_t row = s.Cout + s.extra, Gi = s.Gi(), Go = s.Go();
    Expected e(s.steps, s.F * row);
    for (int32_t t = 0; t < s.steps; ++t) {
        const float* x = in.Frame(s.T - s.steps + t, s.steps);
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t o = 0; o < row; ++o) {
                const size_t i = e.Index(t, f * row + o);
                if (o >= s.Cout) {
                    e.written[i] = 0;
                    continue;
                }
                const int32_t g = o / Go;
                Acc a;
                a.v = b[size_t(o)];
                a.m = std::fabs(b[size_t(o)]);
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t bin = f + k - 1;
                    if (bin < 0 || bin >= s.F) continue;
                    for (int32_t c = 0; c < Gi; ++c)
                        a.Add(W[(size_t(o) * 3 + k) * Gi + c], x[bin * s.Cin + g * Gi + c]);
                }
                e.val[i] = s.tanh ? std::tanh(a.v) : (a.v > 0 ? a.v : 0.0);
                e.mag[i] = a.m;
            }
    }
    return e;
}

// Weights scaled by 1/sqrt(fan-in), bias in [-0.3, 0.3].
struct Fconv3Weights {
    std::vector<float> W, b;
    Fconv3Weights(const Fconv3Shape& s, Rng& rng)
        : W(rng.Vector(size_t(s.Cout) * 3 * s.Gi(), 1.0f / std::sqrt(float(3 * s.Gi())))), b(rng.Vector(size_t(s.Cout), 0.3f)) {}
};

// kernel(twin, out, in, W, b, scratch) runs one form of a shape.
using Fconv3Call = std::function<void(bool twin, float* out, const float* in, const float* W, const float* b,
                                      float* scratch)>;

// Both forms against the reference over calls that wrap the output ring;
// the tanh forms within the twin approximation's bound (3e-7) on top.
inline void RunFconv3Twins(const Fconv3Shape& s, uint32_t seed, int64_t scratchFloats, const Fconv3Call& call) {
    Rng rng(seed);
    const Fconv3Weights w(s, rng);
    const RingShape inSpec = RingShape::Of(s.T, s.in_off, s.F * s.Cin);
    const RingShape outSpec = RingShape::Of(s.T, s.out_off, s.F * (s.Cout + s.extra));
    Tolerance tol;
    if (s.tanh) tol.absolute = 3e-7;
    RunTwins(
        s.Label(), {inSpec}, {s.steps}, outSpec, s.steps, WrapCalls(std::max(inSpec.L, outSpec.L), s.steps, s.Work()),
        scratchFloats, seed,
        [&](int form, float* out, const std::vector<const float*>& ins, float* scratch) {
            call(form == 1 && UseTwin(), out, ins[0], w.W.data(), w.b.data(), scratch);
        },
        [&](const std::vector<const Ring*>& ins) { return Fconv3Reference(s, *ins[0], w.W, w.b); }, tol);
}

}  // namespace kernel_test
