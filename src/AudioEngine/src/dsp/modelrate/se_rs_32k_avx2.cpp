// AVX2+FMA twins of the 32 kHz kernels: the same steps and weight
// recurrence, the AVX2 sums and fade.
#include "dsp/modelrate/se_rs_32k.h"
#include "dsp/modelrate/se_rs_kernel_steps.h"

namespace {
const SeRsForm kAvx2 = SE_RS_AVX2_FORM;
}  // namespace

void se_rs_in_32k_avx2(se_pipeline* p, float* out, int32_t n) { In32k(kAvx2, p, out, n, false); }
void se_rs_in_32k_split_avx2(se_pipeline* p, float* out, int32_t n) { In32k(kAvx2, p, out, n, true); }
void se_rs_out_32k_avx2(se_pipeline* p, const float* in, int32_t n) { Out32k(kAvx2, p, in, n); }
void se_rs_band_gains_32k_avx2(se_pipeline* p, const float* gains, int32_t /*offset*/, int32_t n) {
    BandGains32k(p, gains, n);
}
