/*
 * Checks a chain that starts at a seed and ends at single 32-bit words. The generator is compared
 * with std::mt19937, the ziggurat tables with known rows, the normal draws with their moments, and
 * the seeded tables with signs of those same draws. Word lookup is tested on hand-filled tables,
 * so it does not depend on the random stages. The interpolation filter is checked on its own.
 */
#include "watermark/WmSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

TEST(WmSequence, MersenneTwisterEqualsStdMt19937) {
    for (uint32_t seed : {1u, 5489u, 0xDEADBEEFu}) {
        wm::Mt19937 g;
        wm::MtSeed(g, seed);
        std::mt19937 ref(seed);
        // 2000 outputs run past the 624-word state three times, so state refills are compared too.
        for (int i = 0; i < 2000; i += 2) {
            uint32_t pair[2];
            wm::MtNextPair(g, pair);
            ASSERT_EQ(pair[0], ref());
            ASSERT_EQ(pair[1], ref());
        }
    }
    wm::Mt19937 z;
    // Seed 0 stands for the standard default seed, 5489.
    wm::MtSeed(z, 0);
    std::mt19937 ref(5489u);
    EXPECT_EQ(wm::MtNext(z), ref());
}

TEST(WmSequence, ZigguratTablesPinnedByGivenRows) {
    const double* x = wm::ZigguratX();
    const double* f = wm::ZigguratF();
    struct Row {
        const double* t;
        int i;
        double v;
    } rows[] = {{x, 0, 0.0},
                {x, 1, 0.215241895984875},
                {x, 2, 0.286174591792068},
                {x, 3, 0.335737519214422},
                {x, 254, 3.44927829856143},
                {x, 255, 3.65415288536101},
                {x, 256, 3.91075795952492},
                {f, 0, 1.0},
                {f, 1, 0.977101701267673},
                {f, 255, 0.0012602859304986},
                {f, 256, 0.000477467764609386}};
    // The tolerance is absolute up to 1 and relative above it, about 7.8e-13 for the 3.91 row.
    for (const auto& r : rows) EXPECT_NEAR(r.t[r.i], r.v, 2e-13 * std::max(1.0, r.v)) << r.i;
}

TEST(WmSequence, NormalDrawsHaveUnitMomentsAndATail) {
    wm::Mt19937 g;
    wm::MtSeed(g, 77);
    const int n = 400000;
    double s = 0, s2 = 0, s4 = 0;
    int beyondR = 0;
    for (int i = 0; i < n; ++i) {
        const double v = wm::Randn(g);
        s += v;
        s2 += v * v;
        s4 += v * v * v * v;
        // The limit equals the x[255] row pinned above.
        if (std::fabs(v) > 3.65415288536101) ++beyondR;
    }
    EXPECT_NEAR(s / n, 0.0, 0.01);
    EXPECT_NEAR(s2 / n, 1.0, 0.01);
    // Sampling error of the fourth moment is about sqrt(96 / 400000) = 0.0155, hence the wider
    // bound.
    EXPECT_NEAR(s4 / n, 3.0, 0.06);
    // P(|z| > r) = 2.58e-4 for a standard normal: about 103 draws.
    EXPECT_GT(beyondR, 60);
    EXPECT_LT(beyondR, 150);
}

struct Tables {
    uint32_t sync[wm::kSyncWords];
    uint32_t codes[wm::kSymbolValues * wm::kCodeWords];
};

TEST(WmSequence, TablesFromSeed) {
    auto a = std::make_unique<Tables>();
    auto b = std::make_unique<Tables>();
    wm::SyncAndSymbols(0, a->sync, a->codes);
    wm::SyncAndSymbols(5489, b->sync, b->codes);
    EXPECT_EQ(0, std::memcmp(a.get(), b.get(), sizeof(Tables)));
    // Codes come in complementary pairs: v = 3, j = 0 compares word 5632 with the inverse of word
    // 1536.
    for (int v = 0; v < 8; ++v)
        for (int j = 0; j < wm::kCodeWords; ++j)
            ASSERT_EQ(a->codes[(v + 8) * 512 + j], ~a->codes[v * 512 + j]);
    // The first sync word is the signs of the first 32 normal draws.
    wm::Mt19937 g;
    wm::MtSeed(g, 5489);
    // The first draw lands in bit 31, the 32nd in bit 0.
    uint32_t w = 0;
    for (int k = 0; k < 32; ++k)
        if (wm::Randn(g) > 0) w |= 1u << (31 - k);
    EXPECT_EQ(a->sync[0], w);
    // About half the bits are set.
    long ones = 0;
    for (int i = 0; i < wm::kSyncWords; ++i) ones += __builtin_popcount(a->sync[i]);
    EXPECT_NEAR(static_cast<double>(ones) / (32.0 * wm::kSyncWords), 0.5, 0.01);
}

TEST(WmSequence, SequenceWordPositions) {
    auto t = std::make_unique<Tables>();
    // Each entry encodes its table and index, so a returned word shows exactly which entry was
    // read.
    for (int i = 0; i < wm::kSyncWords; ++i) t->sync[i] = 0x10000000u + i;
    for (int i = 0; i < 16 * 512; ++i) t->codes[i] = 0x20000000u + i;
    uint32_t symbols[63];
    for (int s = 0; s < 63; ++s) symbols[s] = static_cast<uint32_t>((s * 5) % 16);
    EXPECT_EQ(wm::SequenceWord(t->sync, t->codes, symbols, 0), 0x10000000u);
    EXPECT_EQ(wm::SequenceWord(t->sync, t->codes, symbols, 7999), 0x10000000u + 7999);
    EXPECT_EQ(wm::SequenceWord(t->sync, t->codes, symbols, 8000), 0x20000000u + symbols[0] * 512);
    // Last valid code word: 8000 + 63 * 512 - 1 = 40255, where symbols[62] = 310 % 16 = 6.
    EXPECT_EQ(wm::SequenceWord(t->sync, t->codes, symbols, 40255), 0x20000000u + symbols[62] * 512 + 511);
    EXPECT_EQ(wm::SequenceWord(nullptr, nullptr, nullptr, 9000), 0u);
}

TEST(WmSequence, InterpolationFilterTaps) {
    const float* h = wm::InterpolationFilter();
    EXPECT_FLOAT_EQ(h[64], 0.99999f);
    EXPECT_FLOAT_EQ(h[63], 0.82653f);
    EXPECT_FLOAT_EQ(h[65], 0.82653f);
    EXPECT_FLOAT_EQ(h[62], 0.41258f);
    EXPECT_FLOAT_EQ(h[0], -0.0010337f);
    EXPECT_FLOAT_EQ(h[128], -0.0010337f);
    double sum = 0;
    for (int n = 0; n < 129; ++n) {
        sum += h[n];
        EXPECT_EQ(h[n], h[128 - n]);
        // Every third tap from the centre vanishes, so threefold interpolation leaves the original
        // samples unmixed.
        if (n != 64 && (n - 64) % 3 == 0) {
            EXPECT_LT(std::fabs(h[n]), 1e-12) << n;
        }
    }
    // A sum near 3 makes up for the two zeros inserted per input sample.
    EXPECT_NEAR(sum, 2.99998, 1e-5);
}

}  // namespace
