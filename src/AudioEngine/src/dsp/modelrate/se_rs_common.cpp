#include "dsp/modelrate/se_rs_common.h"

#include <cstring>

void se_rs_write_delay(se_pipeline* p, int32_t m) {
    if (p->delay == nullptr || m < 1) return;
    std::memcpy(p->delay + (p->delay_len - m), p->io, sizeof(float) * static_cast<size_t>(m));
}

void se_rs_bypass_finish(se_pipeline* p, int32_t m, int32_t F) {
    float* const d = p->delay;
    if (d == nullptr) return;
    float* const io = p->io;
    const bool on = p->bypass != 0;
    const bool was = p->bypass_seen != 0;
    const int32_t fade = m < F ? m : F;
    if (on == was) {
        if (on) std::memcpy(io, d, sizeof(float) * static_cast<size_t>(m));
    } else {
        p->bypass_seen = p->bypass;
        const float f = static_cast<float>(F);
        if (on) {
            for (int32_t k = 0; k < fade; ++k) {
                const float w = static_cast<float>(k) / f;
                io[k] = io[k] + (d[k] - io[k]) * w;
            }
            if (m > fade) std::memcpy(io + fade, d + fade, sizeof(float) * static_cast<size_t>(m - fade));
        } else {
            for (int32_t k = 0; k < fade; ++k) {
                const float w = static_cast<float>(F - k) / f;
                io[k] = io[k] + (d[k] - io[k]) * w;
            }
            if (m > 0) io[0] = d[0];  // exactly, not through the blend's rounding
        }
    }
    if (p->delay_len > m) std::memmove(d, d + m, sizeof(float) * static_cast<size_t>(p->delay_len - m));
}

namespace {

typedef float V4 __attribute__((vector_size(16)));

inline V4 Load4(const float* x) {
    V4 v;
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline void Store4(float* x, V4 v) { std::memcpy(x, &v, sizeof v); }

}  // namespace

void se_rs_fir(const float* x, const float* h, int32_t taps, int32_t count, float* out) {
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        V4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < taps; ++i) acc += h[i] * Load4(x + j + i);
        Store4(out + j, acc);
    }
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t i = 0; i < taps; ++i) acc += h[i] * x[j + i];
        out[j] = acc;
    }
}

void se_rs_fir2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
                float* out) {
    int32_t j = 0;
    for (; j + 4 <= count; j += 4) {
        V4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t i = 0; i < taps; ++i) {
            acc += h0[i] * Load4(x0 + j + i);
            acc += h1[i] * Load4(x1 + j + i);
        }
        Store4(out + j, acc);
    }
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t i = 0; i < taps; ++i) {
            acc += h0[i] * x0[j + i];
            acc += h1[i] * x1[j + i];
        }
        out[j] = acc;
    }
}
