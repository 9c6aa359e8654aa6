/*
 * Checks the delay and loss impairments, and the rating and score built from them, against values
 * worked out from the formulas.
 */
#include "jitterbuffer/AudioEMOS.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(AudioEMOS, DelayImpairmentAndScores) {
    CAudioEMOS e;
    EXPECT_NEAR(e.ComputeId(150.0f), 3.6f, 1e-5);
    // 0.024 x 200 gives 4.8; above 177.3 ms each further millisecond adds 0.11.
    EXPECT_NEAR(e.ComputeId(200.0f), 4.8f + 0.11f * 22.7f, 1e-4);
    auto r = e.ComputeEMOS(EMOS_PESQ, 150.0f, 0.0f);
    EXPECT_NEAR(r.first, 89.6f, 1e-4);
    // The rating R is 93.2 - 3.6 = 89.6, and the score is 1 + 0.035R + R(R - 60)(100 - R) x 7e-6.
    EXPECT_NEAR(r.second, 1.0 + 3.136 + 89.6 * 29.6 * 10.4 * 7e-6, 1e-4);
    EXPECT_FLOAT_EQ(e.ComputeMOSbyRactor(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(e.ComputeMOSbyRactor(-3.0f), 1.0f);
    EXPECT_FLOAT_EQ(e.ComputeMOSbyRactor(100.0f), 4.5f);
}

TEST(AudioEMOS, LossImpairmentPerType) {
    CAudioEMOS e;
    EXPECT_NEAR(e.ComputePESQIe(5.0f), 16.68 * std::log(1 + 0.3011 * 5), 1e-4);
    EXPECT_NEAR(e.ComputePESQLQOIe(5.0f), 22.98 * std::log(1 + 0.3054 * 5), 1e-4);
    EXPECT_NEAR(e.ComputePESQLQIe(5.0f), 40.0 * std::log(1 + 0.1211 * 5), 1e-4);
    auto other = e.ComputeEMOS(static_cast<EMOSType>(7), 0.0f, 50.0f);
    EXPECT_NEAR(other.first, 93.2f, 1e-4);  // no loss impairment
    auto lossy = e.ComputeEMOS(EMOS_PESQ_LQ, 0.0f, 20.0f);
    EXPECT_LT(lossy.second, e.ComputeEMOS(EMOS_PESQ, 0.0f, 20.0f).second);
}
