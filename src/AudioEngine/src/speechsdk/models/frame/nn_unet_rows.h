#pragma once
// Building blocks of the spectral U-Nets' layer tables (the 200- and
// 1300-size denoisers): row builders over nn_layer_rows.h,
// the state size a region list adds up to, and the output tail that
// interleaves the two smoothed mask planes into complex gain frames.
//
// Threads: constant data and pure functions. Included by portable files
// only (the tables are data; both forms run them through the interpreter).
#include <cstdint>

#include "speechsdk/models/frame/nn_layer_rows.h"
#include "speechsdk/models/frame/nn_net.h"

namespace nn_unet {

// Floats the regions take in the state buffer.
constexpr int32_t StateFloats(const nn_region* regions, int32_t count) {
    int32_t n = 0;
    for (int32_t i = 0; i < count; ++i) n += nn_region_floats(regions[i]);
    return n;
}

using nn_rows::Pool;
using nn_rows::Up;
constexpr nn_layer Row(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T,
                       int32_t steps, int32_t out_off, int32_t in_off) {
    return nn_rows::Fc(k, in, out, F, Cin, Cout, T, steps, out_off, in_off);
}
// A time convolution with its dilation.
constexpr nn_layer TimeRow(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T,
                           int32_t steps, int32_t out_off, int32_t in_off, int32_t dil) {
    nn_layer l = Row(k, in, out, F, Cin, Cout, T, steps, out_off, in_off);
    l.dil = dil;
    return l;
}
// The whole two-channel mask ring of T frames (`written` per call) to one
// flat block.
constexpr nn_layer RingRead(int16_t ring, int16_t flat, int32_t F, int32_t T, int32_t written) {
    nn_layer l = Row(nn_kernel::kRingRead, ring, flat, F, 2, 2, T, 1, 0, 0);
    l.param = written;
    return l;
}
// One channel plane of the flat block smoothed over time into its plane of
// `smooth`; weights_of: the earlier layer whose taps it shares (-1: its own).
constexpr nn_layer Smoothing(int16_t flat, int16_t smooth, int32_t F, int32_t T, int32_t channel, int16_t weights_of) {
    nn_layer l = Row(nn_kernel::kConv2dFlatPlane, flat, smooth, F, 2, 1, T, 1, 0, 0);
    l.param = channel;
    l.weights_of = weights_of;
    return l;
}

// Output tail: the last layer's region holds the smoothed planes [c][frame][bin]
// (T - 3 frames of F bins); gain frame j, bin b, part c goes to
// out[2F j + 2b + c], the real part from channel 0, the imaginary from 1.
inline void TailSmoothedGains(float* out, float* state, const nn_net& net, const int32_t* offsets) {
    const nn_layer& last = net.layers[net.layer_count - 1];
    const float* planes = state + offsets[last.out];
    const int32_t F = last.F;
    const int32_t frames = last.T - 3;
    for (int32_t c = 0; c < 2; ++c) {
        const float* plane = planes + c * frames * F;
        for (int32_t j = 0; j < frames; ++j)
            for (int32_t b = 0; b < F; ++b) out[2 * F * j + 2 * b + c] = plane[F * j + b];
    }
}

}  // namespace nn_unet
