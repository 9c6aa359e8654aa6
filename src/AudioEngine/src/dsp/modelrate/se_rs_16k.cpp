#include "dsp/modelrate/se_rs_16k.h"

#include "dsp/modelrate/se_rs_kernel_steps.h"

namespace {
const SeRsForm kPortable = {se_rs_fir, se_rs_fir2, se_rs_bypass_finish};
}  // namespace

void se_rs_in_16k(se_pipeline* p, float* out, int32_t n) { In16k(p, out, n); }
void se_rs_out_16k(se_pipeline* p, const float* in, int32_t n) { Out16k(kPortable, p, in, n); }
