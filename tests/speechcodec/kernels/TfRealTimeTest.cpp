// Every pre-denoiser kernel call site, both forms, inside the audio-thread
// harness: no allocation, no free, no lock.
#include <gtest/gtest.h>

#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnTfSites.h"
#include "support/AudioThreadHarness.h"

namespace {

TEST(CnnTfKernelsRealTime, NoAllocationOrLockOnTheAudioThread) {
    // One zeroed pool: empty rings, zero weights; the values do not matter.
    std::vector<float> pool(size_t(1) << 20, 0.0f);
    float* out = pool.data();
    float* in = out + (1 << 17);
    float* in2 = in + (1 << 17);
    float* w = in2 + (1 << 17);
    float* s = w + (1 << 18);
    const float* b = s + (1 << 16);
    const cnn_kernel_set& twin = cnn_test::Twin();
    const auto& sites = cnn_test::PreDenoiserSites();  // the table is built here, off the audio thread
    qix_test::AudioThreadScope rt("pre-denoiser kernels");
    for (const auto& site : sites) {
        cnn_test::CallTfSite(cnn_kernels_portable, site, out, in, in2, w, w, b, s);
        if (twin.avx2) cnn_test::CallTfSite(twin, site, out, in, in2, w, w, b, s);
    }
}

}  // namespace
