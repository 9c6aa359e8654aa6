#pragma once
// Builders for the rows of a layer table (constexpr, for the networks'
// constant arrays): the plain row, the 3-tap frequency and time
// convolutions with ReLU, the pools and the U-Net decoder blocks.
//
// Threads: constant data.
#include <cstdint>

#include "speechsdk/models/frame/nn_kernel_table.h"

namespace nn_rows {

constexpr nn_layer Fc(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T,
                      int32_t steps, int32_t out_off, int32_t in_off) {
    nn_layer l{};
    l.kernel = k;
    l.in = in;
    l.out = out;
    l.F = F;
    l.Cin = Cin;
    l.Cout = Cout;
    l.T = T;
    l.steps = steps;
    l.out_off = out_off;
    l.in_off = in_off;
    return l;
}
constexpr nn_layer Fr(int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T, int32_t steps,
                      int32_t out_off, int32_t in_off) {
    return Fc(nn_kernel::kFconv3Relu, in, out, F, Cin, Cout, T, steps, out_off, in_off);
}
constexpr nn_layer Tr(int16_t in, int16_t out, int32_t F, int32_t Cin, int32_t Cout, int32_t T, int32_t steps,
                      int32_t out_off, int32_t in_off, int32_t dil) {
    nn_layer l = Fc(nn_kernel::kTconv3Relu, in, out, F, Cin, Cout, T, steps, out_off, in_off);
    l.dil = dil;
    return l;
}
// Pools take the input bins.
constexpr nn_layer Pool(nn_kernel k, int16_t in, int16_t out, int32_t F, int32_t C, int32_t T, int32_t steps,
                        int32_t out_off, int32_t in_off) {
    return Fc(k, in, out, F, C, C, T, steps, out_off, in_off);
}
// Decoder blocks take the coarse bins; param is the coarse channel count.
constexpr nn_layer Up(nn_kernel k, int16_t skip, int16_t coarse, int16_t out, int32_t F, int32_t Cs, int32_t Cc,
                      int32_t Cout, int32_t T, int32_t steps, int32_t out_off, int32_t skip_off, int32_t coarse_off,
                      int32_t dil) {
    nn_layer l = Fc(k, skip, out, F, Cs, Cout, T, steps, out_off, skip_off);
    l.in2 = coarse;
    l.in2_off = coarse_off;
    l.param = Cc;
    l.dil = dil;
    return l;
}

}  // namespace nn_rows
