#include "dsp/echo/inhouse/VornFft.h"

#include <algorithm>

#include "dsp/echo/common/EchoFft.h"
#include "dsp/echo/inhouse/EchoCancellerGen1Config.h"

namespace EchoCancellerOpt {

void Vorn_Wfft_1024(int* ip, const float* in, float* spec, float* power, bool simd, int nbins) {
    AAEC::AAEC_wfft_1024(ip, in, spec, simd);
    const int n = std::min(512, std::max(0, (nbins + 3) / 4 * 4));
    for (int k = 0; k < n; ++k) power[k] = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
}

void Vorn_Wifft_1024(int* ip, const float* spec, float* out, bool simd) {
    AAEC::AAEC_wifft_1024(ip, spec, out, simd);
}

}  // namespace EchoCancellerOpt

namespace EchoCanceller {

void Wfft_1024(int* ip, const float* in, SubbandData& block, bool simd) {
    float spec[2 * kBins];
    AAEC::AAEC_wfft_1024(ip, in, spec, simd);
    for (int k = 0; k < kBins; ++k) {
        block.re[k] = spec[2 * k];
        block.im[k] = spec[2 * k + 1];
        block.pow[k] = spec[2 * k] * spec[2 * k] + spec[2 * k + 1] * spec[2 * k + 1];
    }
}

void Wifft_1024(int* ip, const SubbandData& block, float* out, bool simd) {
    float spec[2 * kBins];
    for (int k = 0; k < kBins; ++k) {
        spec[2 * k] = block.re[k];
        spec[2 * k + 1] = block.im[k];
    }
    AAEC::AAEC_wifft_1024(ip, spec, out, simd);
}

}  // namespace EchoCanceller
