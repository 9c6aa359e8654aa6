// AVX2+FMA twins of the 16 kHz kernels: the same steps, eight lanes a step
// (the compiler widens the gain loops), the AVX2 fade.
#include "dsp/modelrate/se_rs_16k.h"
#include "dsp/modelrate/se_rs_kernel_steps.h"

namespace {
const SeRsForm kAvx2 = SE_RS_AVX2_FORM;
}  // namespace

void se_rs_in_16k_avx2(se_pipeline* p, float* out, int32_t n) { In16k(kAvx2, p, out, n); }
void se_rs_out_16k_avx2(se_pipeline* p, const float* in, int32_t n) { Out16k(kAvx2, p, in, n); }
