/*
 * Holds the tone sources to values worked out by hand: phase carried from one Fill to the next,
 * clipping to 16 bits, the same sample in both channels, and agreement with the plain sine.
 */
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(TestSignals, ToneContinuesAcrossFillsAndSaturates) {
    // 1 kHz at 8 kHz: a period of 8 samples, sin(k * pi / 4).
    qix_test::ToneGenerator g(1000.0, 8000.0, 40000.0);
    short a[4], b[4 * 2];
    g.Fill(a, 4);
    g.Fill(b, 4, 2);
    const short expectFirst[4] = {0, 28284, 32767, 28284};  // 40000 * sin: saturated at the peak
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], expectFirst[i]) << i;
    // Samples 4 to 7, the negative half period: 40000 * sin(6 * pi / 4) = -40000 clips to -32768.
    const short expectNext[4] = {0, -28284, -32768, -28284};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b[2 * i], expectNext[i]) << i;
        EXPECT_EQ(b[2 * i + 1], expectNext[i]) << i;
    }
}

TEST(TestSignals, FloatToneMatchesTheSine) {
    const auto v = qix_test::Tone<float>(100, 440.0, 48000.0, 0.5, 0.25);
    for (int i = 0; i < 100; ++i)
        EXPECT_NEAR(v[i], 0.5 * std::sin(0.25 + 2 * 3.14159265358979323846 * 440.0 * i / 48000.0), 1e-6);
}

}  // namespace
