// The 100-size denoiser's frame step (portable form) and the step both forms
// share: analysis into two spectra, band limiting, forward, masking,
// overlap-add synthesis, fade-in, spectral energies; the bypass.
#include <cmath>
#include <cstring>

#include "dsp/stft/se_stft_320.h"
#include "speechsdk/models/se100/se100.h"
#include "speechsdk/models/se100/se100_products_inl.h"
#include "speechsdk/models/se100/se100_steps.h"
#include "speechsdk/runtime/se_model.h"

namespace {

void ShiftHistory(se100_model* r) {
    const int32_t L = r->base.history_len;
    if (L > 0) std::memmove(r->history, r->history + kNnModelFrame, sizeof(float) * static_cast<size_t>(L));
}

// The bypass (flag bit 1): the full-band input delayed by history_len, the
// energies of that reference against itself.
void Bypass(se100_model* r, const float* in, float* out, int32_t mode) {
    nn_model* m = &r->base;
    if ((mode & 1) != 0) std::memcpy(r->history + m->history_len, in, sizeof(float) * kNnModelFrame);
    if ((mode & 2) == 0) return;
    if ((m->flags & kNnModelEnergies) != 0) se_frame_energies(m, r->history, r->history);
    std::memcpy(out, r->history, sizeof(float) * kNnModelFrame);
    ShiftHistory(r);
}

// Each product rounded on its own.
struct Rounded {
    static float Dot(float a, float b, float c, float d) { return a * b + c * d; }
    static float Acc(float s, float a, float b) { return s + (a * a + b * b); }
};

const se100_ops kPortable = {se_stft_analyze_320_x2, se_stft_synthesize_320_x2, BandLimitWith<Rounded>,
                             MaskWith<Rounded>};

}  // namespace

void se100_step(nn_model* model, const float* in, float* out, int32_t mode, const se100_ops& ops) {
    auto* r = reinterpret_cast<se100_model*>(model);
    if ((model->flags & kNnModelBypass) != 0) {
        Bypass(r, in, out, mode);
        return;
    }
    if ((mode & 1) != 0) {
        std::memcpy(r->history + model->history_len, in, sizeof(float) * kNnModelFrame);
        // The analysis reads history[0..480) whatever the history length: a
        // longer history only delays the output further.
        ops.analyze(r->history, r->spec_buf, r->work);
        ops.band_limit(r->spec_buf, r->net_buf);
    }
    model->forward(r->net_buf, r->net_buf, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
    if ((mode & 2) == 0) return;
    float e[3];
    ops.mask(r->net_buf, r->spec_buf, e);
    ops.synthesize(r->spec_buf, out, r->ola_tail);
    // Output sample i stands for history[i] (before the band filter's 19.5).
    if (model->fade_count > 0) se_model_fade_in(model, r->history, out);
    if ((model->flags & kNnModelEnergies) != 0) {
        // From the one-sided spectral sums, doubled for the full spectrum.
        model->removed_sum = 0.0f;
        model->out_sum = 0.0f;
        model->removed_energy = 2.0f * e[2];
        model->out_energy = 2.0f * e[1];
        model->in_energy = 2.0f * e[0];
        model->snr = static_cast<float>(static_cast<double>(e[1]) / (static_cast<double>(e[2]) + 2.2204e-16));
        model->snr_db = 10.0f * std::log10(model->snr + 1e-7f);
    }
    ShiftHistory(r);
}

void se100_process(nn_model* model, const float* in, float* out, int32_t mode) {
    se100_step(model, in, out, mode, kPortable);
}
