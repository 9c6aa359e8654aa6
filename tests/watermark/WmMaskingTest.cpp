#include "watermark/WmMasking.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(WmMasking, TablesMatchTheirDefinitions) {
    int covered = 0;
    for (int b = 0; b < wm::kBands; ++b) {
        EXPECT_EQ(wm::BandFirstBin(b), covered) << b;
        covered = wm::BandLastBin(b) + 1;
    }
    EXPECT_EQ(covered, 241);
    EXPECT_NEAR(wm::BarkOfBin(1), 0.98672658f, 1e-6);
    EXPECT_NEAR(wm::BarkOfBin(240), 24.865416f, 1e-5);
    EXPECT_FLOAT_EQ(wm::BinWeight(0), 0.70710677f);
    EXPECT_FLOAT_EQ(wm::BinWeight(5), 1.f);
    EXPECT_FLOAT_EQ(wm::BinWeight(200), 0.10369517f);
    const float* st = wm::TonalSpreadTable();
    const float* sn = wm::NoiseSpreadTable();
    EXPECT_NEAR(st[0], 1.00248e-6f, 1e-10);
    EXPECT_NEAR(st[1 * 25 + 1] / st[0], 0.400, 0.002);
    EXPECT_GT(st[3], 0.f);
    for (int b = 4; b < 25; ++b) EXPECT_EQ(st[b], 0.f) << b;
    for (int b = 0; b <= 12; ++b) EXPECT_EQ(st[24 * 25 + b], 0.f) << b;
    for (int b = 0; b <= 10; ++b) EXPECT_EQ(sn[24 * 25 + b], 0.f) << b;
    for (int b = 0; b < 25; ++b) EXPECT_NEAR(sn[b * 25 + b], 1e-4f, 1e-10);
}

// The frozen table runs through its anchor rows and falls monotonically.
TEST(WmMasking, AbsoluteThresholdAnchorsAndMonotone) {
    const std::pair<int, float> rows[] = {{0, 0.00100454f},  {1, 0.000975865f}, {2, 0.000901475f},
                                          {5, 0.000616631f}, {10, 0.000320079f}, {20, 0.000110483f},
                                          {40, 2.19417e-5f}, {60, 6.22636e-6f},  {80, 2.31315e-6f},
                                          {100, 1.01991e-6f}, {120, 4.8754e-7f}, {160, 1.2273e-7f},
                                          {200, 2.25821e-8f}, {239, 1.27954e-11f}, {240, 6.38467e-22f}};
    for (const auto& r : rows) EXPECT_EQ(wm::AbsoluteThreshold(r.first), r.second) << r.first;
    for (int k = 0; k < 240; ++k) ASSERT_LT(wm::AbsoluteThreshold(k + 1), wm::AbsoluteThreshold(k)) << k;
}

TEST(WmMasking, SilenceGivesTheAbsoluteThreshold) {
    wm::Complex x[241] = {};
    wm::MaskingScratch s;
    float theta[241];
    wm::MaskingThreshold(x, s, theta);
    for (int k = 0; k < 241; ++k) ASSERT_EQ(theta[k], wm::AbsoluteThreshold(k));
    for (int b = 0; b < 25; ++b) EXPECT_EQ(s.bandThreshold[b], 0.f);
}

TEST(WmMasking, ToneAtOneKilohertzIsOneTonalComponent) {
    wm::Complex x[241] = {};
    for (int k = 0; k < 241; ++k) x[k].re = 1e-4f;
    x[9].re = 0.3f;
    x[10].re = 1.0f;
    x[11].re = 0.3f;
    wm::MaskingScratch s;
    float theta[241];
    wm::MaskingThreshold(x, s, theta);
    ASSERT_EQ(s.tonalCount, 1);
    EXPECT_EQ(s.tonal[0].bin, 10);
    EXPECT_FLOAT_EQ(s.tonal[0].power, (0.09f + 1.0f) + 0.09f);
    for (int k : {9, 10, 11}) EXPECT_EQ(s.flags[k], 1) << k;
    for (int k : {8, 12}) EXPECT_EQ(s.flags[k], 3) << k;
    for (int k = 8; k <= 12; ++k) EXPECT_EQ(s.noiseMag[k], 0.f) << k;
    EXPECT_EQ(s.flags[7], 0);
}

TEST(WmMasking, CloseTonalPeaksKeepTheStronger) {
    // Bins 50 and 53 lie 0.34 Bark apart, inside the 0.5 Bark decimation;
    // both pass the 7 dB test against their +-2 neighbours.
    for (bool laterStronger : {true, false}) {
        wm::Complex x[241] = {};
        x[50].re = laterStronger ? 0.5f : 1.0f;
        x[53].re = laterStronger ? 1.0f : 0.5f;
        wm::MaskingScratch s;
        float theta[241];
        wm::MaskingThreshold(x, s, theta);
        ASSERT_EQ(s.tonalCount, 1) << laterStronger;
        EXPECT_EQ(s.tonal[0].bin, laterStronger ? 53 : 50);
        // The dropped or replaced component stays out of the noise spectrum.
        for (int k : {49, 50, 51, 52, 53, 54}) EXPECT_EQ(s.noiseMag[k], 0.f) << k;
    }
    // 0.56 Bark apart (bins 30 and 33): both are kept.
    wm::Complex x[241] = {};
    x[30].re = 1.0f;
    x[33].re = 0.5f;
    wm::MaskingScratch s;
    float theta[241];
    wm::MaskingThreshold(x, s, theta);
    EXPECT_EQ(s.tonalCount, 2);
}

TEST(WmMasking, NeighbourOffsetsByFrequency) {
    // A peak at bin 60 is tested against +-3: a neighbour at +3 that is only
    // 3 dB weaker makes it non-tonal; at bin 59 the same neighbour is not
    // looked at.
    for (int k : {59, 60}) {
        wm::Complex x[241] = {};
        x[k].re = 1.0f;
        x[k + 3].re = 0.7f;
        wm::MaskingScratch s;
        float theta[241];
        wm::MaskingThreshold(x, s, theta);
        const bool tonal = s.tonalCount >= 1 && s.tonal[0].bin == k;
        EXPECT_EQ(tonal, k == 59) << k;
    }
}

TEST(WmMasking, NoiseMaskerSpreadsByTheTableSlopes) {
    // Noise in band 4 only (bin 5, not a local maximum of the search range
    // since bins 0..1 are never candidates: use a flat pair 5 and its
    // neighbours are zero, so bin 5 is a candidate; make it non-tonal by
    // equal power at bin 3 and 7).
    wm::Complex x[241] = {};
    x[5].re = 1.0f;
    x[3].re = 1.0f;
    x[7].re = 1.0f;
    wm::MaskingScratch s;
    float theta[241];
    wm::MaskingThreshold(x, s, theta);
    ASSERT_EQ(s.tonalCount, 0);
    const float en4 = s.noiseMag[5];
    // Band 5 receives from bands 4 and 6 (bin 7 is band 6); isolate band 4's
    // contribution with a single-band computation through BandMasking.
    float amp[25] = {};
    amp[4] = en4;
    float mask[25];
    wm::BandMasking(amp, mask, wm::NoiseSpreadTable());
    EXPECT_NEAR(20 * std::log10(std::pow(mask[5], 0.125) / en4), -17.46, 0.01);
    EXPECT_NEAR(20 * std::log10(std::pow(mask[3], 0.125) / en4), -35.86, 0.01);
}

}  // namespace
