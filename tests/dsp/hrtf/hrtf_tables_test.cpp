// The impulse-response tables against the head model they document, rebuilt
// here independently in the frequency domain, and against the physics of a
// spherical head (time and level differences, symmetry).
#include "dsp/hrtf/hrtf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace {

using namespace ulmarin;
using cplx = std::complex<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kHeadRadius = 0.0875;  // m
constexpr double kSoundSpeed = 343.0;   // m/s

struct RateSet {
    int rate;
    int taps;  // loaded per response
};
const RateSet kRates[] = {{48000, kHrirTaps48k}, {16000, kHrirTaps16k}};

// Incidence angle (degrees from the ear's axis) of response r: 2i far ear,
// 2i+1 near ear, azimuth 10 i.
double Incidence(int r) {
    const int az = 10 * (r / 2);
    if (az == 0) return 90.0;
    return (r & 1) ? 90.0 - az : 90.0 + az;
}

// Brown and Duda's single-pole/single-zero head shadow:
// H(s) = (1 + alpha s / 2w0) / (1 + s / 2w0), w0 = c/a,
// alpha(theta) = (1 + amin/2) + (1 - amin/2) cos(theta / theta_min x 180 deg),
// amin = 0.1, theta_min = 150 deg.
cplx HeadShadow(double omegaAnalog, double incidenceDeg) {
    const double alpha = 1.05 + 0.95 * std::cos(incidenceDeg / 150.0 * kPi);
    const double w0 = kSoundSpeed / kHeadRadius;
    const cplx s(0.0, omegaAnalog);
    return (1.0 + alpha * s / (2.0 * w0)) / (1.0 + s / (2.0 * w0));
}

int FirstNonZero(const float* h, int n) {
    for (int i = 0; i < n; ++i)
        if (h[i] != 0.f) return i;
    return n;
}

int PeakTap(const float* h, int n) {
    int best = 0;
    for (int i = 1; i < n; ++i)
        if (std::fabs(h[i]) > std::fabs(h[best])) best = i;
    return best;
}

double Energy(const float* h, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i) e += static_cast<double>(h[i]) * h[i];
    return e;
}

cplx Dtft(const float* h, int n, double omega) {
    cplx acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(h[i]) * std::polar(1.0, -omega * i);
    return acc;
}

// After its pure delay D every response is the head-shadow filter taken to
// the sample rate by the bilinear transform: H(e^jw) e^(jwD) / H(1) equals
// the analog response at 2 fs tan(w/2), in magnitude and phase.
TEST(HrirTables, EachResponseIsTheDelayedHeadShadowFilter) {
    for (const auto& rs : kRates) {
        for (int r = 0; r < kHrirCount; ++r) {
            const float* h = hrtf_response(rs.rate, r);
            ASSERT_NE(h, nullptr);
            const int d = FirstNonZero(h, rs.taps);
            ASSERT_LT(d, rs.taps / 4) << rs.rate << " response " << r;
            const cplx dc = Dtft(h, rs.taps, 0.0);
            ASSERT_GT(std::abs(dc), 0.0);
            for (double f : {250.0, 1000.0, 2000.0, 4000.0, 6000.0, 7500.0, 12000.0, 18000.0}) {
                if (f >= 0.5 * rs.rate) continue;
                const double w = 2.0 * kPi * f / rs.rate;
                const cplx got = Dtft(h, rs.taps, w) * std::polar(1.0, w * d) / dc;
                const cplx want = HeadShadow(2.0 * rs.rate * std::tan(w / 2.0), Incidence(r));
                EXPECT_NEAR(std::abs(got - want), 0.0, 1e-4 * std::abs(want))
                    << rs.rate << " response " << r << " at " << f << " Hz";
            }
        }
        EXPECT_EQ(hrtf_response(rs.rate, -1), nullptr);
        EXPECT_EQ(hrtf_response(rs.rate, kHrirCount), nullptr);
    }
    EXPECT_EQ(hrtf_response(44100, 0), nullptr);
}

// Time and level differences of a head: none straight ahead; with azimuth
// the near ear hears earlier and louder, both differences grow, and the time
// difference stays below the sphere's largest (source at 90 degrees:
// (a/c)(pi/2 + 1), Woodworth).
TEST(HrirTables, InterauralDifferencesFollowTheHead) {
    for (const auto& rs : kRates) {
        const float* a = hrtf_response(rs.rate, 0);
        const float* b = hrtf_response(rs.rate, 1);
        for (int i = 0; i < rs.taps; ++i) ASSERT_EQ(a[i], b[i]) << rs.rate << " tap " << i;
        const double maxItd = kHeadRadius / kSoundSpeed * (kPi / 2.0 + 1.0) * rs.rate;
        int prevItd = 0;
        double prevIld = 1.0, prevHfRatio = 1.0;
        for (int i = 1; i < kHrirCount / 2; ++i) {
            const float* far = hrtf_response(rs.rate, 2 * i);
            const float* nearEar = hrtf_response(rs.rate, 2 * i + 1);
            // The shadow filter peaks at its first sample: the peak is the delay.
            EXPECT_EQ(PeakTap(far, rs.taps), FirstNonZero(far, rs.taps));
            EXPECT_EQ(PeakTap(nearEar, rs.taps), FirstNonZero(nearEar, rs.taps));
            const int itd = FirstNonZero(far, rs.taps) - FirstNonZero(nearEar, rs.taps);
            const double ild = Energy(nearEar, rs.taps) / Energy(far, rs.taps);
            EXPECT_GT(itd, prevItd) << rs.rate << " azimuth " << 10 * i;
            EXPECT_LT(itd, maxItd) << rs.rate << " azimuth " << 10 * i;
            EXPECT_GT(ild, prevIld) << rs.rate << " azimuth " << 10 * i;
            // The far ear loses more of the highs than the near ear, more so
            // with azimuth: energy of first differences relative to the total.
            auto hf = [&](const float* h) {
                double e = 0;
                for (int k = 1; k < rs.taps; ++k) e += (h[k] - h[k - 1]) * (h[k] - h[k - 1]);
                return e / Energy(h, rs.taps);
            };
            const double hfRatio = hf(far) / hf(nearEar);
            EXPECT_LT(hfRatio, prevHfRatio) << rs.rate << " azimuth " << 10 * i;
            prevItd = itd;
            prevIld = ild;
            prevHfRatio = hfRatio;
        }
    }
}

TEST(HrirTables, PairIndexRule) {
    const struct {
        int angle, pair;
    } cases[] = {{0, 0}, {4, 0}, {-4, 0}, {5, 1}, {14, 1}, {15, 2}, {-24, 2}, {25, 3}, {34, 3}, {35, 4}, {40, 4}, {-40, 4}};
    for (const auto& c : cases) EXPECT_EQ(hrtf_pair_index(c.angle), c.pair) << c.angle;
}

}  // namespace
