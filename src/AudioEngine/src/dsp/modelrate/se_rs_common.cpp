#include "dsp/modelrate/se_rs_common.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Sixteen outputs a step in four independent sums (the taps' chain of
// dependent adds would otherwise set the pace), then four, then one.
void se_rs_fir(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out) {
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        V4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
            const float* xi = x + j + i;
            a0 += h[i] * Load4(xi);
            a1 += h[i] * Load4(xi + 4);
            a2 += h[i] * Load4(xi + 8);
            a3 += h[i] * Load4(xi + 12);
        }
        Store4(out + j, gain * a0);
        Store4(out + j + 4, gain * a1);
        Store4(out + j + 8, gain * a2);
        Store4(out + j + 12, gain * a3);
    }
    for (; j + 4 <= count; j += 4) {
        V4 acc = {0, 0, 0, 0};
        for (int32_t i = 0; i < taps; ++i) acc += h[i] * Load4(x + j + i);
        Store4(out + j, gain * acc);
    }
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t i = 0; i < taps; ++i) acc += h[i] * x[j + i];
        out[j] = gain * acc;
    }
}

void se_rs_fir2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
                float gain, float* out) {
    int32_t j = 0;
    for (; j + 16 <= count; j += 16) {
        V4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
            const float* p0 = x0 + j + i;
            const float* p1 = x1 + j + i;
            a0 += h0[i] * Load4(p0);
            a1 += h0[i] * Load4(p0 + 4);
            a2 += h0[i] * Load4(p0 + 8);
            a3 += h0[i] * Load4(p0 + 12);
            a0 += h1[i] * Load4(p1);
            a1 += h1[i] * Load4(p1 + 4);
            a2 += h1[i] * Load4(p1 + 8);
            a3 += h1[i] * Load4(p1 + 12);
        }
        Store4(out + j, gain * a0);
        Store4(out + j + 4, gain * a1);
        Store4(out + j + 8, gain * a2);
        Store4(out + j + 12, gain * a3);
    }
    for (; j + 4 <= count; j += 4) {
        V4 acc = {0, 0, 0, 0};
        for (int32_t i = 0; i < taps; ++i) {
            acc += h0[i] * Load4(x0 + j + i);
            acc += h1[i] * Load4(x1 + j + i);
        }
        Store4(out + j, gain * acc);
    }
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t i = 0; i < taps; ++i) {
            acc += h0[i] * x0[j + i];
            acc += h1[i] * x1[j + i];
        }
        out[j] = gain * acc;
    }
}

void se_rs_deinterleave(const float* x, int32_t count, float* e, float* o) {
    int32_t t = 0;
#if defined(__SSE2__)
    for (; t + 4 <= count; t += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * t), b = _mm_loadu_ps(x + 2 * t + 4);
        _mm_storeu_ps(e + t, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(o + t, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
#endif
    for (; t < count; ++t) {
        e[t] = x[2 * t];
        o[t] = x[2 * t + 1];
    }
}

void se_rs_interleave(const float* lowE, const float* lowO, const float* hiE, const float* hiO, const float* wE,
                      const float* wO, float g, int32_t count, float* out) {
    int32_t j = 0;
#if defined(__SSE2__)
    const __m128 vg = _mm_set1_ps(g);
    for (; j + 4 <= count; j += 4) {
        __m128 ev = _mm_loadu_ps(lowE + j), od = _mm_loadu_ps(lowO + j);
        if (hiE != nullptr) {
            ev = _mm_add_ps(ev, _mm_mul_ps(_mm_loadu_ps(wE + j), _mm_loadu_ps(hiE + j)));
            od = _mm_add_ps(od, _mm_mul_ps(_mm_loadu_ps(wO + j), _mm_loadu_ps(hiO + j)));
        }
        ev = _mm_mul_ps(vg, ev);
        od = _mm_mul_ps(vg, od);
        _mm_storeu_ps(out + 2 * j, _mm_unpacklo_ps(ev, od));
        _mm_storeu_ps(out + 2 * j + 4, _mm_unpackhi_ps(ev, od));
    }
#endif
    for (; j < count; ++j) {
        out[2 * j] = g * (hiE != nullptr ? lowE[j] + wE[j] * hiE[j] : lowE[j]);
        out[2 * j + 1] = g * (hiE != nullptr ? lowO[j] + wO[j] * hiO[j] : lowO[j]);
    }
}

void se_rs_scale(const float* in, float g, int32_t count, float* out) {
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) Store4(out + i, g * Load4(in + i));
    for (; i < count; ++i) out[i] = g * in[i];
}
