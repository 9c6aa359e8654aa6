/*
 * Walks input and output rings frame by frame and hands each frame to a function supplied by the
 * caller, so the ring arithmetic lives in one place. Pooling only fills in the arguments and sizes
 * and goes through the shared loop; the ring read-out has its own loop, as its output is a plain
 * array.
 */
#include "speechsdk/kernels/nn_frames.h"

#include "speechsdk/kernels/nn_kernels.h"

void nn_grouped_frame(float* y, const float* x, const float*, const nn_frame_args* a) {
    for (int32_t g = 0; g < a->G; ++g) a->group(y, x, a, g);
}

void nn_maxpool_run(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t extra, bool time, nn_frame_fn fn) {
    const int32_t per = time ? 2 : 1;
    const nn_frame_args a = {nullptr, nullptr, nullptr, F, C, C, per, C + extra, nullptr};
    // The time form compares its input ring with steps, not 2·steps.
    nn_run_frames(out, (time ? T / 2 : T) - out_off, ((F + 1) / 2) * C, in, T - in_off, F * (C + extra), in_off,
                  T - per * steps, steps, per, fn, &a);
}

void nn_ring_read_run(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, nn_frame_fn copy) {
    if (T <= 0 || F <= 0 || C <= 0) return;
    const nn_frame_args a = {nullptr, nullptr, nullptr, F, C, C, 1, T, nullptr};
    const int32_t n = F * C;
    // With T = 4 and a counter of 6, reading starts at slot 2 and visits 2, 3, 0, 1.
    int32_t p = T > steps ? nn_ring_counter(in, T, n) % T : 0;
    for (int32_t t = 0; t < T; ++t) {
        copy(out + static_cast<int64_t>(t) * C, in + static_cast<int64_t>(p) * n, nullptr, &a);
        if (++p >= T) p = 0;
    }
}

void nn_run_frames(float* out, int32_t L_out, int32_t n_out, const float* in, int32_t L_in, int32_t n_in,
                   int32_t in_off, int32_t first, int32_t steps, int32_t per, nn_frame_fn fn, const nn_frame_args* a) {
    int32_t po = nn_ring_write_pos(out, L_out, n_out, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, n_in, in_off, first, steps);
    // Placed after both position calls so that they still run when there are no bins.
    if (a->F <= 0) return;
    for (int32_t s = 0; s < steps; ++s) {
        const int32_t p1 = pi + 1 >= L_in ? 0 : pi + 1;
        fn(out + static_cast<int64_t>(po) * n_out, in + static_cast<int64_t>(pi) * n_in,
           in + static_cast<int64_t>(p1) * n_in, a);
        // With per = 2, L_in = 5 and pi = 4, the pair is slots 4 and 0 and the next pass starts at
        // 1.
        pi = per == 2 ? (p1 + 1 >= L_in ? 0 : p1 + 1) : p1;
        if (++po >= L_out) po = 0;
    }
}
