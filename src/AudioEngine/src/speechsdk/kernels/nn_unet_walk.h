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

struct nn_unet_args {
    const float *W, *W2, *b;
    float* scratch;
    int32_t F, C1, C2, Cout;
    // The AVX2 broadcast form's output chunk: outputs from o0, output rows
    // ys floats apart (0: Cout).
    int32_t o0 = 0, ys = 0;
};
// One output frame y from the skip tap frames sk and coarse tap frames co
// (oldest first); each form passes its own.
typedef void (*nn_unet_frame_fn)(float* y, const float* const sk[3], const float* const co[3], const nn_unet_args* a);
// The `steps` output frames of a call.
void nn_unet_run(nn_unet_walk w, float* out, const float* in, const float* in2, int32_t steps, nn_unet_frame_fn fn,
                 const nn_unet_args* a);
