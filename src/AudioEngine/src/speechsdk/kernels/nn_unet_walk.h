#pragma once
// Internal to this folder: the ring positions of the decoder blocks, shared
// by both forms (out-of-line, defined in the portable nn_unet_up.cpp).
#include <cstdint>

// Output slot, skip start slot, coarse start (in frames, or in half frames
// on a circle of 2·Lc for the half-rate coarse ring).
struct nn_unet_walk {
    int32_t po, Lo, ps, Ls, pc, Lc, D;
    bool half;
};

nn_unet_walk nn_unet_f_begin(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                             int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, int32_t D, int32_t Cout);
nn_unet_walk nn_unet_tf_begin(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C1,
                              int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, int32_t in2_off, int32_t D,
                              int32_t Cout);
// The three tap frames (oldest first) of the current step: skip slots and
// coarse slots.
void nn_unet_taps(const nn_unet_walk* w, int32_t skipSlot[3], int32_t coarseSlot[3]);
// Every position one output frame on.
void nn_unet_next(nn_unet_walk* w);
