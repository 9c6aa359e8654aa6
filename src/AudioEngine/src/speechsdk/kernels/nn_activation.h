#pragma once
// Element-wise activations: the logistic sigmoid over a ring tensor and tanh
// over a flat array. Included by nn_kernels.h; see there for the ring rules
// and threads.
//
// nn_sigmoid: frames of F·C floats (only the product matters); output ring
// T - out_off frames, input ring T - in_off frames; maps the `steps` newest
// input frames. x > 88 or NaN gives 1, x < -88 gives 0. Exponential by a fixed
// polynomial (floorf only from the maths library); the portable form divides
// exactly, the twin's 8-lane body uses a refined reciprocal estimate and
// finishes each frame's last F·C mod 8 values with exact division.
//
// nn_tanh_vec: out[i] = tanh(in[i]) for i < n; n <= 0 writes nothing; in
// place is allowed. The portable form calls tanhf; the twin uses an inline
// approximation within 3e-7 of tanh (NaN stays NaN, +-inf gives +-1).
#include <cstdint>

void nn_sigmoid(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                int32_t in_off);
void nn_sigmoid_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                     int32_t in_off);

void nn_tanh_vec(float* out, const float* in, int32_t n);
void nn_tanh_vec_avx2(float* out, const float* in, int32_t n);
