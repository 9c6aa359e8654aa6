/*
 * Holds the low-pass table and runs the shared In8k and Out8k steps with the portable form.
 */
#include "dsp/modelrate/se_rs_8k.h"

#include "dsp/modelrate/se_rs_kernel_steps.h"

// Symmetry maps tap k to 25 - k, an even index to an odd one, so each polyphase half is the other
// reversed.
const float se_rs_lowpass26[26] = {
    -1.4995023e-18f, -0.0026137219f, -0.00052105315f, 0.0067481315f, 0.0027383028f, -0.016086882f,
    -0.009230097f,   0.03284867f,    0.02511955f,     -0.06409221f,  -0.06838313f,  0.1585015f,
    0.43497095f,     0.43497095f,    0.1585015f,      -0.06838313f,  -0.06409221f,  0.02511955f,
    0.03284867f,     -0.009230097f,  -0.016086882f,   0.0027383028f, 0.0067481315f, -0.00052105315f,
    -0.0026137219f,  -1.4995023e-18f,
};

namespace {
const SeRsForm kPortable = SE_RS_PORTABLE_FORM;
}  // namespace

void se_rs_in_8k(se_pipeline* p, float* out, int32_t n) { In8k(kPortable, p, out, n); }
void se_rs_out_8k(se_pipeline* p, const float* in, int32_t n) { Out8k(kPortable, p, in, n); }
