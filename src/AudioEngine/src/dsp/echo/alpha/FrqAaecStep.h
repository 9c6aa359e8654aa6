#pragma once
// The last part of the linear filter's tap update, shared by its portable
// and SSE2 kernels (both built without fusing, so they round alike): the
// regularised step size and the step along the gradient. Runs on the
// caller's thread and data.
#include "dsp/echo/alpha/FrqAaec.h"

namespace AAEC {

// |h|^2 plus the regularisation of bin k (low bins: more while the far end
// plays back quietly).
inline double FrqStepDenominator(const FrqAAEC* s, int k, double hh, float regScale) {
    double den = hh + 2.220446049250313e-16;
    if (k <= 22) den += s->farPlaybackVad == 1 ? 0.01 * regScale : 0.01;
    return den;
}
inline double FrqStepDenominator(const FrqAAEC* s, int k, double hh) {
    return FrqStepDenominator(s, k, hh, s->regScale);
}

// W -= (h^H g / den) g for the six complex taps.
inline void FrqApplyTapStep(const float* h, const float* g, double den, float* W) {
    float nr = 0.f, ni = 0.f;
    for (int a = 0; a < kFrqTaps; ++a) {
        nr += h[2 * a] * g[2 * a] + h[2 * a + 1] * g[2 * a + 1];
        ni += h[2 * a] * g[2 * a + 1] - h[2 * a + 1] * g[2 * a];
    }
    const float ar = static_cast<float>(nr / den), ai = static_cast<float>(ni / den);
    for (int a = 0; a < kFrqTaps; ++a) {
        W[2 * a] -= ar * g[2 * a] - ai * g[2 * a + 1];
        W[2 * a + 1] -= ar * g[2 * a + 1] + ai * g[2 * a];
    }
}

}  // namespace AAEC
