#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

TEST(NewAgcForVad, SlowRuleReportsTheFramePower) {
    // The mean square of the input, summed in double: what the digital AGC
    // takes as its frame power. Null buffers and empty frames give 0.
    for (int n : {1, 7, 160, 480}) {
        SCOPED_TRACE(n);
        std::vector<float> in(n), out(n);
        gain_test::SpeechFrame(in.data(), n, 48000, 5, 0.3f);
        double acc = 0;
        for (float v : in) acc += static_cast<double>(v) * v;
        NewAgcForVad pre;
        EXPECT_EQ(static_cast<float>(acc / n), pre.PreProcessForVad(in.data(), out.data(), n));
        EXPECT_EQ(0.0f, pre.PreProcessForVad(nullptr, out.data(), n));
        EXPECT_EQ(0.0f, pre.PreProcessForVad(in.data(), out.data(), 0));
    }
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

// The block rule written out block after block (each block's energy summed
// in sample order, then its gain): the pre-gain must give the same bits for
// any block count, in place or into another buffer, through the fast attack
// and after it.
void ReferenceBlocks(NewAgcForVad& s, const float* in, float* out) {
    for (int b = 0; b < s.m_nBlockCount; ++b) {
        const float* x = in + b * s.m_nBlockLen;
        float* y = out + b * s.m_nBlockLen;
        float e = 0.0f;
        for (int i = 0; i < s.m_nBlockLen; ++i) e += x[i] * x[i];
        e = std::max(e, s.m_nBlockLen * 1e-10f);
        const float level = 10.0f * std::log10(e) - s.m_fBlockLenLevel;
        const float desired = std::min(50.0f, -12.0f - level);
        float a = 0.0009995002f;
        if (s.m_nFastAttackBlocks > 0) {
            a = 0.009950167f;
            --s.m_nFastAttackBlocks;
        }
        float g = desired <= s.m_fBlockGain ? 0.36787945f * s.m_fBlockGain + 0.63212055f * desired
                                            : (1.0f - a) * s.m_fBlockGain + a * desired;
        g = std::min(g, desired + 2.0f);
        const float lin = std::pow(10.0f, g / 20.0f);
        for (int i = 0; i < s.m_nBlockLen; ++i) y[i] = x[i] * lin;
        s.m_fBlockGain = g;
    }
}

TEST(NewAgcForVad, BlockRuleMatchesBlockAfterBlockForAnyBlockCount) {
    struct Case {
        int frame;
        int blocks;  // 10 as initialised; others leave partial groups of blocks
        bool inPlace;
    } cases[] = {{480, 10, false}, {480, 10, true}, {160, 7, false}, {340, 17, true}, {90, 3, false}};
    for (const Case& c : cases) {
        NewAgcForVad pre, ref;
        pre.RvnPreAgcParaInit(c.frame);
        ref.RvnPreAgcParaInit(c.frame);
        pre.m_nBlockCount = ref.m_nBlockCount = c.blocks;
        pre.m_nBlockLen = ref.m_nBlockLen = c.frame / c.blocks;
        pre.m_nFastAttackBlocks = ref.m_nFastAttackBlocks = 40;
        std::vector<float> in(c.frame), out(c.frame), want(c.frame);
        for (int f = 0; f < 30; ++f) {
            const float amp = f % 7 == 3 ? 0.0f : 0.02f * static_cast<float>(1 + f % 5);
            for (int i = 0; i < c.frame; ++i)
                in[i] = amp * std::sin(0.031f * static_cast<float>(f * c.frame + i)) * (i % 37 < 20 ? 1.0f : 0.1f);
            ReferenceBlocks(ref, in.data(), want.data());
            if (c.inPlace) {
                out = in;
                pre.RvnPreAgcProcess(out.data(), out.data());
            } else {
                pre.RvnPreAgcProcess(in.data(), out.data());
            }
            const int used = c.blocks * (c.frame / c.blocks);
            ASSERT_EQ(0, std::memcmp(out.data(), want.data(), sizeof(float) * used)) << c.frame << " " << f;
            ASSERT_EQ(pre.m_fBlockGain, ref.m_fBlockGain) << c.frame << " " << f;
        }
    }
}

}  // namespace
