#pragma once
// Helpers of the 1-D, gating, residual-echo and 3-tap time-convolution
// kernel tests, on top of KernelHarness.h.
//
//  - Relu / Leaky: the activations in double, as the reference applies them.
//  - ScratchTouched: whether one call writes its scratch (which path a
//    dispatching kernel took shows there: the in-place paths leave it).
//  - IsPositiveZero: the bits of +0.
//
// Threads: test thread only.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"

namespace kernel_test {

inline double Relu(double v) { return v > 0 ? v : 0.0; }
inline double Leaky(double v, double slope) { return v < 0 ? v * slope : v; }

inline bool IsPositiveZero(float v) { return SameBits(v, 0.0f); }

// Runs fn(scratch) once on a scratch of n floats filled with the guard
// pattern and tells whether any of them changed.
inline bool ScratchTouched(int64_t n, const std::function<void(float*)>& fn) {
    Guarded s(n);
    const Guarded before = s;
    fn(s.data());
    return !s.SameBytes(before);
}

}  // namespace kernel_test
