// Every codec kernel at one real call site, both forms, inside the
// audio-thread harness: no allocation, no free, no lock.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "support/AudioThreadHarness.h"

namespace {

// Everything that allocates is set up first, then each call runs inside the scope, once with the
// portable set and once more with the twin where it is AVX2.
TEST(CnnKernelsRealTime, NoAllocationOrLockOnTheAudioThread) {
    // One zeroed pool: empty rings, zero weights; the values do not matter.
    std::vector<float> pool(size_t(3) << 20, 0.0f);
    // The pool's 3145728 floats are cut into six regions that don't overlap; a call with larger
    // shapes must still fit its regions.
    float* out = pool.data();
    float* in = out + (1 << 19);
    float* in2 = in + (1 << 19);
    // w has the widest region, 1048576 floats; the 1024 x 320 table given to vq_fetch takes 327680
    // of them.
    float* w = in2 + (1 << 19);
    float* s = w + (1 << 20);
    // b starts at float 2752512 and has the remaining 393216.
    const float* b = s + (1 << 17);
    std::vector<int16_t> cb(size_t(320) * 1024, 0);
    float index = 0.0f;
    // Building a std::function may allocate for its captures, so the table is filled before the
    // scope opens; calling one later does not.
    std::vector<std::function<void(const cnn_kernel_set&)>> calls = {
        [&](const cnn_kernel_set& k) { k.elu(out, in, 268, 14, 160, 106, 108, 1.0f); },
        [&](const cnn_kernel_set& k) { k.add_elu(out, in, in2, 12, 160, 208, 160, 168, 8, 1.0f); },
        [&](const cnn_kernel_set& k) { k.div_const(out, in, 11, 1, 320, 1, 0, 0, 50.0f); },
        [&](const cnn_kernel_set& k) { k.tanh_vec(out, in, 160); },
        [&](const cnn_kernel_set& k) { k.conv1d_elu(out, in, w, 200, 9, 96, 96, b, 5, 185, 187, s, 1.0f); },
        [&](const cnn_kernel_set& k) { k.conv1d_linear(out, in, w, 192, 3, 96, 96, b, 5, 185, 185, s); },
        [&](const cnn_kernel_set& k) { k.conv1d(out, in, w, 234, 21, 14, 1, 160, 54, 54); },
        [&](const cnn_kernel_set& k) { k.conv1d_strided_elu(out, in, w, 10, 10, 96, 5, 320, b, 1, 0, 0, s, 1.0f); },
        [&](const cnn_kernel_set& k) { k.conv1d_dilated_elu(out, in, w, 256, 3, 14, 11, 14, b, 160, 74, 74, s, 1.0f); },
        [&](const cnn_kernel_set& k) { k.gconv1d_elu(out, in, w, 11, 11, 320, 10, 160, b, 1, 0, 0, s, 1.0f); },
        [&](const cnn_kernel_set& k) { k.dense_nobias(out, in, w, 160, 1); },
        [&](const cnn_kernel_set& k) { k.vq_search(&index, in, cb.data(), w, b, 320, 1024, s, 2.0f); },
        [&](const cnn_kernel_set& k) { k.vq_fetch(out, w, 1023, 1024, 320); },
        [&](const cnn_kernel_set& k) { k.vq_accumulate(out, w, 1023, 1024, 320); },
        [&](const cnn_kernel_set& k) { k.tconv_transpose_linear(out, in, w, 17, 320, 92, 5, 5, b, 5, 80, 16); },
    };
    const cnn_kernel_set& twin = cnn_test::Twin();
    // Declared last, so it is destroyed first: the vectors free their storage after the scope has
    // ended.
    qix_test::AudioThreadScope rt("codec kernels");
    for (auto& c : calls) {
        c(cnn_kernels_portable);
        if (twin.avx2) c(twin);
    }
}

}  // namespace
