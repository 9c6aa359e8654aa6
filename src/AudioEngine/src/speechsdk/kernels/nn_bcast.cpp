// Portable gate and frequency upsampler: plain loops over contiguous
// channels.
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"

// Both kernels work frame by frame: nn_walk_begin gives the first output and input slots, the
// loops fill one whole output frame of contiguous rows, and nn_walk_next moves on. The gate steps
// the map's slot by hand, since the walk holds one input ring.
void nn_mul_bcast(float* out, const float* map, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                  int32_t out_off, int32_t map_off, int32_t in_off) {
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, T - out_off, F * C, in, T - in_off, F * C, in_off, T - steps, steps);
    const int32_t L_map = T - map_off;
    int32_t pm = nn_ring_read_pos(map, L_map, F, map_off, T - steps, steps);
    // Returns only after nn_walk_begin, because an empty call must still reduce the output
    // counter.
    if (steps < 1 || F < 1 || C < 1) return;
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * n;
        const float* x = in + w.pi * n;
        const float* g = map + static_cast<int64_t>(pm) * F;
        for (int32_t f = 0; f < F; ++f)
            for (int32_t c = 0; c < C; ++c) y[f * C + c] = x[f * C + c] * g[f];
        nn_walk_next(&w);
        // The map ring has its own length, so pm wraps apart from the walk: with L_map = 5, slot 0
        // follows slot 4.
        if (++pm >= L_map) pm = 0;
    }
}

void nn_fupsample2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                   int32_t in_off) {
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, T - out_off, 2 * F * C, in, T - in_off, F * C, in_off, T - steps, steps);
    if (steps < 1 || F < 1 || C < 1) return;
    const size_t row = sizeof(float) * static_cast<size_t>(C);
    for (int32_t s = 0; s < steps; ++s) {
        float* y = out + w.po * 2 * n;
        const float* x = in + w.pi * n;
        for (int32_t f = 0; f < F; ++f) {
            // For C = 3, input row 1 (floats 3 to 5) lands at output floats 6 to 8 and 9 to 11.
            std::memcpy(y + 2 * f * C, x + f * C, row);
            std::memcpy(y + (2 * f + 1) * C, x + f * C, row);
        }
        nn_walk_next(&w);
    }
}
