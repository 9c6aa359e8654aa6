// The codec's transform names: bit-identical to the SDK functions they name,
// and the transforms against double-precision definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/stft/se_rfft.h"
#include "foundation/CpuFeatures.h"
#include "speechcodec/denoiser/DenoiserFixture.h"
#include "speechcodec/denoiser/codec_stft.h"

namespace {

using denoiser_test::Noise;

bool SameBytes(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The codec's window: periodic sine, symmetric about m = 80.
double Win(int m) { return std::sin(M_PI * m / 160.0); }

// X[k] = sum x[n] e^{-2 pi i k n / 160}, k = 0..80, interleaved.
std::vector<double> Dft160(const float* x) {
    std::vector<double> X(162);
    for (int k = 0; k <= 80; ++k)
        for (int n = 0; n < 160; ++n) {
            X[2 * k] += x[n] * std::cos(2 * M_PI * k * n / 160.0);
            X[2 * k + 1] -= x[n] * std::sin(2 * M_PI * k * n / 160.0);
        }
    return X;
}

// The filter of a gain spectrum from its definition: bins 0 and 80 doubled,
// imaginary parts there dropped, inverse DFT, rotation to tap 79, window.
std::vector<double> FilterTaps(const float* g) {
    std::vector<double> h(160), taps(160);
    for (int n = 0; n < 160; ++n) {
        double v = 2 * g[0] + 2 * g[160] * ((n & 1) ? -1 : 1);
        for (int k = 1; k < 80; ++k) {
            const double a = 2 * M_PI * k * n / 160.0;
            v += 2 * (g[2 * k] * std::cos(a) - g[2 * k + 1] * std::sin(a));
        }
        h[n] = v / 160;
    }
    for (int m = 0; m < 160; ++m) taps[m] = Win(m) * h[(m + 81) % 160];
    return taps;
}

}  // namespace

TEST(CodecTransforms, FftNamesRunTheSdkFunctionsBitForBit) {
    const auto in = Noise(480, 1);
    {
        auto a = in, b = in;
        a.resize(160), b.resize(160);
        codec_cfft80(a.data());
        se_cfft80(b.data());
        EXPECT_TRUE(SameBytes(a, b));
    }
    {
        std::vector<float> wa(in.begin(), in.begin() + 160), wb = wa, sa(162), sb(162), oa(160), ob(160);
        codec_rfft160_forward(wa.data(), sa.data());
        se_rfft160_forward(wb.data(), sb.data());
        EXPECT_TRUE(SameBytes(sa, sb));
        codec_rfft160_inverse(sa.data(), oa.data());
        se_rfft160_inverse(sb.data(), ob.data());
        EXPECT_TRUE(SameBytes(oa, ob));
    }
}

TEST(CodecTransforms, ForwardAndInverseAgainstDoubleDft) {
    struct Case { const char* name; std::vector<float> x; };
    std::vector<float> ones(160, 1.f), impulse(160, 0.f);
    impulse[0] = 1.f;
    const Case cases[] = {{"noise", Noise(160, 7)}, {"ones", ones}, {"impulse", impulse}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto ref = Dft160(c.x.data());
        std::vector<float> work = c.x, spectrum(162);
        codec_rfft160_forward(work.data(), spectrum.data());
        for (int i = 0; i < 162; ++i) EXPECT_NEAR(spectrum[i], ref[i], 2e-4) << i;
        // In place, then back.
        std::vector<float> buf(162);
        std::copy(c.x.begin(), c.x.end(), buf.begin());
        codec_rfft160_forward(buf.data(), buf.data());
        for (int i = 0; i < 162; ++i) EXPECT_NEAR(buf[i], ref[i], 2e-4) << i;
        std::vector<float> out(160);
        codec_rfft160_inverse(spectrum.data(), out.data());
        codec_rfft160_inverse(buf.data(), buf.data());
        for (int n = 0; n < 160; ++n) {
            EXPECT_NEAR(out[n], c.x[n], 1e-5) << n;
            EXPECT_EQ(out[n], buf[n]) << n;
        }
    }
    // Inverse edge cases: DC 160 gives ones, Nyquist 160 alternates, the
    // imaginary parts of bins 0 and 80 are ignored.
    std::vector<float> spectrum(162, 0.f), out(160);
    spectrum[0] = 160.f;
    spectrum[1] = 5.f;
    spectrum[161] = -3.f;
    codec_rfft160_inverse(spectrum.data(), out.data());
    for (int n = 0; n < 160; ++n) EXPECT_NEAR(out[n], 1.f, 1e-6);
    spectrum.assign(162, 0.f);
    spectrum[160] = 160.f;
    codec_rfft160_inverse(spectrum.data(), out.data());
    for (int n = 0; n < 160; ++n) EXPECT_NEAR(out[n], (n & 1) ? -1.f : 1.f, 1e-6);
    // The 80-point complex transform.
    auto z = Noise(160, 9);
    auto Z = z;
    codec_cfft80(Z.data());
    for (int k = 0; k < 80; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 80; ++n) {
            const double a = -2 * M_PI * k * n / 80.0;
            re += z[2 * n] * std::cos(a) - z[2 * n + 1] * std::sin(a);
            im += z[2 * n] * std::sin(a) + z[2 * n + 1] * std::cos(a);
        }
        EXPECT_NEAR(Z[2 * k], re, 1e-4);
        EXPECT_NEAR(Z[2 * k + 1], im, 1e-4);
    }
}

TEST(CodecTransforms, AnalysisIsTheWindowedDftOfFourFrames) {
    const auto in = Noise(400, 11);
    std::vector<float> spectra(648), work(160);
    codec_stft_analyze_160_x4(in.data(), spectra.data(), work.data());
    for (int f = 0; f < 4; ++f) {
        std::vector<float> frame(160);
        for (int m = 0; m < 160; ++m) frame[m] = float(in[80 * f + m] * Win(m));
        const auto ref = Dft160(frame.data());
        for (int i = 0; i < 162; ++i) EXPECT_NEAR(spectra[162 * f + i], ref[i], 2e-4) << f << " " << i;
    }
}

TEST(CodecTransforms, FilterSynthesisAgainstItsDefinition) {
    // All-unit gains: h = delta + (1 + (-1)^n)/160 after the doubling.
    std::vector<float> unit(5 * 162, 0.f);
    for (int k = 0; k <= 80; ++k) unit[2 * k] = 1.f;
    const auto taps = FilterTaps(unit.data());
    EXPECT_NEAR(taps[79], 1.012305, 1e-6);
    double sum = 0;
    for (int m = 0; m < 160; ++m) {
        sum += taps[m];
        if (m != 79) {
            EXPECT_NEAR(taps[m], ((m - 79) % 2 == 0) ? 0.0125 * Win(m) : 0.0, 1e-9) << m;
        }
    }
    EXPECT_NEAR(sum, 1.6365, 1e-4);
    {
        // The step writes exactly these taps, and from a zeroed pair the
        // output rises from silence: out[j] = (j + 1)/80 y_new(j).
        std::vector<float> g(unit.begin(), unit.begin() + 162), pair(320, 0.f), out(80);
        const auto s = Noise(240, 5);
        EXPECT_EQ(codec_stft_filter_step_160(g.data(), s.data(), out.data(), pair.data(), 0), 160);
        for (int m = 0; m < 160; ++m) EXPECT_NEAR(pair[160 + m], taps[m], 1e-6) << m;
        for (int m = 0; m < 160; ++m) EXPECT_EQ(pair[m], 0.f);
        for (int j = 0; j < 80; ++j) {
            double yn = 0;
            for (int t = 0; t < 160; ++t) yn += taps[t] * s[j + 1 + t];
            EXPECT_NEAR(out[j], (j + 1) / 80.0 * yn, 2e-5) << j;
        }
    }

    // Random gains over two calls: the pair carries the filter from call to
    // call, the cross-fade runs from the old filter to the new one; both
    // forms against the same reference (the twin's filters the same bits).
    using filter_fn = decltype(&codec_stft_filter_160_x4);
    std::vector<filter_fn> forms{codec_stft_filter_160_x4};
    if (QixAeUseAvx2Kernels()) forms.push_back(codec_stft_filter_160_x4_avx2);
    std::vector<float> first_filters;
    for (filter_fn filter : forms) {
        SCOPED_TRACE(filter == codec_stft_filter_160_x4 ? "portable" : "avx2");
        auto gains = Noise(5 * 162, 13);
        std::copy(unit.begin() + 162, unit.begin() + 324, gains.begin() + 162);  // frame 1: unit gains
        const auto s = Noise(480, 17);
        std::vector<float> filters(320, 0.f), out(320), work(162);
        const auto kept = gains;
        EXPECT_EQ(filter(gains.data(), s.data(), out.data(), filters.data(), 0, work.data()), 0);
        EXPECT_EQ(gains, kept);
        std::vector<double> old_taps(160, 0.0);
        for (int f = 1; f <= 4; ++f) {
            const auto nt = FilterTaps(gains.data() + 162 * f);
            const float* sf = s.data() + 80 * (f - 1);
            for (int j = 0; j < 80; ++j) {
                double yo = 0, yn = 0;
                for (int t = 0; t < 160; ++t) {
                    yo += old_taps[t] * sf[j + 1 + t];
                    yn += nt[t] * sf[j + 1 + t];
                }
                const double a = 1.0 - (j + 1) / 80.0;
                EXPECT_NEAR(out[80 * (f - 1) + j], a * yo + (1 - a) * yn, 2e-5) << f << " " << j;
            }
            // The last two steps' filters stay in the pair, the newest at offset 0.
            if (f >= 3) {
                const int p = (f & 1) ? 160 : 0;
                for (int t = 0; t < 160; ++t) EXPECT_NEAR(filters[p + t], nt[t], 1e-6) << f << " " << t;
            }
            old_taps = nt;
        }
        if (first_filters.empty()) first_filters = filters;
        EXPECT_EQ(filters, first_filters);
    }
}
