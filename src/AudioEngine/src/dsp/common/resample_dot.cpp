/*
 * Multiplies samples by filter taps and sums them, and hands callers the fastest such kernel the
 * processor can run.
 */
#include "dsp/common/resample_dot.h"

namespace qix_resample {

float dot_portable(const float* x, const float* h, int n) {
    // Four partial sums: independent chains the compiler can pipeline.
    float p0 = 0.f, p1 = 0.f, p2 = 0.f, p3 = 0.f;
    int k = 0;
    for (; k + 3 < n; k += 4) {
        p0 += x[k] * h[k];
        p1 += x[k + 1] * h[k + 1];
        p2 += x[k + 2] * h[k + 2];
        p3 += x[k + 3] * h[k + 3];
    }
    // For n = 10 the loop above covers 0 to 7; samples 8 and 9 are added here.
    for (; k < n; ++k) p0 += x[k] * h[k];
    return (p0 + p1) + (p2 + p3);
}

DotFn select_dot() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return dot_avx2;
#endif
    return dot_portable;
}

}  // namespace qix_resample
