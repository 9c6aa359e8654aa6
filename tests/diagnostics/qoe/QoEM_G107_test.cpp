/*
 * Checks a speech quality model against fixed reference values. Each case puts loss figures and a
 * play speed into a stat record, and Calculate writes the network and overall ratings, with their
 * MOS values, back into that same record. One model object serves several records in a row, so the
 * expected values also rely on nothing carrying over from an earlier calculation.
 */
#include "diagnostics/qoe/QoEM_G107.h"

#include <gtest/gtest.h>

using QoEM::QoEM_G107;
using QoEM::QoEM_SpkDataStat;

TEST(QoEM_G107, InitialModelValues) {
    QoEM_G107 m;
    EXPECT_NEAR(m.Ro(), 110.13946531169358, 1e-9);
    EXPECT_NEAR(m.Id(), 0.15109364598356478, 1e-9);
    // The general noise formula gives the same No and Ro for the defaults.
    m.GetRo(0, 0, 0, 0);
    EXPECT_NEAR(m.No(), -68.0929768744624, 1e-9);
    EXPECT_NEAR(m.Ro(), 110.13946531169358, 1e-9);
}

// R and MOS of the stated loss cases (MOS values to the figures given).
TEST(QoEM_G107, RatingsOfLossCases) {
    // The last two rows share a loss of 10; moving five from single to multi lowers rNet from 59
    // to 54.
    struct Case {
        int ppl, single, multi;
        float speed;
        int rNet, r;
        float mosNet, mos, tol;
    } cases[] = {
        {0, 0, 0, 1.0f, 82, 69, 4.130001f, 3.58565f, 1e-5f},
        {10, 10, 0, 1.0f, 59, 50, 3.0566f, 2.5949f, 1e-4f},
        {10, 5, 5, 1.0f, 54, 46, 2.8073f, 2.3925f, 1e-4f},
    };
    QoEM_G107 m;
    for (const auto& c : cases) {
        QoEM_SpkDataStat s;
        s.effLoss = c.ppl;
        s.plc = c.single;
        s.silent = c.multi;
        s.playSpeed = c.speed;
        m.Calculate(s);
        EXPECT_EQ(s.rNet, c.rNet) << c.ppl << "/" << c.single;
        EXPECT_EQ(s.r, c.r) << c.ppl << "/" << c.single;
        EXPECT_NEAR(s.mosNet, c.mosNet, c.tol);
        EXPECT_NEAR(s.mos, c.mos, c.tol);
    }
}

TEST(QoEM_G107, BurstRatioTreatsNoSingleLossAsOneAndPlaySpeedPenalty) {
    QoEM_G107 m;
    QoEM_SpkDataStat a, b;
    a.effLoss = b.effLoss = 10;
    a.plc = 0;  // n = 1
    b.plc = 1;
    a.silent = b.silent = 4;
    a.playSpeed = b.playSpeed = 1.0f;
    m.Calculate(a);
    m.Calculate(b);
    EXPECT_EQ(a.rNet, b.rNet);
    EXPECT_FLOAT_EQ(a.mosNet, b.mosNet);

    // Both speeds are 0.1 away from normal and cost the same. Only the overall rating pays; the
    // network rating stays put. The result is truncated, since rounding 68.7 would give 69.
    QoEM_SpkDataStat base, fast, slow;
    base.playSpeed = 1.0f;
    fast.playSpeed = 1.1f;
    slow.playSpeed = 0.9f;
    m.Calculate(base);
    m.Calculate(fast);
    m.Calculate(slow);
    EXPECT_EQ(fast.rNet, base.rNet);
    // Overall R 69.87... - 1.16 = 68.7 -> 68.
    EXPECT_EQ(fast.r, 68);
    EXPECT_EQ(slow.r, 68);
    EXPECT_LT(fast.mos, base.mos);
}

TEST(QoEM_G107, MosMappingLimits) {
    EXPECT_FLOAT_EQ(QoEM_G107::MosFromR(-3.0, 4.5f), 1.0f);
    EXPECT_FLOAT_EQ(QoEM_G107::MosFromR(100.5, 4.5f), 4.5f);
    // G.107 cubic at R = 50: 1 + 1.75 + 50 x -10 x 50 x 7e-6.
    EXPECT_NEAR(QoEM_G107::MosFromR(50.0, 4.5f), 2.575, 1e-6);
    QoEM_G107 m;
    QoEM_SpkDataStat s;
    s.effLoss = 100;
    s.plc = 0;
    s.silent = 100;
    s.playSpeed = 3.0f;
    m.Calculate(s);
    // The rating itself may go below zero; only the MOS stops at its floor of 1.
    EXPECT_LT(s.r, 0);
    EXPECT_FLOAT_EQ(s.mos, 1.0f);
}
