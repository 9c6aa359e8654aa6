// The frequency convolutions, decoder blocks and pooling kernels at one real
// call shape each, both forms, inside the audio-thread harness: no
// allocation, no free, no lock.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"
#include "support/AudioThreadHarness.h"

namespace {

// Drives the listed convolution, decoder, pooling, read-out and smoothing kernels once per
// available form while an AudioThreadScope is active. The lambdas share regions of one
// preallocated vector and choose the plain or the AVX2 function by their bool argument. Only the
// calls themselves run inside the scope, and their output is not checked.
TEST(NnKernelsRealTimeB2, NoAllocationOrLockOnTheAudioThread) {
    // One zeroed pool: empty rings, zero weights; the values do not matter.
    std::vector<float> pool(size_t(4) << 20, 0.0f);
    float* out = pool.data();
    float* in = out + (1 << 20);
    float* in2 = in + (1 << 20);
    float* W = in2 + (1 << 20);
    // W2 takes half of what would otherwise be one weight region, so W, W2, s and b have 2^18
    // floats each and end exactly at the pool's 2^22.
    float* W2 = W + (1 << 18);
    float* s = W2 + (1 << 18);
    const float* b = s + (1 << 18);
    std::vector<std::function<void(bool)>> calls = {
        [&](bool t) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(out, in, W, 14, 81, 12, 12, b, 4, 0, 10, 0); },
        [&](bool t) { (t ? nn_fconv3_relu_avx2 : nn_fconv3_relu)(out, in, W, 15, 11, 48, 48, b, 1, 0, 14, 0); },
        [&](bool t) { (t ? nn_fconv3_tanh_avx2 : nn_fconv3_tanh)(out, in, W, 4, 81, 6, 6, b, 4, 0, 0, 0); },
        [&](bool t) {
            // The lanes form takes W2 as an additional last argument, so its type differs from the
            // plain kernel's and the two cannot share one conditional expression as in the other
            // rows.
            if (t) return nn_fconv3_relu_avx2_lanes(out, in, W, 4, 41, 12, 12, b, 4, 0, 0, 0, W2);
            nn_fconv3_relu(out, in, W, 4, 41, 12, 12, b, 4, 0, 0, 0);
        },
        [&](bool t) {
            if (t) return nn_tconv3_relu_avx2_lanes(out, in, W, 12, 81, 4, 4, 4, b, 4, 0, 0, 0, s, W2);
            nn_tconv3_relu(out, in, W, 12, 81, 4, 4, 4, b, 4, 0, 0, 0, s);
        },
        [&](bool t) {
            (t ? nn_unet_up_f_avx2 : nn_unet_up_f)(out, in, in2, 34, 11, 96, 240, 1, 96, 19, 19, W, W2, b, 7, 144, s);
        },
        [&](bool t) {
            (t ? nn_unet_up_tf_avx2 : nn_unet_up_tf)(out, in, in2, 18, 21, 24, 24, 4, 24, 22, 22, 11, W, W2, b, 5, 24,
                                                     s);
        },
        [&](bool t) { (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(out, in, W, 12, 81, 6, 4, 2, b, 4, 0, 8, 0, s); },
        [&](bool t) { (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(out, in, W, 1, 11, 48, 48, 4, b, 1, 0, 0, 0, s); },
        [&](bool t) { (t ? nn_gfconv3_relu_avx2 : nn_gfconv3_relu)(out, in, W, 2, 21, 12, 12, 2, b, 2, 0, 0, 0, s); },
        [&](bool t) { (t ? nn_maxpool_f2_avx2 : nn_maxpool_f2)(out, in, 306, 161, 24, 4, 302, 292, 0); },
        [&](bool t) { (t ? nn_maxpool_tf2_avx2 : nn_maxpool_tf2)(out, in, 292, 81, 48, 2, 144, 278, 0); },
        [&](bool t) { (t ? nn_pwconv_linear_avx2 : nn_pwconv_linear)(out, in, W, 8, 161, 6, 2, b, 4, 0, 4); },
        [&](bool t) { (t ? nn_ring_read_avx2 : nn_ring_read)(out, in, 8, 161, 2, 4); },
        [&](bool t) { (t ? nn_conv2d_flat_avx2 : nn_conv2d_flat)(out, in, W, 8, 1, 161, 4, 1); },
    };
    // Evaluated before the scope starts, so that nothing the check does counts against the
    // kernels.
    const bool twin = kernel_test::UseTwin();
    // Must remain the last local before the loop: it is then destroyed first, and the frees of
    // calls and pool fall outside it.
    qix_test::AudioThreadScope rt("speech SDK kernels B");
    for (auto& c : calls) {
        c(false);
        if (twin) c(true);
    }
}

}  // namespace
