// The filter tables the codec resamplers run on, checked against the values,
// symmetries, sums and response figures that the pipeline's design gives
// (never against the module's own generator), and the proof that the codec
// names are the shared module's tables and kernels, not copies.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "speechcodec/pipeline/codec_rs.h"

namespace {

// Checks the resampler filter tables by reading taps through the codec_rs names and comparing them
// with literal values, with closed-form relations between taps, and with gains evaluated from the
// taps themselves. ExpectTap handles single taps, Modulated rebuilds band filters from a
// half-stored prototype, and GainDb feeds both the response figures and the bisection in
// CrossingHz. No signal is streamed and no pipeline is created. The tests share only constants, so
// they can run in any order.
constexpr double kPi = 3.14159265358979323846;

// Full 39-tap rows for bands 0, 1 and 2. All 39 values are needed because a single band is not a
// palindrome: its mirror image is band 2 with alternating signs, as the 48 kHz test checks.
const double kH0_39[39] = {0.0019858005, 0.002172266, 0.00067544804, 0.00010750576, 0.0042907684, 0.012295425, 0.016536526, 0.010818618, 0.0011628587, 0.0038533788, 0.02683213, 0.053678937, 0.054696288, 0.022327814, -0.006096284, 0.027038107, 0.14024498, 0.2767193, 0.33742583, 0.26312014, 0.090412974, -0.07414672, -0.14024498, -0.10090759, -0.02275164, 0.022327814, 0.014655827, -0.014383228, -0.02683213, -0.014381005, 0.0043398472, 0.010818618, 0.004430949, -0.0032945492, -0.0042907684, -0.00040121697, 0.0025208064, 0.002172266, 0.00053209363};
const double kH1_39[39] = {-0.0014537069, 0.002172266, 0.0018453584, 0.0002937112, 0.0042907684, -0.009000876, -0.012105578, 0.010818618, 0.0031769888, 0.010527627, 0.02683213, -0.03929571, -0.040040463, 0.022327814, -0.016655358, 0.07386948, 0.14024498, -0.2025726, -0.24701284, 0.26312014, 0.24701284, -0.2025726, -0.14024498, 0.07386948, 0.016655358, 0.022327814, 0.040040463, -0.03929571, -0.02683213, 0.010527627, -0.0031769888, 0.010818618, 0.012105578, -0.009000876, -0.0042907684, 0.0002937112, -0.0018453584, 0.002172266, 0.0014537069};
const double kH2_39[39] = {-0.00053209363, 0.002172266, -0.0025208064, -0.00040121697, 0.0042907684, -0.0032945492, -0.004430949, 0.010818618, -0.0043398472, -0.014381005, 0.02683213, -0.014383228, -0.014655827, 0.022327814, 0.02275164, -0.10090759, 0.14024498, -0.07414672, -0.090412974, 0.26312014, -0.33742583, 0.2767193, -0.14024498, 0.027038107, 0.006096284, 0.022327814, -0.054696288, 0.053678937, -0.02683213, 0.0038533788, -0.0011628587, 0.010818618, -0.016536526, 0.012295425, -0.0042907684, 0.00010750576, -0.00067544804, 0.002172266, -0.0019858005};
const double kG0[26] = {0.0030676345, 0.0016263274, 0.0008777284, 0.015085482, 0.023817305, 0.004652262, 0.011688199, 0.072103985, 0.07351986, -0.003925359, 0.072995804, 0.36873183, 0.4980258, 0.20628905, -0.15273373, -0.17622747, -0.009476654, 0.030452924, -0.029866448, -0.02821781, 0.011231555, 0.009865451, -0.006248611, -0.0021190238, 0.0039263014, 0.0012706558};
const double kG1[26] = {-0.0012706558, 0.0039263014, 0.0021190238, -0.006248611, -0.009865451, 0.011231555, 0.02821781, -0.029866448, -0.030452924, -0.009476654, 0.17622747, -0.15273373, -0.20628905, 0.4980258, -0.36873183, 0.072995804, 0.003925359, 0.07351986, -0.072103985, 0.011688199, -0.004652262, 0.023817305, -0.015085482, 0.0008777284, -0.0016263274, 0.0030676345};
// First half of a symmetric 159-tap prototype, centre included at index 79. Readers fold the index
// with n < 80 ? n : 158 - n, so n = 80 reads entry 78.
const double kP159[80] = {-1.61548756e-05, -2.46180504e-05, -2.62994919e-05, -1.59497039e-05, 8.24065234e-06, 4.22816294e-05, 7.58385049e-05, 9.43537981e-05, 8.37777413e-05, 3.67050421e-05, -4.22325931e-05, -0.000134177982, -0.000208904099, -0.000233026447, -0.000181840189, -5.11744513e-05, 0.000135275455, 0.000327083115, 0.000458400794, 0.000467751652, 0.000321074009, 3.04042569e-05, -0.000339522993, -0.000681797527, -0.000874960082, -0.00082163174, -0.000486920097, 7.67831561e-05, 0.000729869326, 0.00127524471, 0.00151321265, 0.00130755411, 0.000642522902, -0.000350033158, -0.00140775001, -0.00220095776, -0.00242886656, -0.00192243547, -0.000721161223, 0.000905589789, 0.00250847242, 0.00357416336, 0.00368003279, 0.00264337082, 0.000616297493, -0.00191214568, -0.00422095386, -0.00555117531, -0.00534007137, -0.00342695202, -0.000161743249, 0.00363138335, 0.00684395805, 0.00838850544, 0.00753997554, 0.00421245634, -0.000922955139, -0.00653677345, -0.0109552955, -0.0126238908, -0.0105995473, -0.00492880327, 0.00321695781, 0.0117215734, 0.0180094445, 0.0197370392, 0.0155210915, 0.00550429214, -0.00841780479, -0.0228109829, -0.033351386, -0.0357867488, -0.0269943674, -0.00587741425, 0.0261368813, 0.0651494005, 0.105415695, 0.140430765, 0.164238972, 0.172673489};
// The 39-tap prototype up to and including its centre at index 19; n = 20 folds back to entry 18.
const double kP3[20] = {-0.00102792597, -0.00153602395, -0.00130486542, 0.000207685183, 0.00303403144,
                        0.00636458034,  0.008559936,    0.0076499184,   0.00224647028,  -0.00744415618,
                        -0.0189731809,  -0.0277862628,  -0.0283128824,  -0.0157881489,  0.0117771159,
                        0.0522336108,   0.0991681733,   0.143240454,    0.174664458,    0.186054039};
// Half of an even-length prototype of 26 taps. There is no centre tap: the axis lies at 12.5, so n
// = 13 reads entry 12 again.
const double kP2[13] = {-0.00166019184, -0.00212489902, 0.00114680742, 0.008164204,   0.0128898323,
                        0.00607847357,  -0.0152713683,  -0.0390223952, -0.0397886631, 0.00512872834,
                        0.0953736166,   0.199556227,    0.269529625};
// First 13 of 26 palindromic taps. The first one is practically zero, so it is ExpectTap's
// absolute term that decides there.
const double kC8k[13] = {-1.49950226e-18, -0.00261372188, -0.000521053153, 0.00674813148, 0.00273830281,
                         -0.016086882,    -0.00923009682, 0.0328486711,    0.0251195505,  -0.0640922114,
                         -0.0683831275,   0.158501506,    0.434970945};
// Row 1 of the 44.1 to 48 kHz table, in full because it is not symmetric. Output 1 falls at input
// 147/160 = 0.91875, just before input 1, so tap 16 dominates and tap 15, one input earlier, is
// the larger neighbour.
const double kPhase1[33] = {-2.1593607e-05, 6.175214e-05,  -0.00014284052, 0.00029015346, -0.0005379091, 0.00093054754,
                            -0.0015243187,  0.0023899733,  -0.0036183195,  0.0053324336,  -0.007715206,  0.011074537,
                            -0.016013222,   0.02395313,    -0.03930224,    0.08576483,    0.9891951,     -0.07258415,
                            0.03588814,     -0.022354081,  0.015066579,    -0.010446514,  0.007274611,   -0.005016166,
                            0.003390811,    -0.002228303,  0.0014120789,   -0.000855153,  0.00048938696, -0.00026057643,
                            0.0001260256,   -5.304402e-05, 1.7655742e-05};
// Row 0 of the 48 to 44.1 kHz table up to its centre, tap 16; the row is a palindrome, so k = 17
// reads entry 15. The centre value lies close to the rate ratio 147/160 = 0.91875.
const double kDown0[17] = {6.301655e-05,  -0.0001447444, 0.00022388579, -0.00019264763, -0.00016042696, 0.001164709,
                           -0.0032481882, 0.006874301,   -0.012436809,  0.0201305,      -0.029829673,   0.04101294,
                           -0.052767716,  0.06389027,    -0.073071316,  0.07913104,     0.9187376};

// A stored single-precision value against a value given to 8 or 9 digits.
void ExpectTap(double got, double want, const char* what, int k) {
    // The relative term leaves room for rounding to single precision plus the rounding of the
    // printed digits; a tap of 0.5 may differ by 7.5e-8. The 1e-12 floor keeps taps near zero from
    // needing an almost exact match.
    EXPECT_NEAR(got, want, 1.5e-7 * std::fabs(want) + 1e-12) << what << "[" << k << "]";
}

// |H(f)| in dB of an N-tap filter at fs.
template <class T>
double GainDb(const T& h, int N, double f, double fs) {
    // Evaluates the transfer function directly at one frequency. At f = 0 each rotation factor is
    // 1, so the result is the tap sum in dB. T needs only operator[], which lets arrays and band
    // views share this code.
    std::complex<double> s = 0.0;
    for (int k = 0; k < N; ++k) s += static_cast<double>(h[k]) * std::polar(1.0, -2.0 * kPi * f / fs * k);
    return 20.0 * std::log10(std::abs(s));
}

// The frequency between lo and hi where a falling response crosses db.
template <class T>
double CrossingHz(const T& h, int N, double db, double lo, double hi, double fs) {
    // Sixty halvings shrink a 3000 Hz bracket below the spacing of doubles at these frequencies.
    // The caller must give a lo whose gain is above db and a hi whose gain is below it; without a
    // crossing in between, the search just runs to one end.
    for (int i = 0; i < 60; ++i) {
        // If the gain at mid is still above db, the crossing lies higher and lo moves up;
        // otherwise hi moves down. For the 32 kHz low band, 8000 to 11000 gives mid 9500, below
        // the expected 9550, so lo becomes 9500.
        const double mid = 0.5 * (lo + hi);
        (GainDb(h, N, mid, fs) > db ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// h_k[n] = 2 p[n] cos((2k + 1) (pi / 2M) (n - c) + (-1)^k pi / 4).
double Modulated(double p, int band, int M, double n, double c) {
    // The phase offset alternates by band: +pi/4 for bands 0 and 2, -pi/4 for band 1.
    const double sign = band % 2 == 0 ? 1.0 : -1.0;
    // The cosine moves the low-pass prototype to the band's centre: with M = 3 at 48 kHz, bands 0,
    // 1 and 2 sit at 4, 12 and 20 kHz. At n = c only the offset remains, so every band has the
    // same centre tap, sqrt(2) p.
    return 2.0 * p * std::cos((2 * band + 1) * (kPi / (2 * M)) * (n - c) + sign * kPi / 4);
}

TEST(CodecTables, EightKilohertzLowPass) {
    double sum = 0.0, even = 0.0, odd = 0.0;
    for (int k = 0; k < 26; ++k) {
        // Exact equality is intended: mirrored taps must be the same float. It also extends the
        // value check of the first 13 taps to the other 13.
        EXPECT_EQ(codec_rs_8k_taps[k], codec_rs_8k_taps[25 - k]) << k;
        if (k < 13) ExpectTap(codec_rs_8k_taps[k], kC8k[k], "c", k);
        sum += codec_rs_8k_taps[k];
        (k % 2 == 0 ? even : odd) += codec_rs_8k_taps[k];
    }
    // Interpolation by two uses the odd taps for one output phase and the even taps for the other,
    // then multiplies by 2. Each set must therefore sum to 0.5, or a constant input would come out
    // alternating between two levels.
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(even, 0.5, 1e-6);
    EXPECT_NEAR(odd, 0.5, 1e-6);
    struct {
        double f, db, tol;
    } const figures[] = {{2500, 0.015, 0.016}, {3000, -0.21, 0.01}, {3590, -3.0, 0.05},
                         {3840, -6.0, 0.05},   {4000, -8.7, 0.05},  {4420, -20.0, 0.2}};
    for (const auto& f : figures) EXPECT_NEAR(GainDb(codec_rs_8k_taps, 26, f.f, 16000), f.db, f.tol) << f.f;
    // Scans the stop band in 50 Hz steps up to half the 16 kHz rate, since the single figures
    // above would miss a side lobe between them.
    for (double f = 5000; f <= 8000; f += 50) EXPECT_LT(GainDb(codec_rs_8k_taps, 26, f, 16000), -54.6) << f;
}

TEST(CodecTables, ThirtyTwoKilohertzBank) {
    double s0 = 0.0, q0 = 0.0, q1 = 0.0;
    for (int n = 0; n < 26; ++n) {
        ExpectTap(codec_rs_32k_low[n], kG0[n], "g0", n);
        ExpectTap(codec_rs_32k_high[n], kG1[n], "g1", n);
        // The high band is the low band reversed with alternating signs. A sign change does not
        // round, so the floats must match exactly: high[0] = -low[25] = -0.0012706558.
        EXPECT_EQ(codec_rs_32k_high[n], ((n + 1) % 2 == 0 ? 1.0f : -1.0f) * codec_rs_32k_low[25 - n]) << n;
        const double p = kP2[n < 13 ? n : 25 - n];
        EXPECT_NEAR(codec_rs_32k_low[n], Modulated(p, 0, 2, n, 12.5), 2e-7) << n;
        EXPECT_NEAR(codec_rs_32k_high[n], Modulated(p, 1, 2, n, 12.5), 2e-7) << n;
        s0 += codec_rs_32k_low[n];
        q0 += codec_rs_32k_low[n] * codec_rs_32k_low[n];
        q1 += codec_rs_32k_high[n] * codec_rs_32k_high[n];
    }
    // The tap sum is the gain at 0 Hz. The sums of squares equal the mean of |H|^2 over frequency,
    // which is close to 1/2 because each band passes half the spectrum.
    EXPECT_NEAR(s0, 1.000413, 1e-6);
    EXPECT_NEAR(q0, 0.5008, 1e-4);
    EXPECT_NEAR(q1, 0.5008, 1e-4);
    EXPECT_NEAR(GainDb(codec_rs_32k_low, 26, 8000, 32000), -3.01, 0.01);
    EXPECT_NEAR(GainDb(codec_rs_32k_low, 26, 7000, 32000), -0.28, 0.01);
    EXPECT_NEAR(CrossingHz(codec_rs_32k_low, 26, -20.0, 8000, 11000, 32000), 9550, 10);
    EXPECT_NEAR(GainDb(codec_rs_32k_low, 26, 12000, 32000), -76.5, 0.5);
    // The two bands must be power complementary: dividing dB by 10 gives power, and the powers
    // must add to about 1. At 8000 Hz each band is at -3.01 dB, so each contributes half.
    for (double f = 0; f <= 16000; f += 100) {
        const double a = std::pow(10.0, GainDb(codec_rs_32k_low, 26, f, 32000) / 10);
        const double b = std::pow(10.0, GainDb(codec_rs_32k_high, 26, f, 32000) / 10);
        EXPECT_NEAR(a + b, 1.0, 0.013) << f;
        if (f <= 6500) { EXPECT_NEAR(GainDb(codec_rs_32k_low, 26, f, 32000), 0.01, 0.045) << f; }
        if (f >= 10500) { EXPECT_LT(GainDb(codec_rs_32k_low, 26, f, 32000), -51.0) << f; }
    }
}

TEST(CodecTables, FortyEightKilohertzBanks) {
    const codec_rs_band_view h[3] = {codec_rs_48k_low(), codec_rs_48k_mid(), codec_rs_48k_top()};
    const double* given[3] = {kH0_39, kH1_39, kH2_39};
    double sum0 = 0.0;
    for (int n = 0; n < 39; ++n) {
        const double sgn = (n + 1) % 2 == 0 ? 1.0 : -1.0;
        for (int b = 0; b < 3; ++b) {
            ExpectTap(h[b][n], given[b][n], "h", n);
            EXPECT_NEAR(h[b][n], Modulated(kP3[n < 20 ? n : 38 - n], b, 3, n, 19), 2e-7) << b << " " << n;
        }
        // Band 2 mirrors band 0 with alternating signs, and band 1 mirrors itself. The product is
        // formed in double but holds a float value exactly, so the cast loses nothing and equality
        // is valid.
        EXPECT_EQ(h[2][38 - n], static_cast<float>(sgn * h[0][n])) << n;
        EXPECT_EQ(h[1][38 - n], static_cast<float>(sgn * h[1][n])) << n;
        sum0 += h[0][n];
    }
    EXPECT_NEAR(sum0, 1.000463, 1e-6);
    // Follows from the modulation formula at the centre: 1.41421 x 0.186054039 = 0.26312 for all
    // three bands.
    for (int b = 0; b < 3; ++b) EXPECT_FLOAT_EQ(h[b][19], 0.26312014f);

    // The 159-tap bank: generated from the prototype by the same formula.
    const codec_rs_band_view g[3] = {codec_rs_bank159_band(0), codec_rs_bank159_band(1), codec_rs_bank159_band(2)};
    double psum = 0.0, gsum = 0.0;
    for (int n = 0; n < 159; ++n) {
        const double p = kP159[n < 80 ? n : 158 - n];
        // This sum covers the literal prototype itself, so a mistyped entry in kP159 shows up here
        // as well as in the band comparison.
        psum += p;
        gsum += g[0][n];
        // The tolerance scales with the tap, about one single-precision epsilon, unlike the flat
        // 2e-7 used for 39 taps; the outer taps here are near 1e-5, where a flat limit would check
        // little.
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(g[b][n], Modulated(p, b, 3, n, 79), 1.2e-7 * std::fabs(g[b][n]) + 1e-12) << b << " " << n;
        const float sgn = (n + 1) % 2 == 0 ? 1.0f : -1.0f;
        EXPECT_EQ(g[2][158 - n], sgn * g[0][n]) << n;
        EXPECT_EQ(g[1][158 - n], sgn * g[1][n]) << n;
    }
    EXPECT_NEAR(psum, 1.0, 1e-6);
    EXPECT_NEAR(gsum, 0.99956531, 1e-7);
    struct {
        int n;
        double v;
    } const telling[] = {{0, 3.12088232e-05}, {1, 3.48151807e-05}, {77, 0.271291405},
                         {78, 0.317285329},   {79, 0.24419719},    {80, 0.0850163475}, {158, 8.36237905e-06}};
    // Spot values at both ends and around the peak. The largest is tap 78, not the centre 79,
    // because the pi/4 offset shifts the cosine's maximum to 77.5: 2 x 0.164238972 x cos(pi/12) =
    // 0.31729.
    for (const auto& t : telling) ExpectTap(g[0][t.n], t.v, "h0_159", t.n);
    for (int b = 0; b < 3; ++b) ExpectTap(g[b][79], 0.24419719, "centre", b);

    struct Figure {
        codec_rs_band_view f;
        int N;
        double hz, db, tol;
    } const figures[] = {{h[0], 39, 7000, -0.28, 0.01},  {h[0], 39, 8000, -3.01, 0.01}, 
                         {h[0], 39, 12000, -71.8, 0.3},  {h[1], 39, 8000, -3.01, 0.01}, {h[1], 39, 16000, -3.01, 0.01},
                         {g[0], 159, 8000, -3.01, 0.01}};
    for (const Figure& f : figures) EXPECT_NEAR(GainDb(f.f, f.N, f.hz, 48000), f.db, f.tol) << f.N << " " << f.hz;
    // The same -20 dB search on both lengths shows the steeper edge of the longer filter: 480 Hz
    // past the 8 kHz band edge instead of 1540 Hz.
    EXPECT_NEAR(CrossingHz(h[0], 39, -20.0, 8000, 11000, 48000), 9540, 10);
    EXPECT_NEAR(CrossingHz(g[0], 159, -20.0, 8000, 9000, 48000), 8480, 10);
    // Sums the power of all three bands from 0 Hz to half the sample rate. The 159-tap bank is
    // held to a tighter ripple, 0.003 against 0.013.
    for (double f = 0; f <= 24000; f += 100) {
        double pw39 = 0.0, pw159 = 0.0;
        for (int b = 0; b < 3; ++b) {
            pw39 += std::pow(10.0, GainDb(h[b], 39, f, 48000) / 10);
            pw159 += std::pow(10.0, GainDb(g[b], 159, f, 48000) / 10);
        }
        EXPECT_NEAR(pw39, 1.0, 0.013) << f;
        EXPECT_NEAR(pw159, 1.0, 0.003) << f;
        if (f <= 6500) { EXPECT_NEAR(GainDb(h[0], 39, f, 48000), 0.009, 0.045) << f; }
        if (f >= 10500) { EXPECT_LT(GainDb(h[0], 39, f, 48000), -51.0) << f; }
        if (f <= 7500) { EXPECT_NEAR(GainDb(g[0], 159, f, 48000), -0.0025, 0.0155) << f; }
        if (f > 9000) { EXPECT_LT(GainDb(g[0], 159, f, 48000), -76.7) << f; }
    }
}

TEST(CodecTables, FortyFourKilohertzPhaseTables) {
    const auto& up = codec_rs_44k_to_48k_phases;
    const auto& down = codec_rs_48k_to_44k_phases;
    for (int k = 0; k < 33; ++k) {
        if (k == 16) {
            ExpectTap(up[0][k], 0.9999852, "phase0", k);
        } else {
            // Phase 0 falls exactly on an input sample, so the row is a plain delay: one tap close
            // to 1 and the rest zero up to double-precision residue.
            EXPECT_LT(std::fabs(up[0][k]), 2e-16) << k;
        }
        ExpectTap(up[1][k], kPhase1[k], "phase1", k);
        ExpectTap(down[0][k], kDown0[k < 17 ? k : 32 - k], "down phase0", k);
    }
    // Output 80 falls at input 73.5, halfway between two samples, so taps 15 and 16 carry nearly
    // equal weight.
    ExpectTap(up[80][15], 0.63017017, "phase80", 15);
    ExpectTap(up[80][16], 0.63810885, "phase80", 16);
    ExpectTap(up[80][32], 0.0021438012, "phase80", 32);
    for (int r = 0; r < 160; ++r) {
        // A row's sum is the gain a constant input gets at that phase. Rows with differing sums
        // would impose a ripple on it that repeats every 160 outputs.
        double s = 0.0;
        for (int k = 0; k < 33; ++k) s += up[r][k];
        if (r == 80) {
            // Row 80 gets its own figure. Its excess over 1 is about the size of its last tap,
            // 0.00214.
            EXPECT_NEAR(s, 1.00206, 1e-5);
        } else if (r != 0) {
            EXPECT_GE(s, 0.99996 - 5e-6) << r;
            EXPECT_LE(s, 0.99999 + 5e-6) << r;
        }
        // Row 160 - r is row r reversed, so rows 1 to 79 cover 81 to 159. Row 0 would index past
        // the table, and row 80 would be compared with itself although it is not a palindrome.
        if (r >= 1 && r <= 79) {
            for (int k = 0; k < 33; ++k) EXPECT_EQ(up[160 - r][k], up[r][32 - k]) << r << " " << k;
        }
    }
    for (int r = 0; r < 147; ++r) {
        double s = 0.0;
        for (int k = 0; k < 33; ++k) s += down[r][k];
        EXPECT_GE(s, 0.99910 - 5e-6) << r;
        EXPECT_LE(s, 1.000016 + 1e-6) << r;
        // 147 is odd, so no row is its own partner; 73 pairs with 74. Row 0 is left out because
        // 147 - 0 is past the last row.
        if (r >= 1) {
            for (int k = 0; k < 33; ++k) EXPECT_EQ(down[147 - r][k], down[r][32 - k]) << r << " " << k;
        }
    }
}

// The codec's names are the speech SDK's tables and kernels themselves.
TEST(CodecTables, CodecNamesAreTheSharedModule) {
    // Compares addresses, not values: a separate copy with identical taps would pass the other
    // tests but fail here.
    EXPECT_EQ(&codec_rs_8k_taps[0], &se_rs_lowpass26[0]);
    EXPECT_EQ(&codec_rs_32k_low[0], &se_rs_qmf26_low[0]);
    EXPECT_EQ(&codec_rs_44k_to_48k_phases[0][0], &se_rs_poly_44k_48k[0][0]);
    EXPECT_EQ(codec_rs_48k_low().stored, se_rs_bank_table(se_rs_bank39, kSeRsBank39Taps, 0));
    // The same identity check for functions, one portable kernel and one AVX2 kernel.
    EXPECT_EQ(&codec_rs_in_48k_d156, &se_rs_in_48k_long);
    EXPECT_EQ(&codec_rs_out_44k_avx2, &se_rs_out_44k_avx2);
}

}  // namespace
