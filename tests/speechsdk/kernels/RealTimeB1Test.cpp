// The 1-D, gating, residual-echo and 3-tap time-convolution kernels at one
// real call shape each, both forms, inside the audio-thread harness: no
// allocation, no free, no lock.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"
#include "support/AudioThreadHarness.h"

namespace {

// Calls each listed kernel once in its plain form and, where AVX2 is available, once in its twin
// form while an AudioThreadScope is active. All buffers are regions of one vector, and the calls
// are stored as lambdas that take the form as a bool. Everything that may allocate is therefore
// set up before the scope begins. Results are not compared here.
TEST(NnKernelsB1RealTime, NoAllocationOrLockOnTheAudioThread) {
    // One zeroed pool: empty rings, zero weights; the values do not matter.
    std::vector<float> pool(size_t(4) << 20, 0.0f);
    // The pool is cut into three regions of 2^20 floats for out, in and in2, then 2^19 for W and
    // 2^18 each for s and b, which adds up to exactly 2^22. Enlarging one region means moving the
    // others or growing the pool.
    float* out = pool.data();
    float* in = out + (1 << 20);
    float* in2 = in + (1 << 20);
    float* W = in2 + (1 << 20);
    float* s = W + (1 << 19);
    const float* b = s + (1 << 18);
    // This kernel takes its bias by value rather than as a pointer, so one table entry is read in
    // advance.
    const float sb = nn_fconv_scalar_bias_values[0];
    // Building the std::function list can allocate, so it must stay ahead of the scope.
    std::vector<std::function<void(bool)>> calls = {
        [&](bool t) { (t ? nn_conv1d_strided_relu_avx2 : nn_conv1d_strided_relu)(out, in, W, 13679, 128, 1, 2, 2, b, 160, 6608, 13232); },
        [&](bool t) { (t ? nn_conv1d_relu_avx2 : nn_conv1d_relu)(out, in, W, 204, 9, 32, 32, b, 5, 191, 191); },
        [&](bool t) { (t ? nn_conv1d_dilated_relu_avx2 : nn_conv1d_dilated_relu)(out, in, W, 1025, 8, 8, 2, 8, b, 5, 1006, 1005); },
        [&](bool t) {
            (t ? nn_conv1d_strided_dilated_relu_avx2 : nn_conv1d_strided_dilated_relu)(out, in, W, 1011, 256, 8, 5, 3, 8, b, 1, 49, 243);
        },
        [&](bool t) { (t ? nn_conv1d_dw_avx2 : nn_conv1d_dw)(out, in, W, 204, 9, 32, 5, 191, 191); },
        [&](bool t) { (t ? nn_conv1d_dw_strided_avx2 : nn_conv1d_dw_strided)(out, in, W, 416, 9, 32, 2, 5, 199, 398); },
        [&](bool t) { (t ? nn_conv1d_dw_dilated_avx2 : nn_conv1d_dw_dilated)(out, in, W, 1025, 8, 8, 2, 5, 1006, 1005); },
        [&](bool t) {
            (t ? nn_conv1d_dw_strided_dilated_avx2 : nn_conv1d_dw_strided_dilated)(out, in, W, 1011, 256, 8, 5, 3, 1, 49, 243);
        },
        [&](bool t) { (t ? nn_mul_bcast_avx2 : nn_mul_bcast)(out, in, in2, 31, 176, 8, 1, 30, 30, 28); },
        [&](bool t) { (t ? nn_fupsample2_avx2 : nn_fupsample2)(out, in, 9, 22, 32, 1, 8, 8); },
        [&](bool t) { (t ? nn_tconv3_leaky_avx2 : nn_tconv3_leaky)(out, in, W, 33, 176, 7, 8, b, 1, 30, 30, s, 0.2f); },
        [&](bool t) { (t ? nn_tconv3_linear_avx2 : nn_tconv3_linear)(out, in, W, 3, 176, 8, 2, b, 1, 0, 0, s); },
        [&](bool t) { (t ? nn_fconv3_leaky_avx2 : nn_fconv3_leaky)(out, in, W, 31, 176, 8, 8, b, 1, 28, 30, 0.2f); },
        [&](bool t) { (t ? nn_fconv3_linear_avx2 : nn_fconv3_linear)(out, in, W, 9, 44, 32, 32, b, 1, 6, 8); },
        [&](bool t) {
            (t ? nn_fconv3_strided_leaky_avx2 : nn_fconv3_strided_leaky)(out, in, W, 29, 176, 16, 2, 16, b, 1, 26, 28, 0.2f);
        },
        [&](bool t) { (t ? nn_fconv_scalar_bias_avx2 : nn_fconv_scalar_bias)(out, in, W, 31, 176, 1, 1, 1, 30, 30, sb); },
        [&](bool t) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(out, in, W, 29, 11, 240, 7, 240, b, 1, 14, 14, 0, s); },
        [&](bool t) { (t ? nn_tconv3_relu_avx2 : nn_tconv3_relu)(out, in, W, 9, 41, 12, 2, 12, b, 2, 3, 3, 0, s); },
        [&](bool t) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(out, in, W, 30, 11, 112, 14, 48, 2, b, 1, 1, 1, 0, s); },
        [&](bool t) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(out, in, W, 20, 41, 34, 6, 12, 2, b, 4, 4, 4, 0, s); },
        [&](bool t) { (t ? nn_gtconv3_relu_avx2 : nn_gtconv3_relu)(out, in, W, 20, 81, 14, 8, 6, 2, b, 4, 0, 0, 0, s); },
    };
    const bool twin = kernel_test::UseTwin();
    // Declared last on purpose of lifetime: locals are destroyed in reverse order, so the scope
    // ends before the call list and the pool are freed. Declared above them, it would still be
    // active during those frees.
    qix_test::AudioThreadScope rt("speech SDK kernels B1");
    for (auto& c : calls) {
        c(false);
        if (twin) c(true);
    }
}

}  // namespace
