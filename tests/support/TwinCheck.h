#pragma once
// Checks shared by the tests of kernels that come in a portable form and an
// AVX2+FMA twin: a direct DFT in double precision, the twin comparators and a
// seeded signal generator. Header-only; any test thread.
//
//   auto x = qix_test::SeededSignal(160, 7);              // uniform in [-1, 1)
//   auto y = qix_test::DirectRealDft(x.data(), 160);      // 81 bins, double
//   EXPECT_TRUE(qix_test::BitIdentical(p, a, n));
//   EXPECT_TRUE(qix_test::WithinProductBound(p, a, sums, n, 4.0));
//
// The product bound: |p[i] - a[i]| <= k * 2^-24 * sums[i], where sums[i] is
// the sum of the absolute products |w * x| that output i adds up. Two correct
// single-precision evaluations of one sum in different orders (or with fused
// multiply-adds) stay inside it for a small k; a wrong coefficient or a
// missing term does not.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/CpuFeatures.h"

namespace qix_test {

constexpr double kTwinPi = 3.14159265358979323846;

// X[k] = sum over n of x[n] e^(-2 pi i k n / N), k = 0..N-1.
inline std::vector<std::complex<double>> DirectDft(const std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        std::complex<double> s = 0.0;
        for (std::size_t t = 0; t < n; ++t) {
            const double a = -2.0 * kTwinPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            s += x[t] * std::complex<double>(std::cos(a), std::sin(a));
        }
        out[k] = s;
    }
    return out;
}

// Bins 0..N/2 of the DFT of n real samples.
inline std::vector<std::complex<double>> DirectRealDft(const float* x, std::size_t n) {
    std::vector<std::complex<double>> c(n);
    for (std::size_t i = 0; i < n; ++i) c[i] = x[i];
    auto full = DirectDft(c);
    full.resize(n / 2 + 1);
    return full;
}

// Deterministic on every platform: a 32-bit xorshift, 24 bits per sample.
class SeededRandom {
public:
    explicit SeededRandom(uint32_t seed) : m_state(seed * 2654435761u + 0x9e3779b9u) {
        if (m_state == 0) m_state = 1;
    }
    uint32_t NextU32() {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return m_state;
    }
    // Uniform in [-1, 1), multiples of 2^-23.
    float NextSigned() { return static_cast<float>(static_cast<int32_t>(NextU32() >> 8) - (1 << 23)) * 0x1p-23f; }

private:
    uint32_t m_state;
};

// n samples uniform in [-amplitude, amplitude).
inline std::vector<float> SeededSignal(std::size_t n, uint32_t seed, float amplitude = 1.0f) {
    SeededRandom r(seed);
    std::vector<float> v(n);
    for (auto& s : v) s = r.NextSigned() * amplitude;
    return v;
}

// The AVX2+FMA twins may run here (the processor has AVX2 and FMA).
inline bool TwinsRunnable() { return QixAeCpuHasAvx2Fma(); }

inline ::testing::AssertionResult BitIdentical(const float* p, const float* a, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (std::memcmp(p + i, a + i, sizeof(float)) != 0)
            return ::testing::AssertionFailure() << "first difference at " << i << ": " << p[i] << " vs " << a[i];
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult WithinProductBound(const float* p, const float* a, const double* sums, std::size_t n,
                                                     double k) {
    for (std::size_t i = 0; i < n; ++i) {
        const double bound = k * 0x1p-24 * sums[i];
        const double d = std::fabs(static_cast<double>(p[i]) - static_cast<double>(a[i]));
        if (!(d <= bound))
            return ::testing::AssertionFailure() << "at " << i << ": " << p[i] << " vs " << a[i] << ", |diff| " << d
                                                 << " > bound " << bound;
    }
    return ::testing::AssertionSuccess();
}

// Against a double-precision reference under the same bound.
inline ::testing::AssertionResult NearReference(const float* got, const double* want, const double* sums,
                                                std::size_t n, double k) {
    for (std::size_t i = 0; i < n; ++i) {
        const double bound = k * 0x1p-24 * sums[i];
        const double d = std::fabs(static_cast<double>(got[i]) - want[i]);
        if (!(d <= bound))
            return ::testing::AssertionFailure() << "at " << i << ": " << got[i] << " vs " << want[i] << ", |diff| "
                                                 << d << " > bound " << bound;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qix_test
