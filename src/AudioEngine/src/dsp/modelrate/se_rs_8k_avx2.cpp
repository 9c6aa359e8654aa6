// AVX2+FMA twins of the 8 kHz kernels: the same steps, the AVX2 sums and fade.
#include "dsp/modelrate/se_rs_8k.h"
#include "dsp/modelrate/se_rs_kernel_steps.h"

namespace {
const SeRsForm kAvx2 = SE_RS_AVX2_FORM;
}  // namespace

void se_rs_in_8k_avx2(se_pipeline* p, float* out, int32_t n) { In8k(kAvx2, p, out, n); }
void se_rs_out_8k_avx2(se_pipeline* p, const float* in, int32_t n) { Out8k(kAvx2, p, in, n); }
