// AVX2+FMA form of the 100-size denoiser's frame step: the AVX2 transforms
// and the complex products of band limiting and masking with fused
// multiply-adds (equal to the portable products up to rounding).
#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_products_inl.h"
#include "speechsdk/models/se100/se100_steps.h"

namespace {

// Fused: one rounding per sum (builtins, so no inline function with
// external linkage is compiled into this file).
struct Fused {
    static float Dot(float a, float b, float c, float d) { return __builtin_fmaf(a, b, c * d); }
    static float Acc(float s, float a, float b) { return __builtin_fmaf(a, a, __builtin_fmaf(b, b, s)); }
};

const se100_ops kAvx2 = {se_stft_analyze_320_x2_avx2, se_stft_synthesize_320_x2_avx2, BandLimitWith<Fused>,
                         MaskWith<Fused>};

}  // namespace

void se100_process_avx2(nn_model* model, const float* in, float* out, int32_t mode) {
    se100_step(model, in, out, mode, kAvx2);
}
