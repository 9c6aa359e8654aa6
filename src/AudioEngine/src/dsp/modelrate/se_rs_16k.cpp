/*
 * Runs the shared 16 kHz gain, delay and fade steps with the portable set of inner routines.
 */
#include "dsp/modelrate/se_rs_16k.h"

#include "dsp/modelrate/se_rs_kernel_steps.h"

namespace {
const SeRsForm kPortable = SE_RS_PORTABLE_FORM;
}  // namespace

void se_rs_in_16k(se_pipeline* p, float* out, int32_t n) { In16k(kPortable, p, out, n); }
void se_rs_out_16k(se_pipeline* p, const float* in, int32_t n) { Out16k(kPortable, p, in, n); }
