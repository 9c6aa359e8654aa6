#include "dsp/echo/inhouse/VornFft.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/common/EchoFftTables.h"
#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"

namespace EchoCancellerOpt {

namespace {

// Odd lanes' signs: the imaginary parts of interleaved bins.
inline __m128 ImagSignMask() { return _mm_castsi128_ps(_mm_set_epi32(INT_MIN, 0, INT_MIN, 0)); }

}  // namespace

void Vorn_Wfft_1024(int* ip, const float* in, float* spectrum, float* power, bool simd, int nbins) {
    const int n = std::min(512, std::max(0, (nbins + 3) / 4 * 4));
    if (!simd) {
        AAEC::AAEC_wfft_1024(ip, in, spectrum, false);
        for (int k = 0; k < n; ++k)
            power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
        return;
    }
    // AAEC_wfft_1024_real's steps, worked in place: window, transform,
    // conjugate (the Nyquist value in slot 1 gives way to bin 0's zero).
    float* __restrict x = spectrum;
    const float* __restrict win = qix_echo::kWinFft1024;
    for (int i = 0; i < 1024; ++i) x[i] = in[i] * win[i];
    AAEC::AAEC_rdft_1024(1, x);
    x[1] = 0.0f;
    const __m128 sign = ImagSignMask();
    for (int k = 0; k < 512; k += 4) {
        const __m128 a = _mm_xor_ps(_mm_loadu_ps(x + 2 * k), sign);
        const __m128 b = _mm_xor_ps(_mm_loadu_ps(x + 2 * k + 4), sign);
        _mm_storeu_ps(x + 2 * k, a);
        _mm_storeu_ps(x + 2 * k + 4, b);
        if (k < n) {
            const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            _mm_storeu_ps(power + k, _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
        }
    }
    x[1] = 0.0f;  // +0, as bin 0's imaginary part always was
}

void Vorn_WifftOverlapAdd_1024(const float* spectrum, float* scratch, float* ola, float* dst480) {
    constexpr int kHop = 480, kKeep = 1024 - kHop;
    const __m128 sign = ImagSignMask();
    for (int i = 0; i < 1024; i += 4) _mm_storeu_ps(scratch + i, _mm_xor_ps(_mm_loadu_ps(spectrum + i), sign));
    // Bin 0's imaginary part and the (absent) Nyquist bin do not reach the output.
    scratch[1] = 0.0f;
    AAEC::AAEC_rdft_1024(-1, scratch);
    // Each sample (x * 1/512) * window, as the windowed inverse forms it,
    // added inside the shift: the cleared tail gives 0 + that sample.
    float* __restrict o = ola;
    float* __restrict d = dst480;
    const float* __restrict x = scratch;
    const float* __restrict win = qix_echo::kWinIfft1024;
    const float s = 1.0f / 512.0f;
    for (int n = 0; n < kHop; ++n) {
        const float v = o[n + kHop] + x[n] * s * win[n];
        o[n] = v;
        d[n] = v;
    }
    for (int n = kHop; n < kKeep; ++n) o[n] = o[n + kHop] + x[n] * s * win[n];
    for (int n = kKeep; n < 1024; ++n) o[n] = 0.0f + x[n] * s * win[n];
}

void Vorn_Wifft_1024(int* ip, const float* spectrum, float* out, bool simd) {
    if (simd) AAEC::AAEC_wifft_1024_real(spectrum, out);
    else AAEC::AAEC_wifft_1024(ip, spectrum, out, false);
}

}  // namespace EchoCancellerOpt

namespace EchoCanceller {

void Wfft_1024(int* ip, const float* in, SubbandData& block, bool simd) {
    float spectrum[2 * kBins];
    if (simd) AAEC::AAEC_wfft_1024_real(in, spectrum);
    else AAEC::AAEC_wfft_1024(ip, in, spectrum, false);
    for (int k = 0; k < kBins; ++k) {
        block.re[k] = spectrum[2 * k];
        block.im[k] = spectrum[2 * k + 1];
        block.pow[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
    }
}

void Wifft_1024(int* ip, const SubbandData& block, float* out, bool simd) {
    float spectrum[2 * kBins];
    for (int k = 0; k < kBins; ++k) {
        spectrum[2 * k] = block.re[k];
        spectrum[2 * k + 1] = block.im[k];
    }
    if (simd) AAEC::AAEC_wifft_1024_real(spectrum, out);
    else AAEC::AAEC_wifft_1024(ip, spectrum, out, false);
}

}  // namespace EchoCanceller
