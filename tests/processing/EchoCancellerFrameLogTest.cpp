// The frame log's powers and split sums are taken in one pass; each must
// equal its plain serial sum (EchoMeanSquare, EchoSumSquares) bit for bit.
#include "processing/EchoCancellerFrameLog.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

TEST(EchoCancellerFrameLog, OnePassFiguresEqualThePlainSums) {
    struct Case {
        uint32_t split, farChannels;
    };
    const uint32_t n = 480;
    // The splits cover an ordinary cut (416 leaves 64 samples behind it), an empty head (0), an
    // empty tail (480) and a split past the frame (700), which has to act like 480. Each case gets
    // its own log, so no sums carry over between them.
    for (const Case c : {Case{416, 1}, Case{416, 2}, Case{0, 1}, Case{480, 1}, Case{700, 1}}) {
        std::mt19937 rng(c.split + c.farChannels);
        std::normal_distribution<float> g(0.f, 0.2f);
        // The far buffer always holds two channels of noise, so in the mono cases a power that
        // read past the first n samples would come out different.
        std::vector<float> nearS(n), far(2 * n), lin(n), out(n);
        ulmarin::EchoCancellerFrameLog log(c.split);
        ulmarin::AudioAECProperty aec{};
        aec.near_data = nearS.data();
        aec.far_data = far.data();
        aec.linear_out_data = lin.data();
        aec.out_data = out.data();
        aec.near_samples = n;
        aec.far_samples = n;
        aec.far_channels = c.farChannels;
        const uint32_t s = c.split < n ? c.split : n;
        float a1 = 0.f, b1 = 0.f, b2 = 0.f;  // split sums one and two frames back
        for (int frame = 0; frame < 4; ++frame) {
            for (std::vector<float>* v : {&nearS, &far, &lin, &out})
                for (float& x : *v) x = g(rng);
            ASSERT_EQ(0, log.Update(aec, n)) << frame;
            EXPECT_EQ(ulmarin::EchoMeanSquare(nearS.data(), n), aec.near_power);
            EXPECT_EQ(ulmarin::EchoMeanSquare(far.data(), c.farChannels * n), aec.far_power);
            EXPECT_EQ(ulmarin::EchoMeanSquare(lin.data(), n), aec.linear_out_power);
            EXPECT_EQ(ulmarin::EchoMeanSquare(out.data(), n), aec.out_power);
            const float a0 = ulmarin::EchoSumSquares(nearS.data(), 0, s);
            const float b0 = ulmarin::EchoSumSquares(nearS.data(), s, n);
            // The delayed window is the tail of the frame two back plus the head of the previous
            // one, so it needs two frames of history. With split 416 it joins 64 and 416 samples
            // and starts 544 samples before the current frame.
            if (frame >= 2) {
                EXPECT_EQ((b2 + a1) / static_cast<float>(n), log.DelayedNearPower()) << frame;
            }
            // The shift runs oldest first; assigning b1 before b2 would lose the sum from two
            // frames back.
            b2 = b1;
            b1 = b0;
            a1 = a0;
        }
    }
}

}  // namespace
