#pragma once
// G.711 companding, A-law and mu-law, one byte per 16-bit sample. Pure
// functions: any thread, real-time safe.
#include <cstdint>

uint8_t qixae_g711_linear_to_alaw(int16_t pcm);
int16_t qixae_g711_alaw_to_linear(uint8_t a);
uint8_t qixae_g711_linear_to_ulaw(int16_t pcm);
int16_t qixae_g711_ulaw_to_linear(uint8_t u);
