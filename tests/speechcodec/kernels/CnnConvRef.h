#pragma once
// Double-precision reference of the codec's convolutions, from their
// definitions: step s of a call reading R input frames takes, at tap k, the
// frame R - (s·S + k·D) frames before the input counter; output step s goes
// to frame (start + s) mod L_out. Weights Cout × K × (Cin / G).
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"

namespace cnn_test {

enum class ConvKind { kLinear, kElu, kPlain, kStrided, kDilated, kGrouped };

struct ConvSite {
    const char* name;
    ConvKind kind;
    int32_t T, K, Cin, X, Cout, steps, out_off, in_off;  // X: S, D or G (1 otherwise)
    int32_t S() const { return kind == ConvKind::kStrided ? X : 1; }
    int32_t D() const { return kind == ConvKind::kDilated ? X : 1; }
    int32_t G() const { return kind == ConvKind::kGrouped ? X : 1; }
    bool Elu() const { return kind != ConvKind::kLinear && kind != ConvKind::kPlain; }
    bool Bias() const { return kind != ConvKind::kPlain; }
    int32_t L_in() const { return T - in_off; }
    int32_t L_out() const {
        if (kind == ConvKind::kStrided) return (T - K) / X + 1 - out_off;
        return T - (K - 1) * D() - out_off;
    }
    int32_t R() const { return (steps - 1) * S() + (K - 1) * D() + 1; }
    int32_t Produced() const { return steps * S(); }
    int64_t Weights() const { return int64_t(Cout) * K * (Cin / G()); }
    int64_t Scratch() const { return kind == ConvKind::kGrouped ? int64_t(K) * Cin : 2 * int64_t(K) * Cin + 1; }
    double Work() const { return double(steps) * Weights(); }
};

inline void RefConv(const ConvSite& c, const Ring& in, const float* w, const float* bias, float alpha, Expect& want) {
    const int32_t Cg = c.Cin / c.G(), Cog = c.Cout / c.G(), R = c.R();
    for (int32_t s = 0; s < c.steps; ++s)
        for (int32_t o = 0; o < c.Cout; ++o) {
            Acc a(bias ? bias[o] : 0.0);
            const int32_t g = o / Cog;
            for (int32_t k = 0; k < c.K; ++k) {
                const int32_t age = R - (s * c.S() + k * c.D());
                for (int32_t ch = 0; ch < Cg; ++ch)
                    a.Add(w[(int64_t(o) * c.K + k) * Cg + ch], in.Aged(age, g * Cg + ch));
            }
            want.Set(s, o, c.Elu() ? RefElu(a.v, alpha) : a.v, a.m);
        }
}

inline void CallConv(const cnn_kernel_set& k, const ConvSite& c, float* out, const float* in, const float* w,
                     const float* b, float* scratch, float alpha) {
    switch (c.kind) {
    case ConvKind::kLinear:
        k.conv1d_linear(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch);
        break;
    case ConvKind::kElu:
        k.conv1d_elu(out, in, w, c.T, c.K, c.Cin, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, alpha);
        break;
    case ConvKind::kPlain:
        k.conv1d(out, in, w, c.T, c.K, c.Cin, c.Cout, c.steps, c.out_off, c.in_off);
        break;
    case ConvKind::kStrided:
        k.conv1d_strided_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch,
                             alpha);
        break;
    case ConvKind::kDilated:
        k.conv1d_dilated_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch,
                             alpha);
        break;
    case ConvKind::kGrouped:
        k.gconv1d_elu(out, in, w, c.T, c.K, c.Cin, c.X, c.Cout, b, c.steps, c.out_off, c.in_off, scratch, alpha);
        break;
    }
}

}  // namespace cnn_test
