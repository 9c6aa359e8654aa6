// Portable forms of the 44.1 kHz stages: 33-tap sums in four-lane vectors.
#include "dsp/modelrate/se_rs_44k.h"

#include "dsp/modelrate/se_rs_44k_steps.h"
#include "dsp/modelrate/se_rs_48k.h"
#include "dsp/modelrate/se_rs_v4.h"

namespace {

// Each of the four lanes sums every fourth product of taps 0 to 31. The lanes are then added in
// pairs, and tap 32, left over from eight groups of four, comes last. Both pointers need 33
// readable floats.
float Dot33(const float* h, const float* x) {
    V4 acc = Load4(h) * Load4(x);
    for (int32_t k = 4; k < 32; k += 4) acc += Load4(h + k) * Load4(x + k);
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + h[32] * x[32];
}

}  // namespace

void se_rs_44k_to_48k(se_pipeline* p, float* dst, int32_t n) { To48k(Dot33, p, dst, n); }
void se_rs_in_44k(se_pipeline* p, float* out, int32_t n) { In44k(Dot33, se_rs_in_48k, p, out, n); }
void se_rs_in_44k_split(se_pipeline* p, float* out, int32_t n) { In44k(Dot33, se_rs_in_48k_split, p, out, n); }
void se_rs_out_44k(se_pipeline* p, const float* in, int32_t n) { Out44k(Dot33, se_rs_out_48k, p, in, n); }
