#pragma once
// The compression search over the codebooks' high bytes (one stage of
// 1024 codewords of 320): the index the full AVX2 search
// (cnn_vq_search_avx2) writes, with scratch[j] its exact score for the
// codewords that could still win and the others left as they were. high:
// the stage's rows of codec_vqc_high_acquire's table (32-byte aligned); null,
// or an input the integer bounds cannot hold, runs the full search. Only
// where the CPU has AVX2+FMA.
#include <cstdint>

#include "speechcodec/vq/codec_vq.h"

void codec_vq_search_high_avx2(float* index, const float* x, const int16_t* codebook, const int8_t* high,
                               const float* scale, const float* norm, float* scratch, float factor);
