// Portable two-dimensional depthwise-separable kernels.
#include "speechsdk/kernels/nn_kernels.h"
#include "speechsdk/kernels/nn_walk.h"
#include "speechsdk/kernels/nn_portable_inl.h"

namespace {

inline float relu6(float v) {
    v = v > 0.0f ? v : 0.0f;  // NaN gives 0
    return v < 6.0f ? v : 6.0f;
}

}  // namespace

// Each output value is a 3x3 window summed over one-channel input, one set of nine weights per
// output channel. Input is a flat block while output goes to a ring, so only the write position
// wraps.
void nn_conv2d_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t /*Cin*/, int32_t St,
                     int32_t Sf, int32_t Cout, const float* b, int32_t steps, int32_t out_off, int32_t /*in_off*/,
                     float* /*scratch*/) {
    // Integer division drops frames and bins that cannot fill a whole window. With F = 40 and Sf =
    // 2, F_out is 37 / 2 + 1 = 19; the last window covers bins 36 to 38 and bin 39 is not read.
    const int32_t L_out = (T - 3) / St + 1 - out_off, F_out = (F - 3) / Sf + 1;
    const int64_t n_out = static_cast<int64_t>(F_out) * Cout;
    int32_t p = nn_ring_write_pos(out, L_out, F_out * Cout, steps);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x = in + static_cast<int64_t>(s) * St * F;
        float* y = out + p * n_out;
        for (int32_t fo = 0; fo < F_out; ++fo)
            for (int32_t o = 0; o < Cout; ++o) {
                float v = b[o];
                for (int32_t kt = 0; kt < 3; ++kt)
                    for (int32_t kf = 0; kf < 3; ++kf) v += W[o * 9 + kt * 3 + kf] * x[kt * F + fo * Sf + kf];
                // The clamp comes after the bias and all nine taps, since clipping a partial sum
                // would change the result.
                y[static_cast<int64_t>(fo) * Cout + o] = relu6(v);
            }
        if (++p >= L_out) p = 0;
    }
}

// Channels stay separate: output channel c sums nine taps of input channel c alone. Both sides are
// rings, and the input moves St frames for each output frame.
void nn_dwconv2d_strided_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C,
                               int32_t St, int32_t Sf, const float* b, int32_t steps, int32_t out_off, int32_t in_off,
                               float* /*scratch*/) {
    const int32_t N_out = (T - 3) / St + 1, F_out = (F - 3) / Sf + 1;
    const int32_t L_out = N_out - out_off, L_in = T - in_off;
    const int64_t n_out = static_cast<int64_t>(F_out) * C, n_in = static_cast<int64_t>(F) * C;
    int32_t p = nn_ring_write_pos(out, L_out, F_out * C, steps);
    // The window start passed here is that of the oldest of the newest steps outputs. With T = 9,
    // St = 2 and steps = 1, N_out is 4 and the start is frame 6, so the window takes frames 6, 7
    // and 8.
    int32_t q = nn_ring_read_pos(in, L_in, F * C, in_off, (N_out - steps) * St, steps);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        // A window may straddle the ring's end, so each of its frames is wrapped on its own. With
        // L_in = 5 and q = 4 the pointers go to slots 4, 0 and 1.
        for (int32_t kt = 0; kt < 3; ++kt) x[kt] = in + (q + kt >= L_in ? q + kt - L_in : q + kt) * n_in;
        float* y = out + p * n_out;
        for (int32_t fo = 0; fo < F_out; ++fo)
            for (int32_t c = 0; c < C; ++c) {
                float v = b[c];
                for (int32_t kt = 0; kt < 3; ++kt)
                    for (int32_t kf = 0; kf < 3; ++kf)
                        v += W[c * 9 + kt * 3 + kf] * x[kt][static_cast<int64_t>(fo * Sf + kf) * C + c];
                y[static_cast<int64_t>(fo) * C + c] = relu6(v);
            }
        if (++p >= L_out) p = 0;
        q += St;
        // A single subtraction brings q back into range only as long as St is not larger than
        // L_in.
        if (q >= L_in) q -= L_in;
    }
}

void nn_dwconv2d_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, const float* b,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    // With both strides 1 the output has T - 2 frames and F - 2 bins.
    nn_dwconv2d_strided_relu6(out, in, W, T, F, C, 1, 1, b, steps, out_off, in_off, scratch);
}

void nn_dwconv_t3_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, const float* b,
                        int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - 2 - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    // The read start is the oldest frame of the first window: T = 5 and steps = 1 give frame 2,
    // hence frames 2, 3 and 4. No bins are lost, so input and output frames are the same size.
    nn_walk w = nn_walk_begin(out, L_out, F * C, in, L_in, F * C, in_off, T - 2 - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        const float* x[3];
        for (int32_t k = 0; k < 3; ++k) x[k] = in + (w.pi + k >= L_in ? w.pi + k - L_in : w.pi + k) * n;
        float* y = out + w.po * n;
        for (int32_t f = 0; f < F; ++f)
            for (int32_t c = 0; c < C; ++c) {
                const int64_t i = static_cast<int64_t>(f) * C + c;
                float v = b[c];
                // Weights are indexed by channel and tap only, so all bins of a channel share the
                // same three.
                for (int32_t k = 0; k < 3; ++k) v += W[c * 3 + k] * x[k][i];
                y[i] = relu6(v);
            }
        nn_walk_next(&w);
    }
}

void nn_affine_relu6(float* out, const float* in, const float* scale, int32_t T, int32_t F, int32_t C,
                     const float* shift, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    nn_walk w = nn_walk_begin(out, L_out, F * C, in, L_in, F * C, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        for (int32_t f = 0; f < F; ++f)
            for (int32_t c = 0; c < C; ++c) {
                const int64_t i = static_cast<int64_t>(f) * C + c;
                // No neighbouring frame or bin is read, so T input frames match T output frames
                // and both walks start from the same T - steps.
                out[w.po * n + i] = relu6(scale[c] * in[w.pi * n + i] + shift[c]);
            }
        nn_walk_next(&w);
    }
}

void nn_pwconv_relu6(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* b, int32_t steps, int32_t out_off, int32_t in_off) {
    const int32_t L_out = T - out_off, L_in = T - in_off;
    const int64_t n_out = static_cast<int64_t>(F) * Cout, n_in = static_cast<int64_t>(F) * Cin;
    nn_walk w = nn_walk_begin(out, L_out, F * Cout, in, L_in, F * Cin, in_off, T - steps, steps);
    for (int32_t s = 0; s < steps; ++s) {
        for (int32_t f = 0; f < F; ++f) {
            float* y = out + w.po * n_out + static_cast<int64_t>(f) * Cout;
            // y holds the bare dot products until the next line, so it must not overlap the input
            // bins still to be read.
            nn_dot_rows(y, in + w.pi * n_in + static_cast<int64_t>(f) * Cin, W, Cin, Cin, Cout);
            // The bias is added last here, whereas the convolutions above start their sums from
            // it; the rounding order therefore differs.
            for (int32_t o = 0; o < Cout; ++o) y[o] = relu6(y[o] + b[o]);
        }
        nn_walk_next(&w);
    }
}
