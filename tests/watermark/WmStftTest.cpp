/*
 * Checks the 480-point real transform, the 240-point complex one, the inverse and the windowed
 * analysis and synthesis pair. Forward results are held against a slow direct sum in double, the
 * inverse against the original samples, and the rest against values known in closed form. The
 * plain forward transform is unscaled, while analysis divides by sqrt(480).
 */
#include "watermark/WmStft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Direct DFT in double: the independent reference.
std::vector<std::pair<double, double>> DirectDft(const std::vector<float>& x) {
    const double pi = std::acos(-1.0);
    const int n = static_cast<int>(x.size());
    // Real input gives conjugate-symmetric bins, so n / 2 + 1 of them suffice: 241 for 480
    // samples.
    std::vector<std::pair<double, double>> out(n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0, im = 0;
        for (int t = 0; t < n; ++t) {
            re += x[t] * std::cos(2 * pi * k * t / n);
            im -= x[t] * std::sin(2 * pi * k * t / n);
        }
        out[k] = {re, im};
    }
    return out;
}

std::vector<float> Random(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(n);
    for (auto& s : v) s = d(g);
    return v;
}

TEST(WmStft, Fft480MatchesDirectDft) {
    const auto x = Random(480, 7);
    float data[482];
    std::copy(x.begin(), x.end(), data);
    wm::Complex spectrum[241];
    wm::Fft480(data, spectrum);
    // The reference reads x, not data, so it holds even if the transform overwrites its buffer.
    const auto ref = DirectDft(x);
    double maxErr = 0;
    for (int k = 0; k < 241; ++k) {
        maxErr = std::max(maxErr, std::fabs(spectrum[k].re - ref[k].first));
        maxErr = std::max(maxErr, std::fabs(spectrum[k].im - ref[k].second));
    }
    EXPECT_LT(maxErr, 1e-3);  // sums of 480 terms of magnitude <= 1 in float
    // Bins 0 and 240 of a real signal are purely real, and exact zeros are required here.
    EXPECT_EQ(spectrum[0].im, 0.f);
    EXPECT_EQ(spectrum[240].im, 0.f);
}

TEST(WmStft, Cfft240MatchesDirectDft) {
    // The 480 floats serve as 240 interleaved re, im pairs.
    const auto x = Random(480, 3);
    float data[480];
    std::copy(x.begin(), x.end(), data);
    wm::Cfft240(data);
    const double pi = std::acos(-1.0);
    // A step of 7 shares no factor with 240, so the 35 bins tested are spread over odd and even
    // positions.
    for (int k = 0; k < 240; k += 7) {
        double re = 0, im = 0;
        for (int n = 0; n < 240; ++n) {
            const double c = std::cos(2 * pi * k * n / 240), s = -std::sin(2 * pi * k * n / 240);
            re += x[2 * n] * c - x[2 * n + 1] * s;
            im += x[2 * n] * s + x[2 * n + 1] * c;
        }
        EXPECT_NEAR(data[2 * k], re, 1e-3) << k;
        EXPECT_NEAR(data[2 * k + 1], im, 1e-3) << k;
    }
}

TEST(WmStft, InverseRestoresSamplesAndIgnoresEndImaginaryParts) {
    const auto x = Random(480, 11);
    float data[482];
    std::copy(x.begin(), x.end(), data);
    wm::Complex spectrum[241];
    wm::Fft480(data, spectrum);
    // Had the inverse used these values, 123 / 480 alone would shift samples by about 0.26, far
    // beyond the tolerance.
    spectrum[0].im = 123.f;
    spectrum[240].im = -55.f;
    float out[482];
    wm::Ifft480(spectrum, out);
    for (int n = 0; n < 480; ++n) ASSERT_NEAR(out[n], x[n], 2e-6) << n;
}

TEST(WmStft, ConstantInputAndWindow) {
    float data[482];
    for (int n = 0; n < 480; ++n) data[n] = 1.f;
    wm::Complex spectrum[241];
    wm::Fft480(data, spectrum);
    EXPECT_NEAR(spectrum[0].re, 480.f, 1e-3);
    for (int k = 1; k < 241; ++k) ASSERT_NEAR(std::hypot(spectrum[k].re, spectrum[k].im), 0.0, 1e-3) << k;

    EXPECT_EQ(wm::HannWindow(0), 0.f);
    // Both ends are zero and samples 239 and 240 match, so the window is the symmetric form with
    // period 479, not 480.
    EXPECT_EQ(wm::HannWindow(479), 0.f);
    EXPECT_NEAR(wm::HannWindow(239), 0.99998927f, 1e-7);
    EXPECT_EQ(wm::HannWindow(240), wm::HannWindow(239));

    float in[480], work[482];
    double wsum = 0;
    for (int n = 0; n < 480; ++n) {
        in[n] = 1.f;
        wsum += wm::HannWindow(n);
    }
    wm::Analysis480(in, spectrum, work);
    // The window sums to 239.5, so bin 0 should be near 10.93.
    EXPECT_NEAR(spectrum[0].re, wsum / std::sqrt(480.0), 1e-3);
}

TEST(WmStft, AnalysisSynthesisIsWindowTimesInput) {
    const auto x = Random(480, 5);
    wm::Complex spectrum[241];
    float work[482];
    // Zeroed so that the check holds whether synthesis adds to the buffer or overwrites it.
    float out[480] = {};
    wm::Analysis480(x.data(), spectrum, work);
    wm::Synthesis480(spectrum, out, work);
    // The window appears once in the result, not squared.
    for (int n = 0; n < 480; ++n) ASSERT_NEAR(out[n], wm::HannWindow(n) * x[n], 3e-6) << n;
}

TEST(WmStft, ThousandHertzLandsInBinTen) {
    float in[480], work[482];
    const double pi = std::acos(-1.0);
    // Bins are 48000 / 480 = 100 Hz apart, so the tone completes ten whole cycles and centres on
    // bin 10.
    for (int n = 0; n < 480; ++n) in[n] = static_cast<float>(std::sin(2 * pi * 1000.0 * n / 48000.0));
    wm::Complex spectrum[241];
    wm::Analysis480(in, spectrum, work);
    auto mag = [&](int k) { return std::hypot(spectrum[k].re, spectrum[k].im); };
    for (int k = 0; k < 241; ++k) {
        if (k < 9 || k > 11) {
            ASSERT_LT(mag(k), 0.01 * mag(10)) << k;
        }
    }
    // A Hann window spreads a centred tone into both neighbours at about half the peak, so 0.3
    // leaves margin.
    EXPECT_GT(mag(9), 0.3 * mag(10));
    EXPECT_GT(mag(11), 0.3 * mag(10));
}

}  // namespace
