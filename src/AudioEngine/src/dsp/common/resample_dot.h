#pragma once
// Dot product kernel of the resampler's polyphase filter, in a portable form
// and an AVX2+FMA twin (same inputs; results agree to float rounding).
namespace qix_resample {

typedef float (*DotFn)(const float* x, const float* h, int n);

float dot_portable(const float* x, const float* h, int n);
float dot_avx2(const float* x, const float* h, int n);

// The AVX2 form when the processor reports AVX2 and FMA, else the portable one.
DotFn select_dot();

}  // namespace qix_resample
