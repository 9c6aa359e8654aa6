// The in-house transforms worked in place against the shared windowed pair
// (dsp/echo/common/EchoFft.h) they stand in for: the same bits, signed zeros
// included, which the canceller's outputs depend on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/inhouse/VornFft.h"

namespace EchoCancellerOpt {
namespace {

bool SameBits(const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; }

// Inputs that reach the edges: a strong Nyquist component (slot 1 of the
// packed transform), a constant (bin 0 only), silence, and wide-range noise.
std::vector<std::vector<float>> Frames() {
    std::vector<std::vector<float>> f;
    std::mt19937 rng(5);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    std::vector<float> v(1024);
    for (int i = 0; i < 1024; ++i) v[i] = (i % 2 ? -0.8f : 0.8f) + 0.01f * nd(rng);
    f.push_back(v);
    f.emplace_back(1024, 0.25f);
    f.emplace_back(1024, 0.0f);
    for (int i = 0; i < 1024; ++i) v[i] = nd(rng) * std::pow(10.0f, static_cast<float>(i % 7) - 3.0f);
    f.push_back(v);
    return f;
}

TEST(VornFft, AnalysisMatchesTheSharedRealFormWithItsPowers) {
    for (const std::vector<float>& in : Frames()) {
        std::vector<float> ref(1024);
        AAEC::AAEC_wfft_1024_real(in.data(), ref.data());
        // nbins is raised to a multiple of 4 (capped at 512); the powers
        // beyond it stay as they were.
        for (int nbins : {512, 84, 5, 1, 510}) {
            const int n = std::min(512, (nbins + 3) / 4 * 4);
            std::vector<float> block(1536, -7.0f);
            int ip[20] = {0};
            Vorn_Wfft_1024(ip, in.data(), block.data(), block.data() + 1024, true, nbins);
            ASSERT_TRUE(SameBits(ref.data(), block.data(), 1024)) << "nbins " << nbins;
            for (int k = 0; k < 512; ++k) {
                const float want = k < n ? ref[2 * k] * ref[2 * k] + ref[2 * k + 1] * ref[2 * k + 1] : -7.0f;
                ASSERT_TRUE(SameBits(&want, &block[1024 + k], 1)) << "bin " << k << " nbins " << nbins;
            }
        }
    }
}

TEST(VornFft, SynthesisHopMatchesTheSharedInverseThenOverlapAdd) {
    // Consecutive hops through one overlap buffer, spectra with bin 0's
    // imaginary part set (it must not reach the output); a silent hop and a
    // subnormal one, whose windowed samples round to signed zeros.
    std::vector<float> olaRef(1024, 0.0f), ola(1024, 0.0f), scratch(1024), x(1024), spectrum(1024);
    std::vector<float> dstRef(480), dst(480);
    std::mt19937 rng(9);
    std::normal_distribution<float> nd(0.0f, 1.0f);
    for (int hop = 0; hop < 6; ++hop) {
        for (float& s : spectrum) s = nd(rng) * (hop == 3 ? 0.0f : hop == 4 ? 1e-42f : 50.0f);
        spectrum[1] = 3.0f;
        AAEC::AAEC_wifft_1024_real(spectrum.data(), x.data());
        for (int n = 0; n < 480; ++n) dstRef[n] = olaRef[n] = olaRef[n + 480] + x[n];
        for (int n = 480; n < 544; ++n) olaRef[n] = olaRef[n + 480] + x[n];
        for (int n = 544; n < 1024; ++n) olaRef[n] = 0.0f + x[n];
        Vorn_WifftOverlapAdd_1024(spectrum.data(), scratch.data(), ola.data(), dst.data());
        ASSERT_TRUE(SameBits(dstRef.data(), dst.data(), 480)) << "hop " << hop;
        ASSERT_TRUE(SameBits(olaRef.data(), ola.data(), 1024)) << "hop " << hop;
    }
}

}  // namespace
}  // namespace EchoCancellerOpt
