// Portable element-wise, upsampling and reshaping operators: plain loops over
// contiguous values (the compiler runs them four lanes wide).
#include <cstring>

#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {


// Output rows 2f and 2f + 1 from input row f (row F - 1 to 2F - 2 alone), at
// channel ch_off of rows ch_off + C wide.
void upsample_rows(float* y, const float* x, int32_t F, int32_t C, int32_t ch_off) {
    const int64_t w = static_cast<int64_t>(ch_off) + C;
    // Halving r repeats each input row: F = 3 gives rows 0, 0, 1, 1, 2. Only C floats are copied
    // per row, so channels below ch_off keep what they held.
    for (int32_t r = 0; r < 2 * F - 1; ++r) std::memcpy(y + r * w + ch_off, x + static_cast<int64_t>(r / 2) * C, sizeof(float) * C);
}

}  // namespace

void nn_clip_max(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t ceiling, int32_t steps,
                 int32_t out_off, int32_t in_off) {
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    // Tested after the walk has been set up, so nn_walk_begin also runs for empty frames.
    if (n < 1) return;
    const float top = static_cast<float>(ceiling);
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        // Only the upper side is limited: with a ceiling of 6, 7.5 becomes 6 and -2 stays. A NaN
        // fails the comparison and becomes the ceiling.
        for (int32_t i = 0; i < n; ++i) y[i] = x[i] < top ? x[i] : top;
    }
}

void nn_add_leaky_relu(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
                       int32_t out_off, int32_t in_off, float slope) {
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        // One offset serves both inputs, so in2 must have the same ring length, frame size and
        // current position as in; only in is passed to the walk.
        const int64_t o = static_cast<int64_t>(w.pi) * n;
        for (int32_t i = 0; i < n; ++i) {
            const float v = in[o + i] + in2[o + i];
            // Negative sums are scaled, others are multiplied by 1: with slope 0.1, -2 gives -0.2.
            // A NaN sum stays NaN.
            y[i] = v * (v < 0.0f ? slope : 1.0f);
        }
    }
}

void nn_mul(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
            int32_t out_off, int32_t in_off) {
    const int32_t n = F * C;
    // Only the first input sets the read position, and in2 is read at the same offset, so the two
    // rings must advance in step.
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        const int64_t o = static_cast<int64_t>(w.pi) * n;
        for (int32_t i = 0; i < n; ++i) y[i] = in[o + i] * in2[o + i];
    }
}

void nn_transpose(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps, int32_t out_off,
                  int32_t in_off) {
    const int32_t n = A * B;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        // Each frame is transposed by itself from A x B to B x A; frame order is kept. With A = 2
        // and B = 3, x[2] (a = 0, b = 2) lands in y[4]. The frames must not overlap, as writes
        // would destroy values not yet read.
        for (int32_t a = 0; a < A; ++a)
            for (int32_t b = 0; b < B; ++b) y[b * A + a] = x[a * B + b];
    }
}

void nn_channel_shuffle(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                        int32_t in_off, int32_t /*reserved*/, int32_t groups, int32_t group_size) {
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        // Interleaves the groups: two groups of three turn channels 0 1 2 3 4 5 into 0 3 1 4 2 5.
        // groups * group_size has to equal C for each output channel to be written exactly once.
        for (int32_t f = 0; f < F; ++f)
            for (int32_t i = 0; i < groups; ++i)
                for (int32_t j = 0; j < group_size; ++j) y[f * C + j * groups + i] = x[f * C + i * group_size + j];
    }
}

void nn_fupsample2_concat(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                          int32_t /*reserved*/, int32_t ch_off, int32_t out_off, int32_t in_off) {
    const int32_t n_out = (2 * F - 1) * (ch_off + C), n_in = F * C, L_out = T - out_off, L_in = T - in_off;
    // The walk is assembled by hand because its write side comes from nn_ring_rewrite_pos: these
    // frames also carry channels 0 to ch_off - 1, which this call leaves alone.
    nn_walk w{nn_ring_rewrite_pos(out, L_out, n_out, steps), nn_ring_read_pos(in, L_in, n_in, in_off, T - steps, steps),
              L_out, L_in};
    if (F < 1 || C < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        upsample_rows(out + static_cast<int64_t>(w.po) * n_out, in + static_cast<int64_t>(w.pi) * n_in, F, C, ch_off);
    }
}

// Doubles time as well as frequency, so the output ring is sized from 2 * T and steps counts
// output frames, two for each input frame read.
void nn_upsample2_concat(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t /*reserved*/,
                         int32_t ch_off, int32_t out_off, int32_t in_off) {
    const int32_t n_out = (2 * F - 1) * (ch_off + C), n_in = F * C, L_out = 2 * T - out_off, L_in = T - in_off;
    const int32_t po = nn_ring_rewrite_pos(out, L_out, n_out, steps);
    const int32_t M = steps / 2;
    if (steps < 2 || F < 1 || C < 1) return;
    for (int32_t i = 0; i < M; ++i) {
        // Reads the last M frames of the input buffer with no wrap, so the newest frames must lie
        // at its end and M may not exceed L_in. L_in = 4 and steps = 4 read frames 2 and 3.
        const float* x = in + static_cast<int64_t>(L_in - M + i) * n_in;
        for (int32_t h = 0; h < 2; ++h) {
            // The modulo wraps each copy separately: with L_out = 8 and po = 6, the first input
            // frame fills slots 6 and 7 and the second fills 0 and 1.
            const int32_t q = (po + 2 * i + h) % L_out;
            upsample_rows(out + static_cast<int64_t>(q) * n_out, x, F, C, ch_off);
        }
    }
}
