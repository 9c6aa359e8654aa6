/*
 * Drives a network through the function slots of its nn_model record. Binding stores the flags and
 * the fade length in the record, and a later reset and the fade-in read them from there. The
 * fade-in lowers the stored count at each call, while the energy pass overwrites its seven
 * results.
 */
#include "speechsdk/runtime/se_model.h"

#include <cmath>

int32_t se_model_forward(nn_model* model, const float* in, float* out, int32_t mode) {
    return model->forward(out, in, model->state, mode == 1 ? 1 : 0, mode == 2 ? 1 : 0);
}

void se_model_destroy(nn_model* model) {
    if (model != nullptr && model->destroy != nullptr) model->destroy(model);
}

void se_model_bind(nn_model* model, uint32_t flags) {
    if (model == nullptr) return;
    // Bit 0 is kept from the record and the caller's bit 0 is dropped: stored 0x1 with flags 0x20
    // gives 0x21 and a fade count of 0.
    model->flags = (model->flags & kNnModelLongDelay) | (flags & ~kNnModelLongDelay);
    model->fade_count = (flags & kNnModelNoFadeIn) != 0 ? 0 : kNnModelFadeSamples;
    if (model->bind != nullptr) model->bind(model, model->flags, model->fade_count);
}

void se_model_reset(nn_model* model) {
    if (model != nullptr && model->bind != nullptr) model->bind(model, model->flags, model->fade_count);
}

int32_t se_model_fade_in(nn_model* model, const float* in, float* out) {
    const int32_t count = model->fade_count;
    // A count of 16000 starts at w = 1, where the output is the input itself; 50 frames of 320
    // bring the count to 0.
    float w = static_cast<float>(count) * 6.25e-5f;
    for (int i = 0; i < kNnModelFrame; ++i) {
        const float w3 = w * w * w;
        out[i] = out[i] + (in[i] - out[i]) * w3;
        w -= 6.25e-5f;
    }
    model->fade_count = count - kNnModelFrame;
    return model->fade_count;
}

namespace {
// Four-lane partial sums, combined pairwise at the end.
struct EnergySums {
    float removed[4] = {0, 0, 0, 0};
    float out[4] = {0, 0, 0, 0};
    float removed_sq[4] = {0, 0, 0, 0};
    float out_sq[4] = {0, 0, 0, 0};
    float in_sq[4] = {0, 0, 0, 0};
};

float Combine(const float (&v)[4]) { return (v[0] + v[1]) + (v[2] + v[3]); }
}  // namespace

void se_frame_energies(nn_model* model, const float* in, const float* out) {
    EnergySums s;
    for (int i = 0; i < kNnModelFrame; i += 4) {
        for (int l = 0; l < 4; ++l) {
            const float x = in[i + l];
            const float y = out[i + l];
            const float d = x - y;
            s.removed[l] += d;
            s.out[l] += y;
            s.removed_sq[l] += d * d;
            s.out_sq[l] += y * y;
            s.in_sq[l] += x * x;
        }
    }
    model->removed_sum = Combine(s.removed);
    model->out_sum = Combine(s.out);
    model->removed_energy = Combine(s.removed_sq);
    model->out_energy = Combine(s.out_sq);
    model->in_energy = Combine(s.in_sq);
    // The tiny term keeps the division defined when nothing was removed. An all-zero frame gives a
    // ratio of 0 and then -70 dB instead of minus infinity.
    const double ratio = static_cast<double>(model->out_energy) / (static_cast<double>(model->removed_energy) + 2.2204e-16);
    model->snr = static_cast<float>(ratio);
    model->snr_db = 10.0f * std::log10(model->snr + 1e-7f);
}
