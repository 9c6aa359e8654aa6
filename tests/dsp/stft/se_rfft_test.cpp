// The transform tables against their formulas and the 160- and 320-point
// transforms against a direct DFT in double precision.
#include "dsp/stft/se_rfft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "dsp/stft/se_stft_tables.h"
#include "support/AudioThreadHarness.h"
#include "support/TwinCheck.h"

namespace {

using cd = std::complex<double>;

// (cos, sin) of 2 pi num / den in double, exact at quarter turns.
cd Turn(long num, long den) {
    // Quarter turns are looked up because std::cos of a rounded pi / 2 gives about 6e-17 instead
    // of 0, and that residue would break the exact table comparisons. For Turn(80, 320), 4 * 80 =
    // 320 divides evenly and q = 1 gives (0, 1).
    if ((4 * num) % den == 0) {
        // Reduces whole turns and maps negative counts into 0..3, since % keeps the sign of its
        // left operand. Turn(200, 160) gives 800 / 160 = 5, then q = 1; a quotient of -1 would
        // become 3.
        const long q = ((4 * num / den) % 4 + 4) % 4;
        const cd exact[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        return exact[q];
    }
    const double a = 2.0 * qix_test::kTwinPi * static_cast<double>(num) / static_cast<double>(den);
    return {std::cos(a), std::sin(a)};
}
// The single narrowing step. Expected values stay in double until here, so a table entry matches
// exactly when it was rounded once from the same formula.
float F(double v) { return static_cast<float>(v); }

TEST(SeStftTables, EveryEntryIsItsFormulaRoundedOnce) {
    for (int j = 0; j < 160; ++j) {
        const cd t = Turn(j, 320);
        EXPECT_EQ(se_rfft_split_twiddles[j][0], F(0.5 * (1.0 - t.imag()))) << j;
        // At j = 80 the cosine is 0 and this expression yields -0. EXPECT_EQ treats -0 and +0 as
        // equal, so the sign is left to the memcmp in StatedValuesAndSums.
        EXPECT_EQ(se_rfft_split_twiddles[j][1], F(-0.5 * t.real())) << j;
        EXPECT_EQ(se_rfft_split_twiddles[j][2], F(0.5 * (1.0 + t.imag()))) << j;
        EXPECT_EQ(se_rfft_split_twiddles[j][3], F(0.5 * t.real())) << j;
    }
    int e = 0;
    // The table is packed: row 1 leaves out q = 0 and holds 4 factors, rows 2 and 3 hold 5. So e =
    // 0 is Turn(1, 20), e = 4 is Turn(0, 20) = 1 and e = 5 is Turn(2, 20).
    const int rows[3][2] = {{1, 1}, {2, 0}, {3, 0}};  // (i, first q)
    for (const auto& r : rows) {
        for (int q = r[1]; q < 5; ++q, ++e) {
            const cd w = Turn(r[0] * q, 20);
            EXPECT_EQ(se_cfft80_twiddles20[e][0], F(w.real())) << e;
            // The sine is negated because the tables hold e^(-i angle), the sign of the forward
            // transform; the expectations for the 80- and 160-point twiddles do the same.
            EXPECT_EQ(se_cfft80_twiddles20[e][1], F(-w.imag())) << e;
        }
    }
    EXPECT_EQ(e, 14);
    // Three runs of 20 factors, one per power s. Index 23, for example, is s = 2, j = 3 and holds
    // the conjugate of Turn(6, 80), an angle of 27 degrees.
    for (int s = 1; s <= 3; ++s) {
        for (int j = 0; j < 20; ++j) {
            const cd w = Turn(s * j, 80);
            EXPECT_EQ(se_cfft80_twiddles80[20 * (s - 1) + j][0], F(w.real()));
            EXPECT_EQ(se_cfft80_twiddles80[20 * (s - 1) + j][1], F(-w.imag()));
        }
    }
    for (int j = 0; j < 80; ++j) {
        const cd w = Turn(j, 160);
        EXPECT_EQ(se_cfft160_twiddles160[j][0], F(w.real()));
        EXPECT_EQ(se_cfft160_twiddles160[j][1], F(-w.imag()));
    }
    // Only the rising half of a window is stored. Turn(n, 320) is the angle pi n / 160, so entry 0
    // is 0 and entry 79 stops just short of 1.
    for (int n = 0; n < 80; ++n) EXPECT_EQ(se_sine_window_160[n], F(Turn(n, 320).imag())) << n;
    for (int n = 0; n < 160; ++n) {
        EXPECT_EQ(se_hann_window_320[n], F(0.5 - 0.5 * Turn(n, 320).real())) << n;
        // The denominator 638 makes this sin(pi n / 319), symmetric about 159.5, whereas the Hann
        // window above uses a period of 320. The two must not be given a common denominator.
        EXPECT_EQ(se_sine_window_320[n], F(Turn(n, 638).imag())) << n;
    }
    // Cosines of 72 and 144 degrees come first, then the sines of the same angles.
    EXPECT_EQ(se_radix5_constants[0], F(Turn(1, 5).real()));
    EXPECT_EQ(se_radix5_constants[1], F(Turn(2, 5).real()));
    EXPECT_EQ(se_radix5_constants[2], F(Turn(1, 5).imag()));
    EXPECT_EQ(se_radix5_constants[3], F(Turn(2, 5).imag()));
}

TEST(SeStftTables, StatedValuesAndSums) {
    const float e0[4] = {0.5f, -0.5f, 0.5f, 0.5f}, e80[4] = {0.0f, 0.0f, 1.0f, 0.0f};
    EXPECT_EQ(0, std::memcmp(se_rfft_split_twiddles[0], e0, sizeof e0));
    EXPECT_EQ(0, std::memcmp(se_rfft_split_twiddles[80], e80, sizeof e80));  // +0, not -0
    EXPECT_NEAR(se_cfft80_twiddles80[1][0], 0.99691731, 1e-8);
    EXPECT_NEAR(se_cfft80_twiddles80[1][1], -0.0784591, 1e-8);
    EXPECT_NEAR(se_cfft160_twiddles160[1][0], 0.99922901, 1e-8);
    EXPECT_NEAR(se_cfft160_twiddles160[1][1], -0.039259817, 1e-9);
    EXPECT_NEAR(se_radix5_constants[0], 0.30901700, 1e-8);
    EXPECT_NEAR(se_radix5_constants[1], -0.80901700, 1e-8);
    EXPECT_NEAR(se_radix5_constants[2], 0.95105654, 1e-8);
    EXPECT_NEAR(se_radix5_constants[3], 0.58778524, 1e-8);
    EXPECT_EQ(se_sine_window_160[0], 0.0f);
    EXPECT_NEAR(se_sine_window_160[1], 0.019633690, 5e-9);  // the stated figure is 2e-9 low
    EXPECT_NEAR(se_sine_window_160[79], 0.99980724, 1e-8);
    EXPECT_NEAR(se_hann_window_320[159], 0.99990362, 1e-8);  // the Hann peak: never 1.0

    // The split twiddles: A_j + B_j = 1 and B_j = conj(1 - A_j) up to rounding.
    for (int j = 0; j < 160; ++j) {
        EXPECT_NEAR(se_rfft_split_twiddles[j][0] + se_rfft_split_twiddles[j][2], 1.0, 1e-7);
        // Exact equality holds here because negating a value does not change how it rounds. The
        // sum above needs a tolerance, as its two terms are rounded separately.
        EXPECT_EQ(se_rfft_split_twiddles[j][1], -se_rfft_split_twiddles[j][3]);
    }

    // 160-point sine window at hop 80: s[n] = w^2 + w(79 - n)^2 in 0.98037..0.99961.
    double lo = 2, hi = 0;
    for (int n = 0; n < 80; ++n) {
        // In the overlap, sample n of the rising half meets sample 79 - n of the mirrored one. At
        // n = 0 the sum is 0 + 0.99980724^2 = 0.99961; at n = 39 it is 0.48037 + 0.5 = 0.98037,
        // the minimum.
        const double a = se_sine_window_160[n], b = se_sine_window_160[79 - n];
        lo = std::min(lo, a * a + b * b);
        hi = std::max(hi, a * a + b * b);
    }
    EXPECT_NEAR(lo, 0.98037, 1e-5);
    EXPECT_NEAR(hi, 0.99961, 1e-5);
    // 320-point windows: full window = half then mirror. Squared sine at hop
    // 160 within 0.0049 of 1; four Hann windows at hop 80 in 1.9861..1.9901.
    auto full = [](const float* half, int n) { return n < 160 ? half[n] : half[319 - n]; };
    double worst = 0, hlo = 9, hhi = 0;
    for (int n = 0; n < 160; ++n) {
        // Index n + 160 mirrors to half[159 - n]. The largest deviation is at the middle, where n
        // = 79 pairs entries 79 and 80 and the sum falls to about 0.99508.
        const double a = full(se_sine_window_320, n), b = full(se_sine_window_320, n + 160);
        worst = std::max(worst, std::fabs(a * a + b * b - 1.0));
    }
    for (int n = 0; n < 80; ++n) {
        double s = 0;
        // Takes one sample from each quarter of the window. At n = 0 the terms are 0, 0.5, 0.99990
        // and 0.49018, about 1.9901 in total; the mirror maps 240 to entry 79, not 80, which keeps
        // the sum below 2.
        for (int f = 0; f < 4; ++f) s += full(se_hann_window_320, n + 80 * f);
        hlo = std::min(hlo, s);
        hhi = std::max(hhi, s);
    }
    EXPECT_LE(worst, 0.00495);  // 0.00492: "within 0.0049" to two figures
    EXPECT_GT(worst, 0.004);    // not power-complementary: denominator 319
    EXPECT_GE(hlo, 1.9861 - 1e-4);
    EXPECT_LE(hhi, 1.9901 + 1e-4);
}

// Sum of |x| over the input: the scale of every DFT bin's rounding.
double AbsSum(const std::vector<float>& x) {
    double s = 0;
    for (float v : x) s += std::fabs(v);
    return s;
}

// A named input whose generator takes the length, so one list serves both transform sizes; the
// name labels failures through SCOPED_TRACE.
struct RealCase {
    const char* name;
    std::vector<float> (*make)(int n);
};

std::vector<float> Impulse(int n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}
std::vector<float> Ones(int n) { return std::vector<float>(n, 1.0f); }
std::vector<float> Alternating(int n) {
    std::vector<float> x(n);
    for (int i = 0; i < n; ++i) x[i] = i % 2 ? -1.0f : 1.0f;
    return x;
}
std::vector<float> Cosine25(int n) {
    std::vector<float> x(n);
    // 25 whole cycles fit any length n, so the energy falls into bin 25 without leakage. The angle
    // runs past a full turn, which Turn reduces at quarter turns: i = 8 with n = 160 gives an
    // exact 0.
    for (int i = 0; i < n; ++i) x[i] = F(Turn(25L * i, n).real());
    return x;
}
// The seed depends on the length, 171 for 160 points and 331 for 320, so the two sizes do not
// share a seed.
std::vector<float> Random(int n) { return qix_test::SeededSignal(n, 11u + n); }
std::vector<float> Loud(int n) { return qix_test::SeededSignal(n, 5u, 32768.0f); }

const RealCase kRealCases[] = {{"impulse", Impulse}, {"ones", Ones},     {"alternating", Alternating},
                               {"cosine25", Cosine25}, {"random", Random}, {"loud", Loud}};

// Forward transform of both sizes against the direct DFT; the bound scales
// with sum |x| (the log-depth of the butterflies fits in k).
void CheckForward(int n, void (*forward)(float*, float*)) {
    for (const auto& c : kRealCases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> x = c.make(n);
        // The transform overwrites its sample buffer, so it gets a copy and x stays intact for the
        // reference DFT. The -7 fill makes a bin that is never written show up as a mismatch.
        std::vector<float> buf(x), bins(n + 2, -7.0f);
        forward(buf.data(), bins.data());
        const auto want = qix_test::DirectRealDft(x.data(), n);
        // 0x1p-24 is half a unit in the last place at 1.0. For the 160 ones the bound is 8 * 2^-24
        // * 160, about 7.6e-5; for the impulse it is about 4.8e-7.
        const double bound = 8 * 0x1p-24 * AbsSum(x);
        for (int k = 0; k <= n / 2; ++k) {
            ASSERT_NEAR(bins[2 * k], want[k].real(), bound) << "bin " << k;
            ASSERT_NEAR(bins[2 * k + 1], want[k].imag(), bound) << "bin " << k;
        }
        // These two imaginary parts must be exactly zero, which the tolerance in the loop would
        // not enforce.
        EXPECT_EQ(bins[1], 0.0f);
        EXPECT_EQ(bins[n + 1], 0.0f);
    }
}

TEST(SeRfft, ForwardMatchesDirectDft) {
    CheckForward(160, se_rfft160_forward);
    CheckForward(320, se_rfft320_forward);
}

TEST(SeRfft, NamedSpectra) {
    // Impulse: all bins (1, 0); ones: (N, 0) at DC; (-1)^n: (N, 0) at Nyquist;
    // cosine of 25 cycles: (N/2, 0) at bin 25.
    for (int n : {160, 320}) {
        auto fwd = n == 160 ? se_rfft160_forward : se_rfft320_forward;
        std::vector<float> s(n + 2);
        auto x = Impulse(n);
        fwd(x.data(), s.data());
        for (int k = 0; k <= n / 2; ++k) {
            EXPECT_NEAR(s[2 * k], 1.0, 1e-6);
            EXPECT_NEAR(s[2 * k + 1], 0.0, 1e-6);
        }
        // The input is regenerated before each transform because the previous call destroyed it.
        x = Ones(n);
        fwd(x.data(), s.data());
        EXPECT_NEAR(s[0], n, 1e-4);
        x = Alternating(n);
        fwd(x.data(), s.data());
        // Float n is the real part of bin n / 2, since bins are stored as (re, im) pairs.
        EXPECT_NEAR(s[n], n, 1e-4);
        x = Cosine25(n);
        fwd(x.data(), s.data());
        for (int k = 0; k <= n / 2; ++k) EXPECT_NEAR(s[2 * k], k == 25 ? n / 2 : 0.0, 2e-5) << k;
    }
}

TEST(SeRfft, ComplexCoresMatchDirectDft) {
    for (int n : {80, 160}) {
        const auto v = qix_test::SeededSignal(2 * n, 3u + n);
        std::vector<cd> x(n);
        // The cores take interleaved (re, im) floats, 2n of them, and work in place on the copy
        // below.
        for (int i = 0; i < n; ++i) x[i] = cd(v[2 * i], v[2 * i + 1]);
        std::vector<float> buf(v);
        (n == 80 ? se_cfft80 : se_cfft160)(buf.data());
        const auto want = qix_test::DirectDft(x);
        const double bound = 8 * 0x1p-24 * AbsSum(v);
        // Bins are compared in natural order, so a core has to undo any reordering its butterflies
        // cause before it returns.
        for (int k = 0; k < n; ++k) {
            ASSERT_NEAR(buf[2 * k], want[k].real(), bound) << n << " bin " << k;
            ASSERT_NEAR(buf[2 * k + 1], want[k].imag(), bound) << n << " bin " << k;
        }
    }
}

TEST(SeRfft, Inverse160ReturnsTheInput) {
    for (const auto& c : kRealCases) {
        SCOPED_TRACE(c.name);
        const auto x = c.make(160);
        std::vector<float> buf(x), bins(162), back(160);
        se_rfft160_forward(buf.data(), bins.data());
        // The result is compared with x without any factor, so the 1/160 scaling belongs to the
        // inverse and callers must not apply it again.
        se_rfft160_inverse(bins.data(), back.data());
        // The tolerance is chosen from the first sample alone: 6e-7 while |x[0]| is at most 2,
        // otherwise 6e-7 * 32768, about 0.02. A new large-amplitude case needs a first sample
        // beyond 2 to get the wider one.
        const double scale = std::max(1.0, static_cast<double>(std::fabs(x[0]) > 2 ? 32768.0 : 1.0));
        for (int i = 0; i < 160; ++i) ASSERT_NEAR(back[i], x[i], 6e-7 * scale) << i;
    }
}

TEST(SeRfft, Inverse320IsTimeReversed) {
    // Of the spectrum of x: x[0], x[319], ..., x[1]; of its conjugate: x.
    const auto x = Random(320);
    std::vector<float> buf(x), bins(322), back(320);
    se_rfft320_forward(buf.data(), bins.data());
    se_rfft320_inverse(bins.data(), back.data());
    for (int i = 0; i < 320; ++i) ASSERT_NEAR(back[i], x[(320 - i) % 320], 6e-7) << i;
    // Conjugating a real signal's spectrum reverses it in time, which cancels the inverse's own
    // reversal. Reusing bins here relies on the inverse leaving a separate input spectrum
    // unchanged.
    for (int k = 0; k <= 160; ++k) bins[2 * k + 1] = -bins[2 * k + 1];
    se_rfft320_inverse(bins.data(), back.data());
    for (int i = 0; i < 320; ++i) ASSERT_NEAR(back[i], x[i], 6e-7) << i;

    // sin(2 pi 80 n / 320): bin 80 = (0, -160); its inverse is -sin(...).
    std::vector<float> s(320);
    // Steps of 80 / 320 are quarter turns, so the samples are exactly 0, 1, 0, -1 repeated.
    for (int i = 0; i < 320; ++i) s[i] = F(Turn(80L * i, 320).imag());
    buf = s;
    se_rfft320_forward(buf.data(), bins.data());
    EXPECT_NEAR(bins[160], 0.0, 2e-5);
    EXPECT_NEAR(bins[161], -160.0, 2e-5);
    se_rfft320_inverse(bins.data(), back.data());
    for (int i = 0; i < 320; ++i) ASSERT_NEAR(back[i], -s[i], 1e-6) << i;
}

TEST(SeRfft, InversesIgnoreImaginaryPartsOfDcAndNyquist) {
    for (int n : {160, 320}) {
        auto fwd = n == 160 ? se_rfft160_forward : se_rfft320_forward;
        auto inv = n == 160 ? se_rfft160_inverse : se_rfft320_inverse;
        auto x = Random(n);
        std::vector<float> bins(n + 2), a(n), b(n);
        fwd(x.data(), bins.data());
        inv(bins.data(), a.data());
        // Arbitrary non-zero values: had the inverse read either one, the second output would
        // differ from the first in some bits.
        bins[1] = 123.0f;
        bins[n + 1] = -45.0f;
        inv(bins.data(), b.data());
        EXPECT_TRUE(qix_test::BitIdentical(a.data(), b.data(), n)) << n;
    }
}

TEST(SeRfft, InPlaceEqualsSeparateBuffers) {
    for (int n : {160, 320}) {
        SCOPED_TRACE(n);
        auto fwd = n == 160 ? se_rfft160_forward : se_rfft320_forward;
        auto inv = n == 160 ? se_rfft160_inverse : se_rfft320_inverse;
        // A real transform of n points runs on a complex core of n / 2 points, the samples packed
        // as (even, odd) pairs.
        auto core = n == 160 ? se_cfft80 : se_cfft160;
        const auto x = Random(n);
        // Separate: the samples buffer is left holding the half-length
        // complex transform of the packed samples.
        std::vector<float> work(x), bins(n + 2), packed(x);
        fwd(work.data(), bins.data());
        core(packed.data());
        EXPECT_TRUE(qix_test::BitIdentical(work.data(), packed.data(), n));
        // In place, in a longer buffer: nothing past float n + 1 is written.
        std::vector<float> one(n + 4, 99.0f);
        std::copy(x.begin(), x.end(), one.begin());
        fwd(one.data(), one.data());
        EXPECT_TRUE(qix_test::BitIdentical(one.data(), bins.data(), n + 2));
        EXPECT_EQ(one[n + 2], 99.0f);
        EXPECT_EQ(one[n + 3], 99.0f);
        // Inverse in place: same samples, floats n and n + 1 keep the Nyquist bin.
        std::vector<float> back(n);
        inv(bins.data(), back.data());
        // The comparison above established that this buffer holds the same spectrum as bins, so
        // both inverses start from equal input.
        inv(one.data(), one.data());
        EXPECT_TRUE(qix_test::BitIdentical(one.data(), back.data(), n));
        EXPECT_EQ(one[n], bins[n]);
        EXPECT_EQ(one[n + 1], bins[n + 1]);
    }
}

// The pair forms against the single forms, bit for bit: spectra, the
// destroyed samples, the inverses, in place and apart, over levels from
// denormal-range to full scale; nothing past float 161 is written.
TEST(SeRfft, PairFormsAreTheSingleFormsBitForBit) {
    // The pair forms use AVX2 and FMA instructions, which would fault on a processor without them,
    // so the test is skipped there.
    if (!qix_test::TwinsRunnable()) GTEST_SKIP() << "no AVX2+FMA";
    for (float amp : {1.0f, 32768.0f, 1e-36f}) {
        for (uint32_t seed : {1u, 5u}) {
            SCOPED_TRACE(testing::Message() << amp << " " << seed);
            // The second signal uses the next seed, so results exchanged between the two lanes
            // would not pass.
            const auto x0 = qix_test::SeededSignal(160, seed, amp), x1 = qix_test::SeededSignal(160, seed + 1, amp);
            std::vector<float> w0(x0), w1(x1), b0(162), b1(162);
            se_rfft160_forward(w0.data(), b0.data());
            se_rfft160_forward(w1.data(), b1.data());
            std::vector<float> p0(x0), p1(x1), c0(164, 99.0f), c1(164, 99.0f);
            se_rfft160_forward_x2_avx2(p0.data(), p1.data(), c0.data(), c1.data());
            EXPECT_TRUE(qix_test::BitIdentical(p0.data(), w0.data(), 160));
            EXPECT_TRUE(qix_test::BitIdentical(p1.data(), w1.data(), 160));
            EXPECT_TRUE(qix_test::BitIdentical(c0.data(), b0.data(), 162));
            EXPECT_TRUE(qix_test::BitIdentical(c1.data(), b1.data(), 162));
            EXPECT_EQ(c0[162], 99.0f);
            EXPECT_EQ(c1[163], 99.0f);
            std::vector<float> i0(164, 99.0f), i1(164, 99.0f);
            std::copy(x0.begin(), x0.end(), i0.begin());
            std::copy(x1.begin(), x1.end(), i1.begin());
            se_rfft160_forward_x2_avx2(i0.data(), i1.data(), i0.data(), i1.data());
            EXPECT_TRUE(qix_test::BitIdentical(i0.data(), b0.data(), 162));
            EXPECT_TRUE(qix_test::BitIdentical(i1.data(), b1.data(), 162));
            EXPECT_EQ(i1[162], 99.0f);

            // Inverses of the spectra with their imaginary DC and Nyquist
            // parts set (never read), apart and in place.
            b0[1] = b1[161] = 7.0f;
            std::vector<float> t0(160), t1(160), u0(160), u1(160);
            se_rfft160_inverse(b0.data(), t0.data());
            se_rfft160_inverse(b1.data(), t1.data());
            se_rfft160_inverse_x2_avx2(b0.data(), b1.data(), u0.data(), u1.data());
            EXPECT_TRUE(qix_test::BitIdentical(u0.data(), t0.data(), 160));
            EXPECT_TRUE(qix_test::BitIdentical(u1.data(), t1.data(), 160));
            // The in-place call comes last because it overwrites the spectra that the earlier
            // inverses read.
            se_rfft160_inverse_x2_avx2(b0.data(), b1.data(), b0.data(), b1.data());
            EXPECT_TRUE(qix_test::BitIdentical(b0.data(), t0.data(), 160));
            EXPECT_TRUE(qix_test::BitIdentical(b1.data(), t1.data(), 160));
            // The in-place inverse writes 160 floats, so the value planted in the Nyquist bin's
            // imaginary part must survive.
            EXPECT_EQ(b1[161], 7.0f);
        }
    }
}

TEST(SeRfft, RunsOnTheAudioThreadWithoutAllocating) {
    auto x = Random(322);
    // The scope opens after x has allocated its 322 floats, room for the 161 bins of the larger
    // transform. Being declared later, it also closes before x is freed, so neither heap call
    // falls inside it.
    qix_test::AudioThreadScope rt("fixed transforms");
    for (int i = 0; i < 4; ++i) {
        se_rfft160_forward(x.data(), x.data());
        se_rfft160_inverse(x.data(), x.data());
        se_rfft320_forward(x.data(), x.data());
        se_rfft320_inverse(x.data(), x.data());
    }
}

}  // namespace
