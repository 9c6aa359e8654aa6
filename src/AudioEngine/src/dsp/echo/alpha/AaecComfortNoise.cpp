/*
 * Creates the shift-register noise source and shapes its draws into spectra. Creation picks the
 * register width and feedback mask and tabulates multi-step jumps, which the mixer uses to take
 * three draws per bin. The register is the shared state: each draw moves it on, so the order of
 * bins and calls determines the noise.
 */
#include "dsp/echo/alpha/AaecComfortNoise.h"

#include <algorithm>
#include <cmath>
#include <new>

AAEC_COMFORTNOISE* AAEC_comfortnoise_create(int order, int bins, int, int) {
    if (order < 1) return nullptr;
    static const uint32_t masks[8] = {0x20040u, 0x40031u, 0x80004u, 0x100002u,
                                      0x200001u, 0x400010u, 0x80000Du, 0x1000004u};
    AAEC_COMFORTNOISE* c = new (std::nothrow) AAEC_COMFORTNOISE();
    if (!c) return nullptr;
    // Order 1 gives 18 bits and range 262143; order 9 wraps to the same register. Each mask has
    // the register's top bit set, so a nonzero state cannot step to zero.
    const int i = (order - 1) % 8;
    const uint32_t range = (1u << (18 + i)) - 1u;
    c->mask = masks[i];
    c->scale = 1.0f / static_cast<float>(range);
    c->bins = bins;
    // Jump tables: the low j bits stepped j times from a zero high part.
    auto steps = [c](uint32_t x, int n) {
        for (int i = 0; i < n; ++i) x = (x >> 1) ^ ((x & 1u) ? c->mask : 0u);
        return x;
    };
    // For mask 0x20040, x = 1 steps to 0x20040, 0x10020 and 0x8010, so jump3[1] = 0x8010.
    for (uint32_t x = 0; x < 8; ++x) c->jump3[x] = steps(x, 3);
    for (uint32_t x = 0; x < 64; ++x) c->jump6[x] = steps(x, 6);
    for (uint32_t x = 0; x < 512; ++x) c->jump9[x] = steps(x, 9);
    return c;
}

void AAEC_comfortnoise_destroy(AAEC_COMFORTNOISE* c) { delete c; }

void AAEC_comfortnoise_set(AAEC_COMFORTNOISE* c, int on) {
    if (c) c->enabled = on != 0;
}

void AAEC_comfortnoise_generate(AAEC_COMFORTNOISE* c, const float* a, const float* b, float* out, float level) {
    if (!c || !a || !b || !out) return;
    const float amp = c->enabled ? c->gain * 1.732802f : 0.f;
    for (int k = 0; k < c->bins; ++k) {
        const float d = level * level - a[k] * a[k];
        const float mag = (d > 0 ? std::sqrt(d) : 0.f) * amp * b[k];
        for (int part = 0; part < 2; ++part) {
            // Two states are skipped per value, which then spans -mag to mag. A disabled generator
            // writes zeros but still advances the register.
            AAEC_comfortnoise_step(c);
            AAEC_comfortnoise_step(c);
            const uint32_t s = AAEC_comfortnoise_step(c);
            out[2 * k + part] = static_cast<float>(s) * (2 * mag * c->scale) - mag;
        }
    }
}

void AAEC_comfortnoise_mix_from(const AAEC_ComfortMix& m, int first) {
    AAEC_COMFORTNOISE* cn = m.cn;
    float* X = m.X;
    const int K2 = m.bins;
    for (int k = first; k < K2; ++k) {
        // With steady input the level settles at 0.5 * a * noise.
        m.level[k] = 0.8f * m.level[k] + 0.1f * m.a * m.noise[k];
        // Three draws of three register steps each, in one jump.
        uint32_t s3, s6, s9;
        AAEC_comfortnoise_draw9(cn, &s3, &s6, &s9);
        const float scale = cn->scale;
        // r0 and r1 stay within 0.98 to 1.03; c acts as a cosine within 0.9999 of zero, and ni
        // takes the matching non-negative sine.
        const float r0 = static_cast<float>(s3) * (scale * 0.0499999523f) + 0.98f;
        const float r1 = static_cast<float>(s6) * (scale * 0.0499999523f) + 0.98f;
        const float c = static_cast<float>(s9) * (scale * 1.9998f) - 0.9999f;
        const float A = std::sqrt(m.level[k]);
        const float P = X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
        const float nr = r0 * A * c, ni = r1 * A * std::sqrt(std::max(0.f, 1 - c * c));
        if (m.nr) {
            // The threshold rises with frequency: 0.003 near bin 0, 0.009 at k = 90 of 180.
            if ((4.f * k / K2 + 1) * 0.003f > m.p[k]) {
                X[2 * k] = nr;
                X[2 * k + 1] = ni;
            } else if (m.level[k] > P) {
                X[2 * k] += nr;
                X[2 * k + 1] += ni;
            } else if (m.p[k] < 0.3f) {
                X[2 * k] *= r0;
                X[2 * k + 1] *= r1;
            }
        } else {
            if (m.level[k] > P && 0.9f * m.p[k] > m.g[k]) {
                X[2 * k] += nr;
                X[2 * k + 1] += ni;
            } else if (m.p[k] < 0.3f) {
                X[2 * k] *= r0;
                X[2 * k + 1] *= r1;
            }
        }
    }
}

void AAEC_comfortnoise_mix(const AAEC_ComfortMix& m) { AAEC_comfortnoise_mix_from(m, 1); }
