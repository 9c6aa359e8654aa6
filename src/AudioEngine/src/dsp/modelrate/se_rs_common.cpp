/*
 * Portable building blocks of the resampling kernels: the bypass delay line with its cross-fade,
 * and the vector loops for filtering, splitting, merging and scaling samples. The input side
 * writes a block at the end of the delay line; the output side reads the oldest block from its
 * start and then shifts the line. Both must use the same m in turn, or the delay changes. The
 * vector loops finish with scalar code, so no count has to be a multiple of the vector width.
 */
#include "dsp/modelrate/se_rs_common.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void se_rs_write_delay(se_pipeline* p, int32_t m) {
    if (p->delay == nullptr || m < 1) return;
    // Must run while p->io still holds the device input. The sample at i lands delay_len - m
    // places later, which is the bypass delay: a line of 528 with m = 480 delays by 48 samples.
    std::memcpy(p->delay + (p->delay_len - m), p->io, sizeof(float) * static_cast<size_t>(m));
}

void se_rs_bypass_finish_using(se_pipeline* p, int32_t m, int32_t F, se_rs_fade_fn fade) {
    float* const d = p->delay;
    // Leaves before bypass_seen is updated, so without a delay line a switch is not recorded.
    if (d == nullptr) return;
    float* const io = p->io;
    const bool on = p->bypass != 0;
    const bool was = p->bypass_seen != 0;
    const int32_t ramp = m < F ? m : F;
    if (on == was) {
        if (on) std::memcpy(io, d, sizeof(float) * static_cast<size_t>(m));
    } else {
        // Stored now, so the fade runs in this block alone and the next call sees equal states.
        p->bypass_seen = p->bypass;
        fade(io, d, ramp, F, on);
        if (on) {
            // The fade on ends at weight (F - 1) / F; the plain copy continues from there at full
            // weight.
            if (m > ramp) std::memcpy(io + ramp, d + ramp, sizeof(float) * static_cast<size_t>(m - ramp));
        } else if (m > 0) {
            // The weight here is 1, yet io + (d - io) can miss d: with io = 1 and d = 1e-9 the
            // difference rounds to -1 and the sum is 0.
            io[0] = d[0];  // exactly, not through the blend's rounding
        }
    }
    // The ranges may overlap, hence memmove. The last m places keep old samples until the next
    // write.
    if (p->delay_len > m) std::memmove(d, d + m, sizeof(float) * static_cast<size_t>(p->delay_len - m));
}

void se_rs_fade(float* io, const float* d, int32_t count, int32_t F, bool on) {
    const float f = static_cast<float>(F);
    for (int32_t k = 0; k < count; ++k) {
        // F must not be 0. For F = 16 the weights run 0, 1/16 .. 15/16 switching on and 1, 15/16
        // .. 1/16 switching off.
        const float w = static_cast<float>(on ? k : F - k) / f;
        io[k] = io[k] + (d[k] - io[k]) * w;
    }
}

void se_rs_bypass_finish(se_pipeline* p, int32_t m, int32_t F) { se_rs_bypass_finish_using(p, m, F, se_rs_fade); }

namespace {

// Compiler vector type: arithmetic works per lane, and a scalar operand is spread over all four.
typedef float V4 __attribute__((vector_size(16)));

inline V4 Load4(const float* x) {
    V4 v;
    // Copying through memcpy lets x have any float alignment.
    std::memcpy(&v, x, sizeof v);
    return v;
}

inline void Store4(float* x, V4 v) { std::memcpy(x, &v, sizeof v); }

}  // namespace

namespace {

// gain x the sum over phases q < P and taps i of h[q][i] x[q][j + i], the
// phases interleaved per tap. Sixteen outputs a step in four independent sums
// (the taps' chain of dependent adds would otherwise set the pace), then
// four, then one.
template <int P>
void FirPhases(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
               float gain, float* out) {
    // With P = 1 the second entries are null and the loops over q never reach them.
    const float* const x[2] = {x0, x1};
    const float* const h[2] = {h0, h1};
    int32_t j = 0;
    // A count of 23 takes one step of sixteen, one of four and three single outputs. The last lane
    // read is x[j + 15 + taps - 1], still inside the count + taps - 1 samples of the line.
    for (; j + 16 <= count; j += 16) {
        V4 a0 = {0, 0, 0, 0}, a1 = a0, a2 = a0, a3 = a0;
        for (int32_t i = 0; i < taps; ++i) {
#pragma GCC unroll 2
            for (int q = 0; q < P; ++q) {
                const float* xi = x[q] + j + i;
                const float c = h[q][i];
                a0 += c * Load4(xi);
                a1 += c * Load4(xi + 4);
                a2 += c * Load4(xi + 8);
                a3 += c * Load4(xi + 12);
            }
        }
        Store4(out + j, gain * a0);
        Store4(out + j + 4, gain * a1);
        Store4(out + j + 8, gain * a2);
        Store4(out + j + 12, gain * a3);
    }
    for (; j + 4 <= count; j += 4) {
        V4 acc = {0, 0, 0, 0};
        for (int32_t i = 0; i < taps; ++i) {
#pragma GCC unroll 2
            for (int q = 0; q < P; ++q) acc += h[q][i] * Load4(x[q] + j + i);
        }
        Store4(out + j, gain * acc);
    }
    for (; j < count; ++j) {
        float acc = 0.0f;
        for (int32_t i = 0; i < taps; ++i) {
#pragma GCC unroll 2
            for (int q = 0; q < P; ++q) acc += h[q][i] * x[q][j + i];
        }
        out[j] = gain * acc;
    }
}

}  // namespace

void se_rs_fir(const float* x, const float* h, int32_t taps, int32_t count, float gain, float* out) {
    FirPhases<1>(x, h, nullptr, nullptr, taps, count, gain, out);
}

void se_rs_fir2(const float* x0, const float* h0, const float* x1, const float* h1, int32_t taps, int32_t count,
                float gain, float* out) {
    FirPhases<2>(x0, h0, x1, h1, taps, count, gain, out);
}

void se_rs_deinterleave(const float* x, int32_t count, float* e, float* o) {
    int32_t t = 0;
#if defined(__SSE2__)
    for (; t + 4 <= count; t += 4) {
        const __m128 a = _mm_loadu_ps(x + 2 * t), b = _mm_loadu_ps(x + 2 * t + 4);
        // Picks lanes 0 and 2 of a, then of b: x0 x2 x4 x6; the next line takes x1 x3 x5 x7.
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
        // hiE alone decides for the whole upper band: when it is set, hiO, wE and wO must be valid
        // too.
        if (hiE != nullptr) {
            ev = _mm_add_ps(ev, _mm_mul_ps(_mm_loadu_ps(wE + j), _mm_loadu_ps(hiE + j)));
            od = _mm_add_ps(od, _mm_mul_ps(_mm_loadu_ps(wO + j), _mm_loadu_ps(hiO + j)));
        }
        ev = _mm_mul_ps(vg, ev);
        od = _mm_mul_ps(vg, od);
        // The low unpack gives e0 o0 e1 o1, the high one e2 o2 e3 o3, so the two stores are in
        // time order.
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
    // Each group is loaded before its store, which is what permits scaling in place.
    for (; i + 4 <= count; i += 4) Store4(out + i, g * Load4(in + i));
    for (; i < count; ++i) out[i] = g * in[i];
}
