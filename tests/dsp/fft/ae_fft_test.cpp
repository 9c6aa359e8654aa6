/*
 * Checks in-place float transforms against slow double-precision sums written straight from their
 * definitions, then checks that the portable and AVX2 forms agree. Work supplies the tables ip and
 * w, which a transform fills when ip[0] is zero or too small and which later calls reuse. Random
 * gives repeatable input: one copy is transformed while the original feeds the reference. Tests
 * that choose a form change switches that outlive the call, so they hold a KernelGuard that resets
 * them.
 */
#include "dsp/fft/ae_fft.h"
#include "dsp/fft/ae_fft_internal.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"
#include "support/KernelChoiceCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Work areas for one length n. The zeros matter: ip[0] == 0 makes the first transform build its
// tables. For n = 1024 this gives 2 + 22 + 2 = 26 ints and 1281 floats; the smallest tested
// length, 2, gets 5 ints and 3 floats.
struct Work {
    std::vector<int> ip;
    std::vector<float> w;
    explicit Work(int n) : ip(2 + static_cast<int>(std::sqrt(n / 2.0)) + 2, 0), w(5 * n / 4 + 1, 0.f) {}
};

// The same n and seed repeat the same values, so a failure can be reproduced. Callers mix n into
// the seed to vary the data between lengths.
std::vector<float> Random(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1.f, 1.f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v) x = d(g);
    return v;
}

// The loop runs over b, so a may be longer than b but never shorter. The subtraction is done in
// double because b is the double-precision reference.
double MaxAbsDiff(const std::vector<float>& a, const std::vector<double>& b) {
    double m = 0;
    for (size_t i = 0; i < b.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// Evaluates the real transform as an O(n * n) sum, with a positive sign on the sine part, and
// packs it the way ae_rdft_f does. Bins 0 and n/2 have no imaginary part, so the real part of bin
// n/2 takes slot 1. For n = 8, bin 3 lands in out[6] and out[7], and bin 4 in out[1].
std::vector<double> RefRdft(const std::vector<float>& a) {
    const int n = static_cast<int>(a.size());
    std::vector<double> out(static_cast<size_t>(n));
    for (int k = 0; k <= n / 2; ++k) {
        double r = 0, im = 0;
        for (int j = 0; j < n; ++j) {
            r += a[j] * std::cos(2 * kPi * j * k / n);
            im += a[j] * std::sin(2 * kPi * j * k / n);
        }
        if (k == 0) out[0] = r;
        else if (k == n / 2) out[1] = r;
        else {
            out[2 * k] = r;
            out[2 * k + 1] = im;
        }
    }
    return out;
}

class FftSizes : public ::testing::TestWithParam<int> {};

// The forward result is fed straight into the inverse, so the second check depends on the first
// call's packing. Both calls share wk, and the inverse reads the tables the forward call built.
TEST_P(FftSizes, RealForwardMatchesDefinitionAndInverseRestores) {
    const int n = GetParam();
    Work wk(n);
    auto x = Random(n, 1u + n);
    auto a = x;
    ae_rdft_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
    const auto ref = RefRdft(x);
    EXPECT_LT(MaxAbsDiff(a, ref), 2e-5 * n) << "n=" << n;
    ae_rdft_f(n, -1, a.data(), wk.ip.data(), wk.w.data());
    double err = 0;
    // The inverse is not normalised: a round trip multiplies the data by n/2, hence the factor
    // 2/n. For n = 8 an input of 1 comes back as 4, and 4 * 2 / 8 = 1.
    for (int j = 0; j < n; ++j) err = std::max(err, std::fabs(a[j] * 2.0 / n - x[j]));
    EXPECT_LT(err, 1e-5) << "n=" << n;
}

TEST_P(FftSizes, ComplexBothDirectionsMatchDefinition) {
    const int n = GetParam();
    // n counts floats, not points: the array holds n/2 interleaved real and imaginary pairs.
    const int m = n / 2;
    for (int isgn : {1, -1}) {
        Work wk(n);
        auto x = Random(n, 7u + n);
        auto a = x;
        ae_cdft_f(n, isgn, a.data(), wk.ip.data(), wk.w.data());
        std::vector<double> ref(static_cast<size_t>(n));
        for (int k = 0; k < m; ++k) {
            double r = 0, im = 0;
            for (int j = 0; j < m; ++j) {
                // isgn is the sign of the exponent. With m = 4, j = k = 1 and isgn = 1 the angle
                // is a quarter turn, so a real input of 1 adds 0 to r and 1 to im.
                const double ang = isgn * 2 * kPi * j * k / m;
                r += x[2 * j] * std::cos(ang) - x[2 * j + 1] * std::sin(ang);
                im += x[2 * j] * std::sin(ang) + x[2 * j + 1] * std::cos(ang);
            }
            ref[2 * k] = r;
            ref[2 * k + 1] = im;
        }
        EXPECT_LT(MaxAbsDiff(a, ref), 2e-5 * n) << "n=" << n << " isgn=" << isgn;
    }
}

// Each block compares one transform with its sum. The ddct and ddst blocks run isgn -1 first and
// then +1 on the same Work, so the second direction reuses tables from the first.
TEST_P(FftSizes, CosineAndSineTransformsMatchDefinitions) {
    const int n = GetParam();
    const double tol = 3e-5 * n;
    auto x = Random(n, 11u + n);
    {  // ddct, isgn < 0 and >= 0
        Work wk(n);
        auto a = x;
        ae_ddct_f(n, -1, a.data(), wk.ip.data(), wk.w.data());
        std::vector<double> ref(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) ref[k] += x[j] * std::cos(kPi * (j + 0.5) * k / n);
        EXPECT_LT(MaxAbsDiff(a, ref), tol) << "ddct- n=" << n;
        a = x;
        ae_ddct_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
        // The sums below accumulate with +=, so the values of the first direction have to be
        // cleared. The ddst block assigns its sums and needs no such step.
        std::fill(ref.begin(), ref.end(), 0.0);
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j) ref[k] += x[j] * std::cos(kPi * j * (k + 0.5) / n);
        EXPECT_LT(MaxAbsDiff(a, ref), tol) << "ddct+ n=" << n;
    }
    {  // ddst
        Work wk(n);
        auto a = x;
        ae_ddst_f(n, -1, a.data(), wk.ip.data(), wk.w.data());
        std::vector<double> ref(static_cast<size_t>(n));
        for (int k = 1; k <= n; ++k) {
            double s = 0;
            for (int j = 0; j < n; ++j) s += x[j] * std::sin(kPi * (j + 0.5) * k / n);
            // The sine output runs over k = 1 .. n, and the term for k = n is stored in slot 0,
            // which a k = 0 term would leave at zero. For n = 4 the order in memory is k = 4, 1,
            // 2, 3.
            ref[k == n ? 0 : k] = s;
        }
        EXPECT_LT(MaxAbsDiff(a, ref), tol) << "ddst- n=" << n;
        a = x;
        ae_ddst_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
        for (int k = 0; k < n; ++k) {
            double s = 0;
            // The input of this direction uses the same wrapped order: x[0] is the coefficient for
            // j = n.
            for (int j = 1; j <= n; ++j) s += (j == n ? x[0] : x[j]) * std::sin(kPi * j * (k + 0.5) / n);
            ref[k] = s;
        }
        EXPECT_LT(MaxAbsDiff(a, ref), tol) << "ddst+ n=" << n;
    }
    {  // dfct on n + 1 values, work areas of the stated sizes only
        auto y = Random(n + 1, 13u + n);
        auto a = y;
        std::vector<int> ip(2 + static_cast<int>(std::sqrt(n / 4.0)), 0);
        // t is scratch space separate from the data. For n = 1024 the sizes are 18 ints, 641
        // floats in w and 513 in t, without the spare ints that Work adds.
        std::vector<float> w(static_cast<size_t>(5 * n / 8 + 1)), t(static_cast<size_t>(n / 2 + 1));
        ae_dfct_f(n, a.data(), t.data(), ip.data(), w.data());
        std::vector<double> ref(static_cast<size_t>(n + 1));
        // Both end points, j = 0 and j = n, enter at full weight, so this sum has n + 1 terms and
        // n + 1 results.
        for (int k = 0; k <= n; ++k)
            for (int j = 0; j <= n; ++j) ref[k] += y[j] * std::cos(kPi * j * k / n);
        EXPECT_LT(MaxAbsDiff(a, ref), tol) << "dfct n=" << n;
    }
    {  // dfst
        auto y = Random(n, 17u + n);
        auto a = y;
        std::vector<int> ip(2 + static_cast<int>(std::sqrt(n / 4.0)), 0);
        std::vector<float> w(static_cast<size_t>(5 * n / 8 + 1)), t(static_cast<size_t>(n / 2 + 1));
        ae_dfst_f(n, a.data(), t.data(), ip.data(), w.data());
        // The sine sum is defined here for k = 1 .. n - 1 only, so a[0] is not compared.
        for (int k = 1; k < n; ++k) {
            double s = 0;
            for (int j = 1; j < n; ++j) s += y[j] * std::sin(kPi * j * k / n);
            EXPECT_NEAR(a[k], s, tol) << "dfst n=" << n << " k=" << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PowersOfTwo, FftSizes, ::testing::Values(2, 4, 8, 16, 32, 64, 256, 512, 1024));

// Eight ones sum to 8 in bin 0 and cancel in every other bin, including bin 4, which is packed in
// a[1].
TEST(AeFft, RealForwardOfConstant) {
    float a[8];
    for (float& v : a) v = 1.f;
    int ip[8] = {0};
    float w[8] = {0};
    ae_rdft_f(8, 1, a, ip, w);
    EXPECT_FLOAT_EQ(a[0], 8.f);
    for (int i = 1; i < 8; ++i) EXPECT_NEAR(a[i], 0.f, 1e-6f) << i;
}

TEST(AeFft, ComplexImpulseAtIndexOne) {
    // The 1 is the real part of point 1 of four. Output k is therefore i to the power k: 1, i, -1,
    // -i, which written as pairs gives the want array.
    float a[8] = {0, 0, 1, 0, 0, 0, 0, 0};
    int ip[8] = {0};
    float w[8] = {0};
    ae_cdft_f(8, 1, a, ip, w);
    const float want[8] = {1, 0, 0, 1, -1, 0, 0, -1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(a[i], want[i], 1e-6f) << i;
}

TEST(AeFft, TablesRebuildGivesIdenticalResultsAndServeSmallerLengths) {
    const int n = 1024;
    std::vector<int> ip(64, 0);
    std::vector<float> w(n, 0.f);
    auto x = Random(512, 5);
    auto a = x;
    ae_rdft_f(512, 1, a.data(), ip.data(), w.data());
    // Both table sizes are a quarter of the real length: 512 / 4 = 128 here, and 1024 / 4 = 256
    // after the longer call.
    EXPECT_EQ(ip[0], 128);
    EXPECT_EQ(ip[1], 128);
    // A longer call rebuilds the tables once.
    auto big = Random(n, 6);
    ae_rdft_f(n, 1, big.data(), ip.data(), w.data());
    EXPECT_EQ(ip[0], 256);
    EXPECT_EQ(ip[1], 256);
    // The larger tables serve the shorter length too.
    auto b = x;
    ae_rdft_f(512, 1, b.data(), ip.data(), w.data());
    const auto ref = RefRdft(x);
    // The reference sum is used here, with a tolerance, instead of a bit comparison with a,
    // because this call reads tables built for another length.
    EXPECT_LT(MaxAbsDiff(b, ref), 1e-2);
    // Zeroing ip[0] rebuilds the tables: bit-identical results.
    auto c = x, d = x;
    std::vector<int> ip2(64, 0);
    std::vector<float> w2(n, 0.f);
    ae_rdft_f(512, 1, c.data(), ip2.data(), w2.data());
    // Only ip[0] is cleared. The old contents of w2 and the rest of ip2 stay, so equality with c
    // also shows that a rebuild does not depend on them.
    ip2[0] = 0;
    ae_rdft_f(512, 1, d.data(), ip2.data(), w2.data());
    EXPECT_EQ(0, std::memcmp(c.data(), d.data(), c.size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(c.data(), a.data(), c.size() * sizeof(float)));
}

TEST(AeFft, BitReverseTableAndPermutation) {
    const int n = 64;  // 32 complex values, 5 index bits
    std::vector<float> a(n);
    // Each pair carries its own index and the negated index, so the final position of every value
    // shows where it came from and whether both halves moved together.
    for (int i = 0; i < n / 2; ++i) {
        a[2 * i] = static_cast<float>(i);
        a[2 * i + 1] = -static_cast<float>(i);
    }
    int ip[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ae_bit_reverse(n, ip, a.data());
    // l: 64 -> 32 (m 2) -> 16 (m 4); 8m < l stops at m = 4.
    EXPECT_EQ(ip[0], 0);
    // The entries are float offsets, not point numbers: the two-bit reversals 0, 2, 1, 3 times 16.
    EXPECT_EQ(ip[1], 32);
    EXPECT_EQ(ip[2], 16);
    EXPECT_EQ(ip[3], 48);
    EXPECT_EQ(ip[4], -1);  // nothing beyond ip[0 .. m)
    // Builds the 5-bit reversal by hand: bit b moves to bit 4 - b. For i = 3, bits 0 and 1 become
    // 16 + 8 = 24.
    for (int i = 0; i < 32; ++i) {
        int r = 0;
        for (int b = 0; b < 5; ++b)
            if (i & (1 << b)) r |= 1 << (4 - b);
        EXPECT_EQ(a[2 * i], static_cast<float>(r)) << i;
        EXPECT_EQ(a[2 * i + 1], -static_cast<float>(r)) << i;
    }
}

// The blocked AVX2 permutation against the definition for every length it
// serves (no middle bits, one, odd and even counts, the largest pair table)
// and its refusal outside them, leaving the data untouched.
TEST(AeFftKernels, Avx2BitReversalIsThePermutation) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    // The range starts below the shortest served length (4 bits) and ends one above the longest,
    // so refusal is tested on both sides.
    for (int bits = 1; bits <= ae_fft_detail::kTwiddleCacheMaxLog + 5; ++bits) {
        const int pts = 1 << bits;
        std::vector<float> a(2 * static_cast<size_t>(pts));
        for (int i = 0; i < pts; ++i) {
            a[2 * i] = static_cast<float>(i);
            // The extra half keeps every imaginary part off the integers, so it can't be mistaken
            // for a real part. Point 0 holds 0 and -0.5, which would otherwise compare equal as 0
            // and -0.
            a[2 * i + 1] = -static_cast<float>(i) - 0.5f;
        }
        const auto before = a;
        const bool served = ae_fft_detail::bit_reverse_avx2(bits, a.data());
        ASSERT_EQ(served, bits >= 4 && bits <= ae_fft_detail::kTwiddleCacheMaxLog + 4) << bits;
        if (!served) {
            EXPECT_TRUE(a == before) << bits;
            continue;
        }
        for (int i = 0; i < pts; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            ASSERT_EQ(a[2 * i], static_cast<float>(r)) << bits << " " << i;
            ASSERT_EQ(a[2 * i + 1], -static_cast<float>(r) - 0.5f) << bits << " " << i;
        }
    }
}

// Puts the kernel switch and the test override back after a test.
struct KernelGuard {
    ~KernelGuard() {
        g_SetToSupportAvx(true);
        QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
    }
};

// Compares bytes, so 0 and -0 count as different. The size test comes first so that memcmp stays
// within both buffers.
bool BitEqual(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(AeFftKernels, Avx2FormAgreesWithPortable) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    KernelGuard guard;
    for (int n = 2; n <= 4096; n *= 2) {
        for (int isgn : {1, -1}) {
            auto x = Random(n, 31u + n);
            auto p = x, v = x, rp = x, rv = x;
            // Four separate work areas let each form and each transform build its own tables, so
            // no result rests on tables left by the other form.
            Work w1(n), w2(n), w3(n), w4(n);
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
            ae_cdft_f(n, isgn, p.data(), w1.ip.data(), w1.w.data());
            ae_rdft_f(n, isgn, rp.data(), w3.ip.data(), w3.w.data());
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
            ae_cdft_f(n, isgn, v.data(), w2.ip.data(), w2.w.data());
            ae_rdft_f(n, isgn, rv.data(), w4.ip.data(), w4.w.data());
            for (int i = 0; i < n; ++i) {
                ASSERT_NEAR(p[i], v[i], 1e-5f * n) << "cdft n=" << n << " isgn=" << isgn << " i=" << i;
                ASSERT_NEAR(rp[i], rv[i], 1e-5f * n) << "rdft n=" << n << " isgn=" << isgn << " i=" << i;
            }
        }
    }
    // Against the definition directly as well.
    const int n = 1024;
    // The AVX2 override from the last loop pass is still set, so this comparison tests that form.
    Work wk(n);
    auto x = Random(n, 99);
    auto a = x;
    ae_rdft_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
    EXPECT_LT(MaxAbsDiff(a, RefRdft(x)), 2e-5 * n);
}

// The twiddles the wide AVX2 passes read from the load-time cache are the
// table's own values, bit for bit, for every period and pass it holds.
TEST(AeFftKernels, CachedTwiddlesEqualTheTable) {
    // M is the table period and L the length of the pass that reads it. A transform of n = 2M
    // floats has M points and leaves ip[0] = M/2; for M = 16 that is 8.
    for (int M = 16; M <= (1 << ae_fft_detail::kTwiddleCacheMaxLog); M *= 2) {
        const int n = 2 * M;  // ae_cdft_f of n builds the table of period M
        Work wk(n);
        auto x = Random(n, 7);
        ae_cdft_f(n, 1, x.data(), wk.ip.data(), wk.w.data());
        ASSERT_EQ(wk.ip[0], M / 2);
        for (int L = 16; L <= M; L *= 2) {
            const float* tw = ae_fft_detail::cached_twiddles(M, L);
            ASSERT_NE(tw, nullptr) << M << " " << L;
            // A pass holds q pairs for the first power followed by q pairs for the second. With M
            // = 64, L = 16 and k = 3, the table indices are 12 and 24, and the cached floats are
            // tw[6], tw[7] and tw[14], tw[15].
            const int q = L / 4;
            for (int k = 0; k < q; ++k) {
                float r1, i1, r2, i2;
                ae_fft_detail::twiddle(wk.w.data(), M, k * (M / L), 1.f, &r1, &i1);
                ae_fft_detail::twiddle(wk.w.data(), M, 2 * k * (M / L), 1.f, &r2, &i2);
                ASSERT_EQ(std::memcmp(&r1, tw + 2 * k, 4), 0) << M << " " << L << " " << k;
                ASSERT_EQ(std::memcmp(&i1, tw + 2 * k + 1, 4), 0);
                ASSERT_EQ(std::memcmp(&r2, tw + 2 * q + 2 * k, 4), 0);
                ASSERT_EQ(std::memcmp(&i2, tw + 2 * q + 2 * k + 1, 4), 0);
            }
        }
    }
    EXPECT_EQ(ae_fft_detail::cached_twiddles(1 << (ae_fft_detail::kTwiddleCacheMaxLog + 1), 16), nullptr);
}

// Tables built for a longer length (strided reads, the gather path past the
// cache) give the twin the same results as the portable form too.
TEST(AeFftKernels, Avx2FormAgreesWithPortableOnSharedAndLargeTables) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    KernelGuard guard;
    struct Case {
        int tableLength, n;
    };
    for (const Case c : {Case{1024, 256}, Case{1024, 512}, Case{4096, 1024}, Case{16384, 16384}}) {
        for (int isgn : {1, -1}) {
            Work wp(c.tableLength), wv(c.tableLength);
            auto warm = Random(c.tableLength, 1);
            auto warm2 = warm;
            // These calls exist only to size the tables. The shorter transforms below then find
            // tables that are already large enough and read them with a stride.
            ae_rdft_f(c.tableLength, 1, warm.data(), wp.ip.data(), wp.w.data());
            ae_rdft_f(c.tableLength, 1, warm2.data(), wv.ip.data(), wv.w.data());
            const auto x = Random(c.n, 40u + c.n);
            auto p = x, v = x, cp = x, cv = x;
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForcePortable);
            ae_rdft_f(c.n, isgn, p.data(), wp.ip.data(), wp.w.data());
            ae_cdft_f(c.n, isgn, cp.data(), wp.ip.data(), wp.w.data());
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kForceAvx2IfAvailable);
            ae_rdft_f(c.n, isgn, v.data(), wv.ip.data(), wv.w.data());
            ae_cdft_f(c.n, isgn, cv.data(), wv.ip.data(), wv.w.data());
            for (int i = 0; i < c.n; ++i) {
                ASSERT_NEAR(p[i], v[i], 1e-5f * c.n) << "rdft " << c.tableLength << "/" << c.n << " i=" << i;
                ASSERT_NEAR(cp[i], cv[i], 1e-5f * c.n) << "cdft " << c.tableLength << "/" << c.n << " i=" << i;
            }
        }
    }
}

// The two forms round differently (the twin fuses multiply-adds), so the
// output of a public call shows bit for bit which form ran.
TEST(AeFftKernels, SwitchAndOverrideChooseTheFormThatRuns) {
    KernelGuard guard;
    const int n = 1024;
    const auto x = Random(n, 123);
    Work tables(n);
    {
        auto t = x;
        ae_cdft_f(n, 1, t.data(), tables.ip.data(), tables.w.data());  // builds the table
    }
    // Rebuilds the forward ae_cdft_f from its two steps, reordering and then the butterfly stages,
    // with the form named explicitly so that no switch takes part. The reordering writes its index
    // table from ip[2] on, so it works on a copy of ip; ip[0], the twiddle table size, is left as
    // it was.
    auto direct = [&](QixAeKernel k) {
        auto a = x;
        std::vector<int> ip(tables.ip);
        ae_bit_reverse(n, ip.data() + 2, a.data());
        ae_fft_detail::cft_stages(n / 2, 1.f, a.data(), tables.w.data(), ip[0], k);
        return a;
    };
    const auto portable = direct(QixAeKernel::kPortable);
    const bool avx = QixAeCpuHasAvx2Fma();
    const auto twin = avx ? direct(QixAeKernel::kAvx2Fma) : portable;
    if (avx) {
        // If both forms gave the same bits, the loop below would pass whichever one ran.
        ASSERT_FALSE(BitEqual(portable, twin)) << "the forms must be told apart";
    }
    for (const auto& c : qix_test::KernelChoiceCases(avx)) {
        g_SetToSupportAvx(c.allowed);
        QixAeSetKernelOverrideForTest(c.mode);
        auto a = x;
        // Each case starts from the built tables, so only the choice of form can change the
        // output.
        std::vector<int> ip(tables.ip);
        ae_cdft_f(n, 1, a.data(), ip.data(), tables.w.data());
        EXPECT_TRUE(BitEqual(a, c.wantTwin ? twin : portable))
            << "allowed " << c.allowed << " override " << static_cast<int>(c.mode);
    }
}

TEST(AeFftRealTime, EveryTransformStaysOffTheHeapAndLocks) {
    const int n = 1024;
    Work wk(n);
    // Sized n + 1 with t at n/2 + 1, which covers the half-length cosine call below: it works on
    // 513 values.
    const std::vector<float> x = Random(n + 1, 3);
    std::vector<float> a = x, t(n / 2 + 1);
    // Warm-up builds the largest tables every later call reads.
    ae_ddct_f(n, -1, a.data(), wk.ip.data(), wk.w.data());
    ae_rdft_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
    // Opened after the buffers and tables exist, so the scope covers only the transforms and the
    // copy into storage already held.
    qix_test::AudioThreadScope rt("fft transforms");
    for (int f = 0; f < 20; ++f) {
        // Fresh input on each round keeps the values bounded. The forward and inverse pair alone
        // multiplies the data by n/2 = 512, which would overflow a float within 20 rounds.
        std::copy(x.begin(), x.end(), a.begin());
        ae_rdft_f(n, 1, a.data(), wk.ip.data(), wk.w.data());
        ae_rdft_f(n, -1, a.data(), wk.ip.data(), wk.w.data());
        ae_cdft_f(n, f & 1 ? 1 : -1, a.data(), wk.ip.data(), wk.w.data());
        ae_ddct_f(n, f & 1 ? 1 : -1, a.data(), wk.ip.data(), wk.w.data());
        ae_ddst_f(n, f & 1 ? 1 : -1, a.data(), wk.ip.data(), wk.w.data());
        ae_dfct_f(n / 2, a.data(), t.data(), wk.ip.data(), wk.w.data());
        ae_dfst_f(n / 2, a.data(), t.data(), wk.ip.data(), wk.w.data());
    }
}

}  // namespace
