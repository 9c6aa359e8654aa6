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
// out[2k], out[2k+1] for k < bins: noise of magnitude sqrt(level^2 - a[k]^2) * b[k].
void AAEC_comfortnoise_generate(AAEC_COMFORTNOISE* c, const float* a, const float* b, float* out, float level);
