// The echo cancellers' FFT routines against a direct DFT in double, the
// window identities and the windowed round trips.
#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/common/EchoFftInternal.h"
#include "dsp/echo/common/EchoFftTables.h"
#include "dsp/echo/common/EchoFpuGuard.h"
#include "dsp/fft/ae_fft.h"
#include "foundation/CpuFeatures.h"
#include "support/AudioThreadHarness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<float> RandomComplex(int points, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> v(2 * points);
    for (auto& x : v) x = u(rng);
    return v;
}

// Direct DFT with the sign convention of the header.
std::vector<double> Dft(const std::vector<float>& a, int isgn) {
    const int p = static_cast<int>(a.size() / 2);
    std::vector<double> out(2 * p);
    for (int k = 0; k < p; ++k) {
        double re = 0, im = 0;
        for (int j = 0; j < p; ++j) {
            const double ph = (isgn >= 0 ? 2.0 : -2.0) * M_PI * static_cast<double>(static_cast<long>(j) * k % p) / p;
            re += a[2 * j] * std::cos(ph) - a[2 * j + 1] * std::sin(ph);
            im += a[2 * j] * std::sin(ph) + a[2 * j + 1] * std::cos(ph);
        }
        out[2 * k] = re;
        out[2 * k + 1] = im;
    }
    return out;
}

double MaxErr(const std::vector<float>& got, const std::vector<double>& want, double scale) {
    double e = 0;
    for (size_t i = 0; i < got.size(); ++i) e = std::max(e, std::fabs(got[i] - want[i] * scale));
    return e;
}

TEST(EchoFft, ComplexTransformsMatchDirectDft) {
    struct Case {
        int points;
        int isgn;
        bool simd;
    };
    const Case cases[] = {{1024, -1, false}, {1024, 1, false}, {1024, -1, true}, {1024, 1, true},
                          {384, -1, false},  {384, 1, false},  {128, -1, false}, {128, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points << " points, isgn " << c.isgn << ", simd " << c.simd);
        std::vector<float> a = RandomComplex(c.points, 7u + c.points);
        const std::vector<double> want = Dft(a, c.isgn);
        int ip[qix_echo::kWorkRecordWords] = {0};
        double scale = 1.0;
        if (c.points == 1024) {
            AAEC::cfft_1024(c.isgn, a.data(), ip, AAEC::Twiddle1024(), c.simd);
            if (c.isgn == 1) scale = 1.0 / 1024;
        } else if (c.points == 384) {
            AAEC::cfft_384(c.isgn, a.data(), ip, AAEC::Twiddle128(), qix_echo::kRot384);
            if (c.isgn == 1) scale = 1.0 / 384;
        } else {
            AAEC::AAEC_cdft(256, c.isgn, a.data(), ip, AAEC::Twiddle128(), false);
        }
        // Float rounding over log2(P) stages of sums of P terms of size ~1.
        EXPECT_LT(MaxErr(a, want, scale), 2e-4 * scale * std::sqrt(c.points));
    }
}

// The simd flag's forms (128-bit with the kernel choice forced portable,
// 256-bit where AVX2 is allowed) against the portable one, transforms and
// windowed pair.
TEST(EchoFft, VectorStagesAreBitIdenticalOnEveryKernel) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        QixAeSetKernelOverrideForTest(mode);
        for (int isgn : {-1, 1}) {
            std::vector<float> a = RandomComplex(1024, 99), b = a;
            int ipa[qix_echo::kWorkRecordWords] = {0}, ipb[qix_echo::kWorkRecordWords] = {0};
            AAEC::cfft_1024(isgn, a.data(), ipa, AAEC::Twiddle1024(), false);
            AAEC::cfft_1024(isgn, b.data(), ipb, AAEC::Twiddle1024(), true);
            EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float)))
                << "mode " << static_cast<int>(mode) << ", isgn " << isgn;
        }
        const std::vector<float> in = RandomComplex(512, 98);
        std::vector<float> sa(1024), sb(1024), oa(1024), ob(1024);
        int ipa[qix_echo::kWorkRecordWords] = {0}, ipb[qix_echo::kWorkRecordWords] = {0};
        AAEC::AAEC_wfft_1024(ipa, in.data(), sa.data(), false);
        AAEC::AAEC_wfft_1024(ipb, in.data(), sb.data(), true);
        AAEC::AAEC_wifft_1024(ipa, sa.data(), oa.data(), false);
        AAEC::AAEC_wifft_1024(ipb, sa.data(), ob.data(), true);
        EXPECT_EQ(0, std::memcmp(sa.data(), sb.data(), sa.size() * sizeof(float))) << "mode " << static_cast<int>(mode);
        EXPECT_EQ(0, std::memcmp(oa.data(), ob.data(), oa.size() * sizeof(float))) << "mode " << static_cast<int>(mode);
    }
}

// The 384-point transform's prepared rotations and vector steps against its
// step-by-step form (get_w per position, portable stages), reached through a
// copy of the rotation table.
TEST(EchoFft, Prepared384IsBitIdentical) {
    std::vector<float> rot(qix_echo::kRot384, qix_echo::kRot384 + 192);
    for (int isgn : {-1, 1}) {
        std::vector<float> a = RandomComplex(384, 41), b = a;
        int ipa[qix_echo::kWorkRecordWords] = {0}, ipb[qix_echo::kWorkRecordWords] = {0};
        AAEC::cfft_384(isgn, a.data(), ipa, AAEC::Twiddle128(), qix_echo::kRot384);
        AAEC::cfft_384(isgn, b.data(), ipb, AAEC::Twiddle128(), rot.data());
        EXPECT_EQ(0, std::memcmp(a.data(), b.data(), a.size() * sizeof(float))) << "isgn " << isgn;
    }
}

// Inputs for the bit-for-bit comparisons of the vector forms: random values
// and the edges where a reordered or fused operation would show (zeros, an
// impulse, subnormals, values whose sums overflow to inf and NaN).
std::vector<std::vector<float>> EdgeInputs(int floats, unsigned seed) {
    std::vector<std::vector<float>> v;
    v.push_back(RandomComplex(floats / 2, seed));
    v.emplace_back(floats, 0.0f);
    v.emplace_back(floats, 0.0f);
    v.back()[2] = 1.0f;
    std::vector<float> sub = RandomComplex(floats / 2, seed + 1);
    for (auto& x : sub) x *= 1e-38f;  // subnormal products and sums
    v.push_back(sub);
    std::vector<float> big = RandomComplex(floats / 2, seed + 2);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (i % 3 == 0 ? 3e38f : 1e30f) * (big[i] < 0 ? -1.f : 1.f);
    v.push_back(big);
    return v;
}

// Equal bits, or NaN in both (a NaN's payload is not part of the result).
bool SameBits(const std::vector<float>& a, const std::vector<float>& b, size_t* at) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
            *at = i;
            return false;
        }
    }
    return true;
}

// The 256-bit stages against the portable ones, stage by stage, for the
// transform lengths and spans the cancellers run (128 and 1024 points; the
// span of the last stage, n/4, is not a middle stage). Span 0 stands for the
// first two stages (spans 2 and 8) done together, with the twiddle vectors
// formed per step and prepared.
TEST(EchoFft, Avx2StagesMatchPortableBitForBit) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    struct Case {
        int n;
        int l;
    };
    const Case cases[] = {{256, 2},  {256, 8},  {256, 32},  {256, 0}, {2048, 2}, {2048, 8},
                          {2048, 32}, {2048, 128}, {2048, 0}, {64, 0},  {128, 0}, {512, 0}, {1024, 0}};
    for (const Case& c : cases) {
        std::vector<float> own(c.n / 4);
        AAEC::AAEC_makewt(c.n / 4, own.data());
        const float* w = c.n == 256 ? AAEC::Twiddle128() : c.n == 2048 ? AAEC::Twiddle1024() : own.data();
        int i = 0;
        for (const std::vector<float>& in : EdgeInputs(c.n, 5u + c.l)) {
            SCOPED_TRACE(testing::Message() << c.n << " floats, span " << c.l << ", input " << i++);
            std::vector<float> want = in, got = in;
            size_t at = 0;
            if (c.l == 0) {
                qix_echo::CftMiddleStagePortable(c.n, 2, want.data(), w);
                qix_echo::CftMiddleStagePortable(c.n, 8, want.data(), w);
                qix_echo::CftFirstTwoStagesAvx2(c.n, got.data(), w);
                EXPECT_TRUE(SameBits(want, got, &at)) << "first difference at " << at;
                std::vector<float> table(qix_echo::FirstTwoStagesFloats(c.n));
                qix_echo::PrepareFirstTwoStagesAvx2(c.n, w, table.data());
                got = in;
                qix_echo::CftFirstTwoStagesAvx2(c.n, got.data(), w, table.data());
                EXPECT_TRUE(SameBits(want, got, &at)) << "prepared: first difference at " << at;
                continue;
            }
            qix_echo::CftMiddleStagePortable(c.n, c.l, want.data(), w);
            if (c.l == 2) {
                qix_echo::CftFirstStageAvx2(c.n, got.data(), w);
            } else {
                qix_echo::CftMiddleStageAvx2(c.n, c.l, got.data(), w);
            }
            EXPECT_TRUE(SameBits(want, got, &at)) << "first difference at " << at;
        }
    }
}

// The 256-bit radix-3 step against the step written out in scalar form.
TEST(EchoFft, Avx2Radix3StepMatchesScalarBitForBit) {
    if (!QixAeCpuHasAvx2Fma()) GTEST_SKIP() << "no AVX2+FMA";
    const std::vector<float> w1 = RandomComplex(384, 61), w2 = RandomComplex(384, 62);
    int n = 0;
    for (const std::vector<float>& x0 : EdgeInputs(256, 63)) {
        SCOPED_TRACE(testing::Message() << "input " << n++);
        const std::vector<float> x1 = RandomComplex(128, 64 + n), x2 = x0;
        std::vector<float> want(768), got(768);
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 256; k += 2) {
                const int i = k + 256 * r;
                want[i] = x0[k] + (w1[i] * x1[k] - w1[i + 1] * x1[k + 1]) + (w2[i] * x2[k] - w2[i + 1] * x2[k + 1]);
                want[i + 1] =
                    x0[k + 1] + (w1[i] * x1[k + 1] + w1[i + 1] * x1[k]) + (w2[i] * x2[k + 1] + w2[i + 1] * x2[k]);
            }
        }
        qix_echo::Radix3Combine384Avx2(x0.data(), x1.data(), x2.data(), w1.data(), w2.data(), got.data());
        size_t at = 0;
        EXPECT_TRUE(SameBits(want, got, &at)) << "first difference at " << at;
    }
}

// The whole 384-point transform on each kernel choice against its
// step-by-step portable form (reached through a copy of the rotation table).
TEST(EchoFft, Prepared384IsBitIdenticalOnEveryKernel) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    std::vector<float> rot(qix_echo::kRot384, qix_echo::kRot384 + 192);
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        for (int isgn : {-1, 1}) {
            int i = 0;
            for (const std::vector<float>& in : EdgeInputs(768, 71)) {
                SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", isgn " << isgn << ", input "
                                                << i++);
                std::vector<float> a = in, b = in;
                int ipa[qix_echo::kWorkRecordWords] = {0}, ipb[qix_echo::kWorkRecordWords] = {0};
                QixAeSetKernelOverrideForTest(mode);
                AAEC::cfft_384(isgn, a.data(), ipa, AAEC::Twiddle128(), qix_echo::kRot384);
                AAEC::cfft_384(isgn, b.data(), ipb, AAEC::Twiddle128(), rot.data());
                size_t at = 0;
                EXPECT_TRUE(SameBits(b, a, &at)) << "first difference at " << at;
            }
        }
    }
}

// The windowed 1024-point pair against its steps written out (window, the
// complex transform, the Hermitian extension, the real parts through the
// synthesis window), on both simd flags and every kernel choice.
TEST(EchoFft, Windowed1024PairMatchesItsStepsBitForBit) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        for (bool simd : {false, true}) {
            int i = 0;
            for (const std::vector<float>& in : EdgeInputs(1024, 77)) {
                SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", simd " << simd << ", input "
                                                << i++);
                int ip[qix_echo::kWorkRecordWords] = {0}, ipRef[qix_echo::kWorkRecordWords] = {0};
                std::vector<float> x(2048);
                for (int k = 0; k < 1024; ++k) {
                    x[2 * k] = in[k] * qix_echo::kWinFft1024[k];
                    x[2 * k + 1] = 0.0f;
                }
                AAEC::cfft_1024(-1, x.data(), ipRef, AAEC::Twiddle1024(), false);
                const std::vector<float> wantSpectrum(x.begin(), x.begin() + 1024);
                for (int k = 0; k < 512; ++k) {
                    x[2 * k] = in[2 * k];
                    x[2 * k + 1] = in[2 * k + 1];
                }
                x[1024] = x[1025] = 0.0f;
                for (int k = 513; k < 1024; ++k) {
                    x[2 * k] = in[2 * (1024 - k)];
                    x[2 * k + 1] = -in[2 * (1024 - k) + 1];
                }
                AAEC::cfft_1024(1, x.data(), ipRef, AAEC::Twiddle1024(), false);
                std::vector<float> wantOut(1024);
                for (int k = 0; k < 1024; ++k) wantOut[k] = x[2 * k] * qix_echo::kWinIfft1024[k];

                QixAeSetKernelOverrideForTest(mode);
                std::vector<float> spectrum(1024), out(1024);
                AAEC::AAEC_wfft_1024(ip, in.data(), spectrum.data(), simd);
                AAEC::AAEC_wifft_1024(ip, in.data(), out.data(), simd);
                QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
                size_t at = 0;
                EXPECT_TRUE(SameBits(wantSpectrum, spectrum, &at)) << "spectrum: first difference at " << at;
                EXPECT_TRUE(SameBits(wantOut, out, &at)) << "output: first difference at " << at;
                EXPECT_EQ(ip[0], 512);
            }
        }
    }
}

// The windowed 384-point pair on each kernel choice against its definition
// written out over the step-by-step transform (reached through a copy of the
// rotation table): window, zero imaginary parts, transform, the first 384
// floats kept; the Hermitian extension, transform, real parts windowed.
// Edge inputs as real frames and as half spectra, so zero signs, subnormals
// and overflow pass through the fused forms as through the steps.
TEST(EchoFft, Windowed384PairIsBitIdenticalOnEveryKernel) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    std::vector<float> rot(qix_echo::kRot384, qix_echo::kRot384 + 192);
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        int i = 0;
        for (const std::vector<float>& in : EdgeInputs(384, 91)) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", input " << i++);
            int ip[qix_echo::kWorkRecordWords] = {0}, ipRef[qix_echo::kWorkRecordWords] = {0};
            std::vector<float> x(768);
            for (int k = 0; k < 384; ++k) {
                x[2 * k] = in[k] * qix_echo::kWinFft384[k];
                x[2 * k + 1] = 0.0f;
            }
            AAEC::cfft_384(-1, x.data(), ipRef, AAEC::Twiddle128(), rot.data());
            const std::vector<float> wantSpectrum(x.begin(), x.begin() + 384);
            for (int k = 0; k < 192; ++k) {
                x[2 * k] = in[2 * k];
                x[2 * k + 1] = in[2 * k + 1];
            }
            x[384] = x[385] = 0.0f;
            for (int k = 193; k < 384; ++k) {
                x[2 * k] = in[2 * (384 - k)];
                x[2 * k + 1] = -in[2 * (384 - k) + 1];
            }
            AAEC::cfft_384(1, x.data(), ipRef, AAEC::Twiddle128(), rot.data());
            std::vector<float> wantOut(384);
            for (int k = 0; k < 384; ++k) wantOut[k] = x[2 * k] * qix_echo::kWinIfft384[k];

            QixAeSetKernelOverrideForTest(mode);
            std::vector<float> spectrum(384), out(384);
            AAEC::AAEC_wfft_384(ip, in.data(), spectrum.data());
            AAEC::AAEC_wifft_384(ip, in.data(), out.data());
            QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone);
            size_t at = 0;
            EXPECT_TRUE(SameBits(wantSpectrum, spectrum, &at)) << "spectrum: first difference at " << at;
            EXPECT_TRUE(SameBits(wantOut, out, &at)) << "output: first difference at " << at;
            EXPECT_EQ(ip[0], 64);
        }
    }
}

TEST(EchoFft, WorkRecordRecordsPreparedSize) {
    int ip[qix_echo::kWorkRecordWords] = {0};
    std::vector<float> a = RandomComplex(1024, 3);
    AAEC::cfft_1024(-1, a.data(), ip, AAEC::Twiddle1024(), false);
    EXPECT_EQ(512, ip[0]);
    EXPECT_EQ(1, ip[1]);
}

TEST(EchoFft, GetWQuadrants) {
    float w[2];
    AAEC::get_w(-1, 96, qix_echo::kRot384, w);
    EXPECT_NEAR(0.0f, w[0], 1e-7);
    EXPECT_NEAR(-1.0f, w[1], 1e-7);
    for (int isgn : {-1, 1}) {
        for (int m : {0, 1, 95, 200, 300, 383, 400, 767}) {
            AAEC::get_w(isgn, m, qix_echo::kRot384, w);
            EXPECT_NEAR(std::cos(2 * M_PI * m / 384), w[0], 1e-6) << m;
            EXPECT_NEAR(isgn * std::sin(2 * M_PI * m / 384), w[1], 1e-6) << m;
        }
    }
}

TEST(EchoFft, WindowsHoldTheirIdentities) {
    // 1024 points, hop 480: closed form and perfect overlap-add.
    EXPECT_NEAR(0.00326568f, qix_echo::kWinFft1024[0], 1e-7);
    EXPECT_FLOAT_EQ(1.0f, qix_echo::kWinFft1024[500]);
    for (int n = 0; n < 480; ++n) {
        double s = 0;
        for (int k = n; k < 1024; k += 480) s += qix_echo::kWinFft1024[k] * qix_echo::kWinIfft1024[k];
        ASSERT_NEAR(1.0, s, 1e-5) << n;
    }
    EXPECT_NEAR(0.53125f, AAEC::WinPower(), 1e-6);
    // 384 points, hop 160: transcribed half, symmetric, dual synthesis.
    for (int n = 0; n < 192; ++n) ASSERT_EQ(qix_echo::kWinFft384[n], qix_echo::kWinFft384[383 - n]);
    EXPECT_NEAR(0.135266f, qix_echo::kWinFft384[0], 1e-7);
    EXPECT_NEAR(0.921418f, qix_echo::kWinFft384[191], 1e-7);
    // Stated to six decimals; the transcribed window carries 5e-7 of rounding.
    EXPECT_NEAR(0.134889f, qix_echo::kWinIfft384[0], 2e-6);
    EXPECT_NEAR(0.918063f, qix_echo::kWinIfft384[191], 2e-6);
    for (int n = 0; n < 160; ++n) {
        double s = 0;
        for (int k = n; k < 384; k += 160) s += qix_echo::kWinFft384[k] * qix_echo::kWinIfft384[k];
        ASSERT_NEAR(1.0, s, 1e-5) << n;
    }
}

// The real-input form of the 1024-point pair against the complex form (and
// so against the direct DFT the complex form is checked on): both kernel
// forms of dsp/fft, the same half spectrum and the same windowed output to
// float rounding.
// Analysis, synthesis and overlap-add of the real-input pair at hop 480
// reproduce a sum of low tones 544 samples late.
void CheckRealRoundTrip() {
    const int n = 1024, hop = 480, frames = 12;
    std::vector<float> x(hop * frames);
    for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.3 * std::sin(0.05 * i) + 0.2 * std::sin(0.4 * i + 1.0));
    std::vector<float> buf(n, 0.f), acc(n, 0.f), y, spectrum(n), out(n);
    for (int f = 0; f < frames; ++f) {
        std::memmove(buf.data(), buf.data() + hop, (n - hop) * sizeof(float));
        std::memcpy(buf.data() + n - hop, x.data() + f * hop, hop * sizeof(float));
        AAEC::AAEC_wfft_1024_real(buf.data(), spectrum.data());
        AAEC::AAEC_wifft_1024_real(spectrum.data(), out.data());
        for (int i = 0; i < n; ++i) acc[i] += out[i];
        y.insert(y.end(), acc.begin(), acc.begin() + hop);
        std::memmove(acc.data(), acc.data() + hop, (n - hop) * sizeof(float));
        std::fill(acc.begin() + (n - hop), acc.end(), 0.f);
    }
    for (size_t i = 3 * hop; i < y.size(); ++i) ASSERT_NEAR(y[i], x[i - (n - hop)], 2e-4) << i;
}

TEST(EchoFft, RealInputPairAgreesWithComplexForm) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    std::vector<float> in(1024);
    for (auto& v : in) v = u(rng);
    int ip[qix_echo::kWorkRecordWords] = {0};
    std::vector<float> want(1024), got(1024), outWant(1024), outGot(1024);
    AAEC::AAEC_wfft_1024(ip, in.data(), want.data(), false);
    AAEC::AAEC_wifft_1024(ip, want.data(), outWant.data(), false);
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        QixAeSetKernelOverrideForTest(mode);
        AAEC::AAEC_wfft_1024_real(in.data(), got.data());
        double e = 0, m = 0;
        for (int i = 0; i < 1024; ++i) {
            e = std::max(e, static_cast<double>(std::fabs(got[i] - want[i])));
            m = std::max(m, static_cast<double>(std::fabs(want[i])));
        }
        EXPECT_LT(e, 2e-6 * m) << static_cast<int>(mode);
        EXPECT_EQ(got[1], 0.f);
        AAEC::AAEC_wifft_1024_real(want.data(), outGot.data());
        for (int i = 0; i < 1024; ++i) ASSERT_NEAR(outGot[i], outWant[i], 1e-6) << i;
    }
    CheckRealRoundTrip();
}

// The real-input pair against its recipe written out plainly: window, the
// packed real transform of dsp/fft, conjugate, bin 0's imaginary part +0 (and
// back: conjugate, Nyquist and bin 0's imaginary part 0, transform, times
// 1/512, times the synthesis window). Same steps, so the same bits: signed
// zeros, subnormals (where the order of the two products shows) and
// infinities, in separate and shared buffers, both kernel forms.
void PlainReal(int isgn, std::vector<float> x, float* out) {
    std::vector<int> ip(2 + 32, 0);
    std::vector<float> w(512);
    if (isgn > 0) {
        for (int i = 0; i < 1024; ++i) x[i] *= qix_echo::kWinFft1024[i];
        ae_rdft_f(1024, 1, x.data(), ip.data(), w.data());
        for (int i = 3; i < 1024; i += 2) x[i] = -x[i];
        x[1] = 0.0f;
        std::memcpy(out, x.data(), sizeof(float) * 1024);
        return;
    }
    for (int i = 3; i < 1024; i += 2) x[i] = -x[i];
    x[1] = 0.0f;
    ae_rdft_f(1024, -1, x.data(), ip.data(), w.data());
    for (int i = 0; i < 1024; ++i) out[i] = x[i] * (1.0f / 512.0f) * qix_echo::kWinIfft1024[i];
}

std::vector<std::vector<float>> RealPairInputs() {
    std::mt19937 rng(33);
    std::uniform_real_distribution<float> u(-1.f, 1.f);
    const float inf = std::numeric_limits<float>::infinity();
    const float den = std::numeric_limits<float>::denorm_min();
    std::vector<std::vector<float>> in(5, std::vector<float>(1024));
    for (int i = 0; i < 1024; ++i) {
        in[0][i] = 100.f * u(rng);
        in[1][i] = u(rng) < 0 ? -0.0f : 0.0f;
        in[2][i] = std::round(200.f * u(rng)) * den;
        in[3][i] = u(rng) * 1e-36f;
        in[4][i] = i % 97 == 5 ? (u(rng) < 0 ? -inf : inf) : u(rng);
    }
    for (auto& v : in) v[1] = 3.0f;  // a Nyquist value / a bin 0 imaginary part
    return in;
}

TEST(EchoFft, RealInputPairMatchesItsPlainStepsBitForBit) {
    struct Restore {
        ~Restore() { QixAeSetKernelOverrideForTest(QixAeKernelOverride::kNone); }
    } restore;
    const auto inputs = RealPairInputs();
    for (auto mode : {QixAeKernelOverride::kForcePortable, QixAeKernelOverride::kForceAvx2IfAvailable}) {
        QixAeSetKernelOverrideForTest(mode);
        for (size_t c = 0; c < inputs.size(); ++c) {
            const std::vector<float>& in = inputs[c];
            for (int isgn : {1, -1}) {
                std::vector<float> want(1024), got(1024, 7.f), shared = in;
                PlainReal(isgn, in, want.data());
                if (isgn > 0) {
                    AAEC::AAEC_wfft_1024_real(in.data(), got.data());
                    AAEC::AAEC_wfft_1024_real(shared.data(), shared.data());
                } else {
                    AAEC::AAEC_wifft_1024_real(in.data(), got.data());
                    AAEC::AAEC_wifft_1024_real(shared.data(), shared.data());
                }
                const std::string at = "mode " + std::to_string(static_cast<int>(mode)) + " input " +
                                       std::to_string(c) + " isgn " + std::to_string(isgn);
                EXPECT_EQ(0, std::memcmp(want.data(), got.data(), sizeof(float) * 1024)) << at;
                EXPECT_EQ(0, std::memcmp(want.data(), shared.data(), sizeof(float) * 1024)) << at << " in place";
            }
        }
    }
}

// The tables built from their kept halves are bit for bit the full tables
// the generator wrote before the fold. Change detector: the FNV-1a hashes of
// the earlier full tables' bytes.
uint64_t Fnv1a(const float* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n * sizeof(float); ++i) {
        h ^= b[i];
        h *= 1099511628211ull;
    }
    return h;
}

TEST(EchoFftTables, FoldedTablesAreTheFullTablesBitForBit) {
    EXPECT_EQ(Fnv1a(qix_echo::kWinFft1024, 1024), 0xf3b57b4ad44d3aefull);
    EXPECT_EQ(Fnv1a(qix_echo::kWinIfft1024, 1024), 0xa4eed04a9f2f9460ull);
    EXPECT_EQ(Fnv1a(qix_echo::kWinFft384, 384), 0x52aeb7ae97a998a3ull);
    EXPECT_EQ(Fnv1a(qix_echo::kWinIfft384, 384), 0xafaddf6ff7fec66full);
    EXPECT_EQ(Fnv1a(qix_echo::kRot384, 192), 0xbe53131d6f05f956ull);
    static_assert(sizeof(qix_echo::kWinFft1024) == 1024 * sizeof(float), "full table");
    for (int n = 0; n < 512; ++n) ASSERT_EQ(qix_echo::kWinFft1024[n], qix_echo::kWinFft1024[1023 - n]) << n;
    for (int n = 0; n < 192; ++n) ASSERT_EQ(qix_echo::kWinIfft384[n], qix_echo::kWinIfft384[383 - n]) << n;
    for (int n = 0; n < 64; ++n) ASSERT_EQ(qix_echo::kWinIfft1024[n], 0.f) << n;
    for (int n = 544; n < 1024; ++n) ASSERT_EQ(qix_echo::kWinIfft1024[n], qix_echo::kWinFft1024[n]) << n;
}

TEST(EchoFft, ImpulseGivesFirstWindowValueInEveryBin) {
    std::vector<float> in(1024, 0.f), spectrum(1024);
    in[0] = 1.f;
    int ip[qix_echo::kWorkRecordWords] = {0};
    AAEC::AAEC_wfft_1024(ip, in.data(), spectrum.data(), true);
    for (int k = 0; k < 512; ++k) {
        ASSERT_NEAR(0.00326568f, spectrum[2 * k], 1e-7) << k;
        ASSERT_NEAR(0.0f, spectrum[2 * k + 1], 1e-7) << k;
    }
}

// Analysis, synthesis and overlap-add at the hop reproduce the input delayed
// by N - hop samples. The Nyquist bin is not stored, so the signal is a sum of
// tones well below it (white noise loses its Nyquist share, about 1e-2).
// The 384-point window does not taper (0.135 at its ends), so even a low
// tone has a Nyquist share of about w[0] (|x[0]| + |x[383]|) / 2 / 384 per
// frame, ~2e-4 here; the 1024-point window ends at 0.003.
void CheckRoundTrip(int n, int hop, bool simd, double tol) {
    const int frames = 12;
    std::vector<float> x(hop * frames);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i);
        x[i] = static_cast<float>(0.3 * std::sin(0.05 * t) + 0.2 * std::sin(0.4 * t + 1.0) + 0.1 * std::sin(0.9 * t));
    }
    std::vector<float> buf(n, 0.f), acc(n, 0.f), y;
    std::vector<float> spectrum(n), out(n);
    int ip[qix_echo::kWorkRecordWords] = {0};
    for (int f = 0; f < frames; ++f) {
        std::memmove(buf.data(), buf.data() + hop, (n - hop) * sizeof(float));
        std::memcpy(buf.data() + n - hop, x.data() + f * hop, hop * sizeof(float));
        if (n == 1024) {
            AAEC::AAEC_wfft_1024(ip, buf.data(), spectrum.data(), simd);
            AAEC::AAEC_wifft_1024(ip, spectrum.data(), out.data(), simd);
        } else {
            AAEC::AAEC_wfft_384(ip, buf.data(), spectrum.data());
            AAEC::AAEC_wifft_384(ip, spectrum.data(), out.data());
        }
        for (int i = 0; i < n; ++i) acc[i] += out[i];
        y.insert(y.end(), acc.begin(), acc.begin() + hop);
        std::memmove(acc.data(), acc.data() + hop, (n - hop) * sizeof(float));
        std::fill(acc.begin() + (n - hop), acc.end(), 0.f);
    }
    const int delay = n - hop;
    double err = 0;
    for (size_t i = static_cast<size_t>(n); i < y.size(); ++i) err = std::max(err, double(std::fabs(y[i] - x[i - delay])));
    EXPECT_LT(err, tol) << n << " points";
}

TEST(EchoFft, WindowedRoundTripDelaysByOverlap) {
    CheckRoundTrip(1024, 480, false, 1e-5);
    CheckRoundTrip(1024, 480, true, 1e-5);
    CheckRoundTrip(384, 160, false, 3e-4);
}

TEST(EchoFft, InverseIgnoresNyquistAndImaginaryOutput) {
    // A spectrum with only bin 0 real: the inverse is flat before windowing.
    std::vector<float> spectrum(1024, 0.f), out(1024);
    spectrum[0] = 1024.f;
    int ip[qix_echo::kWorkRecordWords] = {0};
    AAEC::AAEC_wifft_1024(ip, spectrum.data(), out.data(), false);
    for (int i = 0; i < 1024; ++i) ASSERT_NEAR(qix_echo::kWinIfft1024[i], out[i], 1e-5) << i;
}

TEST(EchoFft, WindowedTransformsDoNotAllocate) {
    std::vector<float> in(1024, 0.1f), spectrum(1024), out(1024);
    int ip[qix_echo::kWorkRecordWords] = {0};
    AAEC::Twiddle1024();
    AAEC::Twiddle128();
    qix_test::AudioThreadScope rt("echo fft");
    AAEC::AAEC_wfft_1024(ip, in.data(), spectrum.data(), true);
    AAEC::AAEC_wifft_1024(ip, spectrum.data(), out.data(), true);
    AAEC::AAEC_wfft_384(ip, in.data(), spectrum.data());
    AAEC::AAEC_wifft_384(ip, spectrum.data(), out.data());
}

TEST(EchoFpuGuard, SetsFtzDazAndRestoresCallerMode) {
    const unsigned before = qix_echo::CurrentMxcsr();
    {
        qix_echo::ScopedFtzDaz g;
        EXPECT_EQ(before, g.Saved());
        EXPECT_EQ(qix_echo::kFtzDazBits, qix_echo::CurrentMxcsr() & qix_echo::kFtzDazBits);
        volatile float tiny = 1e-39f;  // a denormal input reads as zero under DAZ
        volatile float r = tiny * 1.0f;
        EXPECT_EQ(0.0f, r);
    }
    EXPECT_EQ(before, qix_echo::CurrentMxcsr());
}

}  // namespace
