/*
 * Holds the filter pair of the two-band bank and binds the shared 32 kHz steps to their portable
 * form. Within a block the splitting input comes first, then any band gains, then output, because
 * the upper band passes between them through the band1 FIFO in the pipeline record.
 */
#include "dsp/modelrate/se_rs_32k.h"

#include "dsp/modelrate/se_rs_kernel_steps.h"

// The header's extern declaration gives this const array external linkage; without that include it
// would be local to this file.
const float se_rs_qmf26_low[26] = {
    0.0030676345f, 0.0016263274f, 0.0008777284f,  0.015085482f,  0.023817305f,   0.004652262f,   0.011688199f,
    0.072103985f,  0.07351986f,   -0.003925359f,  0.072995804f,  0.36873183f,    0.4980258f,     0.20628905f,
    -0.15273373f,  -0.17622747f,  -0.009476654f,  0.030452924f,  -0.029866448f,  -0.02821781f,   0.011231555f,
    0.009865451f,  -0.006248611f, -0.0021190238f, 0.0039263014f, 0.0012706558f,
};

// b[k] = (-1)^(k+1) a[25 - k], written out.
const float se_rs_qmf26_high[26] = {
    -0.0012706558f, 0.0039263014f,  0.0021190238f,  -0.006248611f, -0.009865451f, 0.011231555f,  0.02821781f,
    -0.029866448f,  -0.030452924f,  -0.009476654f,  0.17622747f,   -0.15273373f,  -0.20628905f,  0.4980258f,
    -0.36873183f,   0.072995804f,   0.003925359f,   0.07351986f,   -0.072103985f, 0.011688199f,  -0.004652262f,
    0.023817305f,   -0.015085482f,  0.0008777284f,  -0.0016263274f, 0.0030676345f,
};

namespace {
const SeRsForm kPortable = SE_RS_PORTABLE_FORM;
}  // namespace

void se_rs_in_32k(se_pipeline* p, float* out, int32_t n) { In32k(kPortable, p, out, n, false); }
void se_rs_in_32k_split(se_pipeline* p, float* out, int32_t n) { In32k(kPortable, p, out, n, true); }
void se_rs_out_32k(se_pipeline* p, const float* in, int32_t n) { Out32k(kPortable, p, in, n); }
// The unused offset keeps the signature equal to se_pipeline_band_gains_fn, so the record's
// band_gains can point here.
void se_rs_band_gains_32k(se_pipeline* p, const float* gains, int32_t /*offset*/, int32_t n) {
    BandGains32k(p, gains, n);
}
