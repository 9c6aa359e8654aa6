/*
 * Runs a convolver that filters one input through two impulse responses at once, and compares both
 * outputs with a direct sum over the taps. The first test feeds one noise signal in uneven blocks,
 * so state carried from call to call must join them without a seam. It then checks refused
 * arguments and calls made after finalize, and the second test covers the allocator and a
 * convolver whose init failed.
 */
#include "dsp/hrtf/fir.h"
#include "foundation/TavErrorCodes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using namespace ulmarin;

const int kInvalid = static_cast<int>(TAV_E_INVALIDARG);

TEST(FirConvolver, SplitBlocksEqualOneLongConvolution) {
    const int N = 64, L = 24;
    Fir_t fir;
    ASSERT_EQ(fir_init(&fir, N, L), 0);
    std::vector<float> h1(L), h2(L);
    for (int i = 0; i < L; ++i) {
        // The two responses differ, so swapped outputs would fail the comparison.
        h1[i] = std::cos(0.3f * i) / (1 + i);
        h2[i] = (i % 3 == 0) ? 0.5f : -0.1f;
    }
    ASSERT_EQ(fir_set_coeff(&fir, h1.data(), L, h2.data(), L), 0);
    std::mt19937 g(1);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> x(N * 3);
    for (auto& v : x) v = d(g);
    std::vector<float> y1(x.size()), y2(x.size());
    // Blocks of N (split inside into N - L blocks) and of odd sizes.
    size_t p = 0;
    for (int blk : {N, 7, N - L, 1, N, 20}) {
        if (p + blk > x.size()) break;
        ASSERT_EQ(fir_process(&fir, x.data() + p, y1.data() + p, y2.data() + p, blk), 0);
        p += blk;
    }
    // Only processed samples are compared: 64 + 7 + 40 + 1 + 64 = 176, as 20 more would pass the
    // 192 in x.
    for (size_t n = 0; n < p; ++n) {
        double a = 0, b = 0;
        // Input before sample 0 counts as silence, so output n sums just n + 1 terms until n
        // reaches L - 1.
        for (int k = 0; k < L && k <= static_cast<int>(n); ++k) {
            a += h1[k] * x[n - k];
            b += h2[k] * x[n - k];
        }
        ASSERT_NEAR(y1[n], a, 1e-5) << n;
        ASSERT_NEAR(y2[n], b, 1e-5) << n;
    }
    EXPECT_EQ(fir_process(&fir, x.data(), y1.data(), y2.data(), N + 1), kInvalid);
    // The inner call takes at most N - L = 40 new samples, while fir_process accepts up to N.
    EXPECT_EQ(conv_process(&fir, x.data(), y1.data(), y2.data(), N - L + 1),
              static_cast<int>(TAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(fir_set_coeff(&fir, h1.data(), L, h2.data(), L - 1), kInvalid);
    EXPECT_EQ(fir_set_coeff(&fir, nullptr, L, h2.data(), L), static_cast<int>(TAV_E_POINTER));
    Fir_t other;
    ASSERT_EQ(fir_init(&other, 2 * N, L), 0);
    EXPECT_EQ(hrtf_copy_filter(&other, &fir), kInvalid);
    fir_finalize(&other);
    fir_finalize(&fir);
    EXPECT_EQ(fir_reset(&fir), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(roundup_power_of_2(0), 0u);
    EXPECT_EQ(roundup_power_of_2(256), 256u);
    EXPECT_EQ(roundup_power_of_2(257), 512u);
    EXPECT_EQ(roundup_power_of_2(1), 1u);
}

TEST(FirConvolver, AllocationHelperAndEmptyConvolver) {
    float* a = fir_alloc_floats(5);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], 0.f);
    // The caller owns the array and releases it with std::free, so the helper must allocate from
    // the C heap.
    std::free(a);
    EXPECT_EQ(fir_alloc_floats(0), nullptr);
    EXPECT_EQ(fir_alloc_floats(-3), nullptr);
    // A convolver whose init was refused has no arrays: every call says so.
    Fir_t fir;
    EXPECT_EQ(fir_init(&fir, 1, 1), kInvalid);
    float x[4] = {0}, y1[4], y2[4];
    EXPECT_EQ(conv_process(&fir, x, y1, y2, 1), static_cast<int>(TAV_E_POINTER));
    EXPECT_EQ(fir_set_coeff(&fir, x, 1, x, 1), static_cast<int>(TAV_E_POINTER));
    // Finalize succeeds even after a refused init, so cleanup needs no check.
    EXPECT_EQ(fir_finalize(&fir), 0);
    EXPECT_EQ(fir_init(nullptr, 8, 4), static_cast<int>(TAV_E_POINTER));
}

}  // namespace
