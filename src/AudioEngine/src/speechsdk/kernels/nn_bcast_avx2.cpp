// AVX2 twins of the gate and the frequency upsampler: eight channels per
// vector, the last C mod 8 through one masked load and store.
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

// Multiplies or copies rows of C floats eight at a time, with the same walk over the frames as the
// portable loops. Each call sets up the walk, the whole-vector limit and the tail mask once, then
// takes the rows one by one, so no vector reaches across a row's end. The gate also steps the map
// ring's slot itself, beside the walk.
void nn_mul_bcast_avx2(float* out, const float* map, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                       int32_t out_off, int32_t map_off, int32_t in_off) {
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, T - out_off, F * C, in, T - in_off, F * C, in_off, T - steps, steps);
    const int32_t L_map = T - map_off;
    int32_t pm = nn_ring_read_pos(map, L_map, F, map_off, T - steps, steps);
    if (steps < 1 || F < 1 || C < 1) return;
    // C = 20 gives full = 16: two whole vectors, then four floats for the masked step. For C < 8
    // full is 0 and the masked step does the whole row.
    const int32_t full = C - (C & 7);
    const __m256i mk = nn_mask(C);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * n;
        const float* x = in + w.pi * n;
        const float* g = map + static_cast<int64_t>(pm) * F;
        for (int32_t f = 0; f < F; ++f) {
            const __m256 gv = _mm256_set1_ps(g[f]);
            const float* xr = x + static_cast<int64_t>(f) * C;
            float* yr = y + static_cast<int64_t>(f) * C;
            int32_t c = 0;
            for (; c < full; c += 8) _mm256_storeu_ps(yr + c, _mm256_mul_ps(_mm256_loadu_ps(xr + c), gv));
            // Rows lie back to back, so a full-width store here would spill into the next row, or
            // past the ring after its last one.
            if (c < C) _mm256_maskstore_ps(yr + c, mk, _mm256_mul_ps(_mm256_maskload_ps(xr + c, mk), gv));
        }
        nn_walk_next(&w);
        if (++pm >= L_map) pm = 0;
    }
}

void nn_fupsample2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off) {
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, T - out_off, 2 * F * C, in, T - in_off, F * C, in_off, T - steps, steps);
    if (steps < 1 || F < 1 || C < 1) return;
    const int32_t full = C - (C & 7);
    const __m256i mk = nn_mask(C);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * 2 * n;
        const float* x = in + w.pi * n;
        for (int32_t f = 0; f < F; ++f) {
            const float* xr = x + static_cast<int64_t>(f) * C;
            float* y0 = y + static_cast<int64_t>(2 * f) * C;
            float* y1 = y0 + C;
            int32_t c = 0;
            for (; c < full; c += 8) {
                const __m256 v = _mm256_loadu_ps(xr + c);
                _mm256_storeu_ps(y0 + c, v);
                _mm256_storeu_ps(y1 + c, v);
            }
            if (c < C) {
                const __m256 v = _mm256_maskload_ps(xr + c, mk);
                // For C > 8 the start of row y1 is already written by now, and it begins right
                // where y0 ends; an unmasked store would overwrite it.
                _mm256_maskstore_ps(y0 + c, mk, v);
                _mm256_maskstore_ps(y1 + c, mk, v);
            }
        }
        nn_walk_next(&w);
    }
}
