// The render models' AVX2+FMA frame step: the shared step over the twins of
// the transforms, the classifier, the fade-in and the energies; the mask
// limit's 1/|M| from the reciprocal-square-root estimate and one Newton step.
#include <immintrin.h>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/models/bwecls/bwecls.h"
#include "speechsdk/models/renderbwe/renderbwe.h"
#include "speechsdk/runtime/se_model.h"

#include "speechsdk/models/renderbwe/renderbwe_steps.h"

namespace {

struct Avx2 {
    static void Analyze(const float* b, float* s, float* w) { se_stft_analyze_160_x4_avx2(b, s, w); }
    static void Synthesize(float* s, float* o, float* ov) { se_stft_synthesize_160_x4_avx2(s, o, ov); }
    static void Classifier(float* o, const float* i, void* s) { bwecls_render_forward_avx2(o, i, s); }
    static void FadeIn(nn_model* m, const float* i, float* o) { se_model_fade_in_avx2(m, i, o); }
    static void Energies(nn_model* m, const float* i, const float* o) { se_frame_energies_avx2(m, i, o); }
    // Estimate (relative error below 1.5 * 2^-12), then y (1.5 - 0.5 m2 y^2).
    static float InvMagnitude(float m2) {
        const float y = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(m2)));
        return y * (1.5f - 0.5f * m2 * y * y);
    }
};

}  // namespace

void bwe200cls_process_avx2(nn_model* m, const float* in, float* out, int32_t mode) { Process<Avx2>(m, in, out, mode); }
void parcls_process_avx2(nn_model* m, const float* in, float* out, int32_t mode) { Process<Avx2>(m, in, out, mode); }
