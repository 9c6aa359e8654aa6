/*
 * Suppresses noise in the upper bands in place, 320 samples per frame. se_upper_band_process
 * passes each band with its own state to the frame function picked at creation, which queues the
 * new samples behind the last band_delay ones and runs hops of 80: spectrum, one gain per bin,
 * synthesis back into the band. Both bands share the spectrum and work buffers, so they run one
 * after the other. The overlap and the previous gains tie each hop to the one before, so hops must
 * run in order.
 */
#include "speechsdk/runtime/se_upper_band.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "dsp/stft/se_stft_160.h"
#include "speechsdk/runtime/se_avx2.h"

namespace {

constexpr float kEps = 2.220446e-16f;

void StateInit(se_upper_band_state* st) {
    std::memset(st, 0, sizeof(*st));
    std::fill(std::begin(st->presence), std::end(st->presence), 0.5f);
    std::fill(std::begin(st->gamma), std::end(st->gamma), 1.0f);
    std::fill(std::begin(st->gain), std::end(st->gain), 1.0f);
}

// Speech presence, noise update and Wiener gain of one bin.
float BinGain(se_upper_band_state* st, int k, float power) {
    // Log-likelihood ratio of speech for a fixed a priori SNR of 25 dB:
    // 0.9968477 = xi / (1 + xi), 5.75962 = ln(1 + xi), xi = 10^2.5.
    const float llr = 0.9968477f * power / (st->noise[k] + kEps) - 5.75962f;
    float p = 1.0f;
    // Above 50, p is 1 in float precision anyway, and the exponential would overflow near 88 and
    // give infinity over infinity.
    if (!(llr > 50.0f)) {
        const float e = std::exp(llr);
        p = e / (e + 1.0f);
    }
    st->presence[k] += 0.1f * (p - st->presence[k]);
    // Certain speech stops the update, as 0.2 - 0.2 x 1 = 0, so a jump in the noise would pass for
    // speech for good. Once the smoothed presence exceeds 0.99, after 38 hops of p = 1 from the
    // initial 0.5, the small rate lets the estimate climb.
    const float a = (p > 0.99f && st->presence[k] > 0.99f) ? 0.0019999982f : 0.2f - 0.2f * p;
    st->noise[k] = std::max(st->noise[k] + a * (power - st->noise[k]), kEps);
    const float gamma = power / st->noise[k];
    const float g_prev = st->gain[k];
    // Needs the previous hop's gain and gamma, so both are replaced only afterwards. From the
    // initial state, power equal to the noise gives gains of 0.496, 0.195 and then the floor of
    // 0.1.
    const float xi = std::max(gamma - 1.0f, 0.0f) * 0.014999986f + 0.985f * g_prev * g_prev * st->gamma[k];
    st->gamma[k] = gamma;
    const float g = std::min(std::max(xi / (xi + 1.0f), 0.1f), 1.0f);
    st->gain[k] = g;
    return g;
}

}  // namespace

se_upper_band* se_upper_band_create(int32_t band_delay) {
    // Above 240 the history overflows; below 80 the output cannot be the input
    // band_delay samples late (the synthesis lags the analysis by 80).
    if (band_delay < 80 || band_delay > 240) return nullptr;
    auto* p = static_cast<se_upper_band*>(std::calloc(1, sizeof(se_upper_band)));
    if (p == nullptr) return nullptr;
    p->band_delay = band_delay;
    p->frame_fn = se_use_avx2() != 0 ? se_upper_band_frame_avx2 : se_upper_band_frame;
    se_upper_band_reset(p);
    return p;
}

void se_upper_band_reset(se_upper_band* p) {
    StateInit(&p->band1_state);
    StateInit(&p->band2_state);
}

void se_upper_band_process(se_upper_band* p, float* band1_signal, float* band2_signal, uint32_t phase) {
    if (band2_signal != nullptr) p->frame_fn(p, &p->band2_state, band2_signal, phase);
    if (band1_signal != nullptr) p->frame_fn(p, &p->band1_state, band1_signal, phase);
}

void se_upper_band_frame(se_upper_band* p, se_upper_band_state* st, float* x, uint32_t phase) {
    if ((phase & 3u) == 0) return;
    const int32_t d = p->band_delay;
    if (phase & 1u) {
        // Afterwards history[i] is the input sample i - band_delay, which sets the delay of the
        // output. Part 2 reads its hops from here, not from x.
        std::memmove(st->history, st->history + 320, static_cast<size_t>(d) * sizeof(float));
        std::memcpy(st->history + d, x, 320 * sizeof(float));
    }
    const int first = (phase & 1u) ? 0 : 2;
    const int last = (phase & 2u) ? 3 : 1;
    for (int h = first; h <= last; ++h) {
        se_stft_analyze_160(st->history + 80 * h, p->spectrum, p->stft_work);
        for (int k = 0; k < 81; ++k) {
            const float re = p->spectrum[2 * k];
            const float im = p->spectrum[2 * k + 1];
            p->pow[k] = re * re + im * im;
        }
        for (int k = 0; k < 81; ++k) {
            const float g = BinGain(st, k, p->pow[k]);
            p->spectrum[2 * k] *= g;
            p->spectrum[2 * k + 1] *= g;
        }
        se_stft_synthesize_160(p->spectrum, x + 80 * h, st->overlap);
    }
}

void se_free_if_set(void* ptr) {
    if (ptr != nullptr) std::free(ptr);
}
