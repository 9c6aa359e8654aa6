// Every kernel at one real call shape, both forms, inside the audio-thread
// harness: no allocation, no free, no lock.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "speechsdk/kernels/KernelHarness.h"
#include "support/AudioThreadHarness.h"

namespace {

// Runs each kernel in the list in its plain form and, if AVX2 is usable, in its twin form, all
// under one AudioThreadScope. The pool is allocated and the lambdas are built first; the loop then
// only calls through them. The kernels work on fixed regions of the pool, and the numbers they
// produce are not looked at.
TEST(NnKernelsRealTime, NoAllocationOrLockOnTheAudioThread) {
    // One zeroed pool: empty rings, zero weights; the values do not matter.
    std::vector<float> pool(size_t(4) << 20, 0.0f);
    // Each call writes to out and reads from in, which no call uses as its output, so the input
    // side starts from the zeroed state. A zero float has the same bits as the integer 0, which
    // makes the input rings' counters 0 too.
    float* out = pool.data();
    float* in = out + (1 << 20);
    float* in2 = in + (1 << 20);
    float* W = in2 + (1 << 20);
    // W has 2^19 floats, and s and b share the remaining 2^19 equally. A new row must fit these
    // sizes, because the kernels get bare pointers without lengths.
    float* s = W + (1 << 19);
    const float* b = s + (1 << 18);
    // The lambdas capture by reference, so the pointers above must outlive the list.
    std::vector<std::function<void(bool)>> calls = {
        [&](bool t) { (t ? nn_tconv3_avx2 : nn_tconv3)(out, in, W, 1418, 1, 88, 3, 88, 20, 1392, 1392, s); },
        [&](bool t) { (t ? nn_tconv5_avx2 : nn_tconv5)(out, in, W, 5636, 1, 32, 3, 32, 80, 5544, 5540, s); },
        [&](bool t) { (t ? nn_tconv7_avx2 : nn_tconv7)(out, in, W, 466, 1, 8, 1, 1, 320, 140, 136, s); },
        [&](bool t) { (t ? nn_tconv_avx2 : nn_tconv)(out, in, W, 22438, 1, 8, 23, 1, 1, 320, 22096, 22095); },
        [&](bool t) { (t ? nn_tconv_linear_avx2 : nn_tconv_linear)(out, in, W, 1, 1, 48, 2, b, 1, 0, 0); },
        [&](bool t) { (t ? nn_tconv7_dw_avx2 : nn_tconv7_dw)(out, in, W, 22474, 1, 8, 5, 320, 22124, 22124, s); },
        [&](bool t) { (t ? nn_tconv_transpose_avx2 : nn_tconv_transpose)(out, in, W, 4, 644, 88, 5, 5, 20, 0, 0); },
        [&](bool t) { (t ? nn_sigmoid_avx2 : nn_sigmoid)(out, in, 284, 161, 4, 4, 280, 280); },
        [&](bool t) { (t ? nn_tanh_vec_avx2 : nn_tanh_vec)(out, in, 320); },
        [&](bool t) { (t ? nn_clip_max_avx2 : nn_clip_max)(out, in, 330, 1, 8, 2, 320, 0, 10); },
        [&](bool t) { (t ? nn_add_leaky_relu_avx2 : nn_add_leaky_relu)(out, in, in2, 343, 1, 8, 320, 0, 23, 0.01f); },
        [&](bool t) { (t ? nn_mul_avx2 : nn_mul)(out, in, in2, 4, 161, 4, 4, 0, 0); },
        [&](bool t) { (t ? nn_transpose_avx2 : nn_transpose)(out, in, 4, 161, 4, 4, 0, 0); },
        [&](bool t) { (t ? nn_channel_shuffle_avx2 : nn_channel_shuffle)(out, in, 4, 1, 644, 4, 0, 0, 0, 4, 161); },
        [&](bool t) { (t ? nn_fupsample2_concat_avx2 : nn_fupsample2_concat)(out, in, 4, 81, 6, 4, 448, 8, 0, 0); },
        [&](bool t) { (t ? nn_upsample2_concat_avx2 : nn_upsample2_concat)(out, in, 2, 21, 18, 4, 184, 16, 0, 0); },
        [&](bool t) { (t ? nn_signal_conv_avx2 : nn_signal_conv)(out, in, W, 46960, 320, 80, 644, 4, 580); },
        [&](bool t) { (t ? nn_fconv5_relu_avx2 : nn_fconv5_relu)(out, in, W, 15, 11, 168, 240, b, 1, 0, 14, 0); },
        [&](bool t) { (t ? nn_fconv5_tanh_avx2 : nn_fconv5_tanh)(out, in, W, 8, 161, 6, 6, b, 4, 4, 4, 0); },
        [&](bool t) { (t ? nn_conv2d_relu6_avx2 : nn_conv2d_relu6)(out, in, W, 247, 161, 1, 2, 1, 12, b, 8, 115, 230, s); },
        [&](bool t) {
            (t ? nn_dwconv2d_strided_relu6_avx2 : nn_dwconv2d_strided_relu6)(out, in, W, 123, 159, 24, 1, 2, b, 8, 113,
                                                                           113, s);
        },
        [&](bool t) { (t ? nn_dwconv2d_relu6_avx2 : nn_dwconv2d_relu6)(out, in, W, 121, 79, 24, b, 8, 111, 111, s); },
        [&](bool t) { (t ? nn_dwconv_t3_relu6_avx2 : nn_dwconv_t3_relu6)(out, in, W, 7, 1, 240, b, 1, 4, 4); },
        [&](bool t) { (t ? nn_affine_relu6_avx2 : nn_affine_relu6)(out, in, W, 1, 1, 240, b, 1, 0, 0); },
        [&](bool t) { (t ? nn_pwconv_relu6_avx2 : nn_pwconv_relu6)(out, in, W, 8, 159, 12, 24, b, 8, 0, 0); },
    };
    const bool twin = kernel_test::UseTwin();
    // The order of the locals matters at both ends: the allocations above happen before the scope
    // opens, and reverse destruction closes it before they are released.
    qix_test::AudioThreadScope rt("speech SDK kernels");
    for (auto& c : calls) {
        c(false);
        // Skipped without AVX2, since the twin's instructions would fault on such a processor.
        if (twin) c(true);
    }
}

}  // namespace
