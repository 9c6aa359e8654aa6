#pragma once
// Comfort-noise generator record of the alpha core: a Galois LFSR of
// 18 + i bits, i = (order - 1) mod 8, seeded with 65537. The core draws its
// comfort noise from the register directly; AAEC_comfortnoise_generate fills
// a complex noise spectrum from it.
//
// Threads: one record per core, on the core's thread; create/destroy
// allocate and free.
// Ownership: AAEC_comfortnoise_create returns a record released with
// AAEC_comfortnoise_destroy (null ignored); null when order < 1 or memory
// runs out.
#include <cstdint>

struct AAEC_COMFORTNOISE {
    float gain = 1.0f;
    float scale = 1.0f;   // 1 / range
    int32_t bins = 0;
    uint32_t mask = 0x20040u;
    uint32_t state = 65537u;
    bool enabled = true;
    // The register after 3, 6 and 9 steps from a state s is (s >> j) ^
    // jump_j[s & (2^j - 1)]: a step is linear over GF(2), and the bits
    // above the lowest j only shift. Filled by AAEC_comfortnoise_create.
    uint32_t jump3[8] = {};
    uint32_t jump6[64] = {};
    uint32_t jump9[512] = {};
};

AAEC_COMFORTNOISE* AAEC_comfortnoise_create(int order, int bins, int fftLength, int frameLength);
void AAEC_comfortnoise_destroy(AAEC_COMFORTNOISE* c);
void AAEC_comfortnoise_set(AAEC_COMFORTNOISE* c, int on);
// One register step; returns the new state. Inline: the core takes nine
// steps per bin and frame.
inline uint32_t AAEC_comfortnoise_step(AAEC_COMFORTNOISE* c) {
    c->state = (c->state >> 1) ^ ((c->state & 1u) ? c->mask : 0u);
    return c->state;
}
// Nine steps at once: the states after steps 3, 6 and 9 (three draws),
// each from the state before, so they do not wait on one another.
inline void AAEC_comfortnoise_draw9(AAEC_COMFORTNOISE* c, uint32_t* s3, uint32_t* s6, uint32_t* s9) {
    const uint32_t s = c->state;
    *s3 = (s >> 3) ^ c->jump3[s & 7u];
    *s6 = (s >> 6) ^ c->jump6[s & 63u];
    *s9 = (s >> 9) ^ c->jump9[s & 511u];
    c->state = *s9;
}
// The core's comfort noise over bins 1 .. bins - 1 of the output spectrum X
// (interleaved): per bin the level follows the noise estimate, three draws
// make a random magnitude pair and phase, and the bin is replaced, added to
// or scaled by them as the post-filter gain p (and, without the noise
// reducer, the NLP gain g) decide. The draws run in bin order.
struct AAEC_ComfortMix {
    AAEC_COMFORTNOISE* cn;
    float* level;        // smoothed noise level per bin, updated
    const float* noise;  // the post-filter's noise levels
    const float* p;      // the post-filter's final gain
    const float* g;      // the NLP gain (read without the noise reducer)
    float* X;
    int bins;            // >= 2
    float a;             // the level's weight
    bool nr;             // the noise reducer is on
};
void AAEC_comfortnoise_mix(const AAEC_ComfortMix& m);
// The AVX2 twin, bit for bit (only where the CPU has AVX2).
void AAEC_comfortnoise_mix_avx2(const AAEC_ComfortMix& m);
// Bins first .. bins - 1 in the portable form (the AVX2 twin's tail).
void AAEC_comfortnoise_mix_from(const AAEC_ComfortMix& m, int first);
// out[2k], out[2k+1] for k < bins: noise of magnitude sqrt(level^2 - a[k]^2) * b[k].
void AAEC_comfortnoise_generate(AAEC_COMFORTNOISE* c, const float* a, const float* b, float* out, float level);
