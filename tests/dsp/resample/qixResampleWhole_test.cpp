/*
 * Converts one second of a 1 kHz tone between four rate pairs in a single call and checks the
 * length and the signal-to-noise ratio, then checks that equal rates change nothing.
 */
#include "dsp/resample/qixResampleWhole.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/SignalMetrics.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(ResampleWhole, KeepsAToneAndTheLength) {
    struct Case { uint32_t in, out; };
    for (const Case c : {Case{44100, 48000}, Case{16000, 48000}, Case{96000, 48000}, Case{8000, 44100}}) {
        std::vector<float> x(c.in);  // one second
        for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * 1000.0 * i / c.in));
        const std::vector<float> y = qix::ResampleWhole(x, c.in, c.out);
        // One second at the input rate gives exactly the output rate in samples, with no tail lost
        // to the filter's delay.
        EXPECT_EQ(y.size(), c.out) << c.in << "->" << c.out;
        // Against the analytic tone at the output rate, past the filter's start-up.
        EXPECT_GT(qix_test::SineSnrDb(y, c.out / 10, c.out * 9 / 10, 1000.0, c.out), 40.0) << c.in << "->" << c.out;
    }
    const std::vector<float> same{0.1f, 0.2f};
    EXPECT_EQ(qix::ResampleWhole(same, 48000, 48000), same);
}

}  // namespace
