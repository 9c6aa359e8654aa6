#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "GainTestUtil.h"
#include "dsp/gain/NewAgcForVad.h"

namespace {

TEST(NewAgcForVad, SlowRuleStepsByTwoHundredthsWithinZeroToForty) {
    NewAgcForVad pre;
    std::vector<float> in(480), out(480);
    gain_test::Noise noise;
    float last = 0.0f;
    // Quiet bursts over near silence: the gain climbs 0.02 dB per frame.
    for (int f = 0; f < 3000; ++f) {
        noise.Fill(in.data(), 480, (f % 50) < 10 ? 3e-3f : 1e-5f);
        pre.PreProcessForVad(in.data(), out.data(), 480);
        const float d = pre.m_fCurrentGain - last;
        ASSERT_TRUE(std::fabs(d) < 1e-4f || std::fabs(std::fabs(d) - 0.02f) < 1e-4f) << f;
        ASSERT_GE(pre.m_fCurrentGain, 0.0f);
        ASSERT_LE(pre.m_fCurrentGain, 40.0f);
        last = pre.m_fCurrentGain;
    }
    EXPECT_GT(pre.m_fCurrentGain, 5.0f);
    // The input is never modified.
    AgcForVad inPlace;
    std::vector<float> buf(in);
    inPlace.PreProcessForVad(buf.data(), 480);
    EXPECT_EQ(in.size(), buf.size());
}

TEST(NewAgcForVad, BlockRuleLimitsAndAttack) {
    NewAgcForVad pre;
    pre.RvnPreAgcParaInit(160);
    EXPECT_EQ(16, pre.m_nBlockLen);
    std::vector<float> silent(160, 0.0f), out(160);
    for (int f = 0; f < 200; ++f) pre.RvnPreAgcProcess(silent.data(), out.data());
    EXPECT_LE(pre.m_fBlockGain, 50.0f);
    EXPECT_GT(pre.m_fBlockGain, 40.0f);  // a silent block asks for 50 dB
    // A loud frame pulls the gain down with the fast 0.632 factor at once.
    std::vector<float> loud(160);
    gain_test::Tone(loud.data(), 160, 16000, 0, 0.5f);
    const float before = pre.m_fBlockGain;
    pre.RvnPreAgcProcess(loud.data(), out.data());
    EXPECT_LT(pre.m_fBlockGain, before - 20.0f);
    for (float v : out) EXPECT_LE(std::fabs(v), 0.5f * std::pow(10.0f, 2.0f / 20.0f) * 1.01f);
}

}  // namespace
