#pragma once
// Four-lane float vectors of the portable 48 and 44.1 kHz kernels (SSE on
// x86-64, plain lanes elsewhere). Internal linkage: include only from
// portable files.
#include <cstring>

namespace {

typedef float V4 __attribute__((vector_size(16)));

inline V4 Load4(const float* x) {
    V4 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline void Store4(float* x, V4 v) { std::memcpy(x, &v, sizeof v); }

}  // namespace
