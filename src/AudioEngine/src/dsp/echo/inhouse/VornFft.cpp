#include "dsp/echo/inhouse/VornFft.h"

#include <algorithm>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"

namespace EchoCancellerOpt {

void Vorn_Wfft_1024(int* ip, const float* in, float* spectrum, float* power, bool simd, int nbins) {
    if (simd) AAEC::AAEC_wfft_1024_real(in, spectrum);
    else AAEC::AAEC_wfft_1024(ip, in, spectrum, false);
    const int n = std::min(512, std::max(0, (nbins + 3) / 4 * 4));
    for (int k = 0; k < n; ++k) power[k] = spectrum[2 * k] * spectrum[2 * k] + spectrum[2 * k + 1] * spectrum[2 * k + 1];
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
