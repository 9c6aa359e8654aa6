// Decoder concealment.
#include "speechcodec/conceal/codec_plc.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kDecayStep = -0.005398792715109134;  // ln(0.001) / 1279.5

inline float gain_at(const codec_plc* p, int32_t t) {
    if (t < p->hold) return 1.0f;
    if (t < p->end) return p->decay[t - p->hold];
    return 0.0f;
}

// Fade of the held samples h[240..319] into the source s.
void fade_into_source(codec_plc* p, const float* s) {
    float* h = p->history;
    const float* a = p->fade_a;
    if (p->negative == 0) {
        for (int32_t i = 0; i < kPlcFade; ++i) h[240 + i] = (h[240 + i] - s[i]) * a[i] + s[i];
    } else {
        for (int32_t i = 0; i < kPlcFade; ++i) h[240 + i] = h[240 + i] * a[i] + (a[i] - 1.0f) * s[i];
    }
}

void common_ending(codec_plc* p, int32_t c, int32_t n, int32_t* done, float* out) {
    p->prev_lost = p->lost_now;
    const int32_t m = c < n - *done ? c : n - *done;
    std::memcpy(out + *done, p->history + 240, size_t(m) * sizeof(float));
    std::memmove(p->history, p->history + c, size_t(kPlcHistory - c) * sizeof(float));
    *done += c;
}

void concealed_chunk(codec_plc* p) {
    float* h = p->history;
    p->lost_now = 1;
    if (p->faded_out == 0 && p->prev_lost == 0) {
        codec_plc_pitch_search(p, h + 240, h);
        const float long_corr = p->best_corr;
        const int32_t long_lag = p->best_lag;
        const uint8_t long_neg = p->negative;
        codec_plc_pitch_search(p, h + 240, h + 80);
        // Short period kept when it is clearly periodic or beats the long one.
        if (p->best_corr >= 0.9f || p->best_corr > long_corr) {
            p->loss_chunk = 80;
            p->search_base = 80;
        } else {
            p->best_corr = long_corr;
            p->best_lag = long_lag;
            p->negative = long_neg;
            p->loss_chunk = 160;
            p->search_base = 0;
        }
        p->hold = codec_plc_hold_for(p->best_corr);
        p->end = p->hold + kPlcDecay;
        p->position = 0;
    }
    const int32_t lc = p->loss_chunk;
    if (p->faded_out == 0) {
        const float* s = h + p->search_base + p->best_lag;
        fade_into_source(p, s);
        if (p->negative == 0) {
            for (int32_t i = 0; i < lc; ++i) h[320 + i] = s[80 + i];
        } else {
            for (int32_t i = 0; i < lc; ++i) h[320 + i] = -s[80 + i];
        }
        for (int32_t i = 0; i < lc; ++i) h[240 + i] *= gain_at(p, p->position + i);
        p->position += lc;
        if (p->position >= p->end) p->faded_out = 1;
    } else {
        for (int32_t i = 0; i < kPlcFade; ++i) h[240 + i] *= p->fade_a[i];
        std::memset(h + 320, 0, size_t(lc) * sizeof(float));
        p->position += lc;
    }
}

void received_chunk(codec_plc* p, const float* f) {
    float* h = p->history;
    const float* b = p->fade_b;
    p->lost_now = 0;
    if (p->prev_lost == 0) {
        std::memcpy(h + 320, f, kPlcFrame * sizeof(float));
        p->hold = 800;
    } else if (p->faded_out == 0) {
        const float* s = h + p->search_base + p->best_lag;
        fade_into_source(p, s);
        for (int32_t i = 0; i < kPlcFade; ++i) h[320 + i] = s[80 + i];
        for (int32_t i = 0; i < kPlcFrame; ++i) h[240 + i] *= gain_at(p, p->position + i);
        if (p->negative == 0) {
            for (int32_t i = 0; i < kPlcFade; ++i) h[320 + i] = (h[320 + i] - f[i]) * b[i] + f[i];
        } else {
            for (int32_t i = 0; i < kPlcFade; ++i) h[320 + i] = (1.0f - b[i]) * f[i] - b[i] * h[320 + i];
        }
        std::memcpy(h + 400, f + 80, kPlcFade * sizeof(float));
    } else {
        for (int32_t i = 0; i < kPlcFade; ++i) h[240 + i] *= p->fade_a[i];
        std::memset(h + 320, 0, kPlcFade * sizeof(float));
        for (int32_t i = 0; i < kPlcFade; ++i) h[320 + i] = (h[320 + i] - f[i]) * b[i] + f[i];
        std::memcpy(h + 400, f + 80, kPlcFade * sizeof(float));
    }
    p->position = 0;
    p->faded_out = 0;
    p->loss_chunk = 160;
    p->search_base = 0;
}

}  // namespace

int32_t codec_plc_hold_for(float corr) {
    if (corr >= 0.9f) return 800;
    if (corr > 0.8f) return int32_t(corr * 6400.00244140625f - 4959.501953125f);
    return 160;
}

void codec_plc_pitch_search(codec_plc* p, const float* x, const float* w) {
    p->best_lag = 0;
    p->negative = 0;
    p->best_corr = -1.0f;
    float ex = 0.0f;
    for (int32_t i = 0; i < 80; ++i) ex += x[i] * x[i];
    p->template_energy = ex;
    float* q = p->square;
    float* e = p->energy;
    float e0 = 0.0f;
    for (int32_t i = 0; i < 80; ++i) {
        q[i] = w[i] * w[i];
        e0 += q[i];
    }
    e[0] = e0;
    for (int32_t k = 0; k < 80; ++k) {
        q[80 + k] = w[80 + k] * w[80 + k];
        e[k + 1] = (q[80 + k] - q[k]) + e[k];
    }
    for (int32_t k = 0; k <= 80; ++k) {
        float c = 0.0f;
        if (ex > 0.0f && e[k] > 0.0f) {
            float dot = 0.0f;
            for (int32_t i = 0; i < 80; ++i) dot += w[k + i] * x[i];
            c = dot * (1.0f / std::sqrt(e[k] * ex));
        }
        if (c > p->best_corr) {
            p->best_corr = c;
            p->best_lag = k;
            p->negative = 0;
        } else if (-c > p->best_corr) {
            p->best_corr = -c;
            p->best_lag = k;
            p->negative = 1;
        }
    }
}

codec_plc* codec_plc_create() {
    auto* p = static_cast<codec_plc*>(std::calloc(1, sizeof(codec_plc)));
    if (!p) return nullptr;
    p->history = static_cast<float*>(std::calloc(kPlcHistory, sizeof(float)));
    p->fade_a = static_cast<float*>(std::calloc(kPlcFade, sizeof(float)));
    p->fade_b = static_cast<float*>(std::calloc(kPlcFade, sizeof(float)));
    p->decay = static_cast<float*>(std::calloc(kPlcDecay, sizeof(float)));
    p->energy = static_cast<float*>(std::calloc(81, sizeof(float)));
    p->square = static_cast<float*>(std::calloc(kPlcFrame, sizeof(float)));
    if (!p->history || !p->fade_a || !p->fade_b || !p->decay || !p->energy || !p->square) {
        codec_plc_free(p);
        return nullptr;
    }
    const double pi = 3.14159265358979323846;
    for (int32_t k = 0; k < kPlcFade; ++k) p->fade_a[k] = p->fade_b[k] = float(std::cos(k * pi / 160.0));
    float x = 0.0f;
    for (int32_t k = 0; k < kPlcDecay; ++k) {
        p->decay[k] = std::exp(x);
        x = float(double(x) + kDecayStep);
    }
    codec_plc_reset(p);
    return p;
}

void codec_plc_free(codec_plc* p) {
    if (!p) return;
    std::free(p->history);
    std::free(p->fade_a);
    std::free(p->fade_b);
    std::free(p->decay);
    std::free(p->energy);
    std::free(p->square);
    std::free(p);
}

void codec_plc_reset(codec_plc* p) {
    if (!p) return;
    p->template_energy = 0.0f;
    p->best_corr = -1.0f;
    p->best_lag = 0;
    p->negative = 0;
    p->prev_lost = 0;
    p->lost_now = 0;
    p->hold = 800;
    p->end = 2080;
    p->position = 0;
    p->faded_out = 0;
    p->loss_chunk = 160;
    p->search_base = 0;
    p->frame_chunk = kPlcFrame;
    std::memset(p->history, 0, kPlcHistory * sizeof(float));
    std::memset(p->energy, 0, 81 * sizeof(float));
    std::memset(p->square, 0, kPlcFrame * sizeof(float));
}

void codec_plc_process(codec_plc* p, const float* frame, int32_t n, float* out) {
    if (n < 1) return;
    int32_t done = 0;
    while (done < n) {
        if (frame) {
            const float* f = frame + done;
            if (n - done < kPlcFrame) {
                // A short tail: read only what the caller gave.
                std::memset(p->square, 0, kPlcFrame * sizeof(float));
                std::memcpy(p->square, f, size_t(n - done) * sizeof(float));
                f = p->square;
            }
            received_chunk(p, f);
            common_ending(p, p->frame_chunk, n, &done, out);
        } else {
            concealed_chunk(p);
            common_ending(p, p->loss_chunk, n, &done, out);
        }
    }
}
