#pragma once
// Double-precision reference of the codec's convolutions, from their
// definitions: step s of a call reading R input frames takes, at tap k, the
// frame R - (s·S + k·D) frames before the input counter; output step s goes
// to frame (start + s) mod L_out. Weights Cout × K × (Cin / G).
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnSites.h"

namespace cnn_test {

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

}  // namespace cnn_test
