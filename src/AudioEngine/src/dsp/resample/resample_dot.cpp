/*
 * Computes a dot product in plain floats and picks the kernel: kAvx2Fma gets dot_avx2, any other
 * value this form.
 */
#include "dsp/resample/resample_dot.h"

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
    // n = 10: the loop above covers 0..7, then 8 and 9 join p0.
    for (; k < n; ++k) p0 += x[k] * h[k];
    return (p0 + p1) + (p2 + p3);
}

DotFn dot_for(QixAeKernel kernel) { return kernel == QixAeKernel::kAvx2Fma ? dot_avx2 : dot_portable; }

}  // namespace qix_resample
