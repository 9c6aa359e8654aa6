#pragma once
// Dot product kernel of the resampler's polyphase filter, in a portable form
// and an AVX2+FMA twin (same inputs; results agree to float rounding, not bit
// for bit: the twin fuses and sums in another order).
//
// Threads: no state; runs on the caller's thread. Ownership: the caller owns
// both arrays.
#include "foundation/CpuFeatures.h"

namespace qix_resample {

typedef float (*DotFn)(const float* x, const float* h, int n);

float dot_portable(const float* x, const float* h, int n);
float dot_avx2(const float* x, const float* h, int n);

// The function of a kernel form (the caller chose it with QixAeChooseKernel).
DotFn dot_for(QixAeKernel kernel);

}  // namespace qix_resample
