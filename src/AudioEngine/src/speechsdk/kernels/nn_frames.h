#pragma once
// Internal to this folder: the frame loop that both forms of the per-frame
// kernels (frequency convolutions, pooling, pointwise output) share. Plain
// data and an out-of-line function (defined in the portable nn_frames.cpp);
// each form passes its own frame function.
#include <cstdint>

struct nn_frame_args;

// Group g of one frame of a grouped kernel.
typedef void (*nn_group_fn)(float* y, const float* x, const nn_frame_args* a, int32_t g);

struct nn_frame_args {
    const float* W;
    const float* b;
    float* scratch;
    int32_t F, Cin, Cout, G, row;  // row: output floats per bin (Cout + extra)
    nn_group_fn group;             // grouped kernels: the path chosen for the call
};

// One output frame y from input frame x (and x2, the next input frame, for
// a kernel that reads two input frames per output frame).
typedef void (*nn_frame_fn)(float* y, const float* x, const float* x2, const nn_frame_args* a);

// A frame function that runs a->group for every group g < a->G.
void nn_grouped_frame(float* y, const float* x, const float* x2, const nn_frame_args* a);

// The two pooling kernels' rings (time: the halved rate of nn_maxpool_tf2,
// the newest 2·steps input frames, two per output frame); fn pools one
// output frame from a->G (1 or 2) input frames of F rows at stride a->row.
void nn_maxpool_run(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t extra, bool time, nn_frame_fn fn);

// The read-out of a ring of T frames of F·C floats, oldest first (from slot
// c mod T when T > steps, else 0): copy(out + t·C, frame, a) for frame t,
// a->row = T (the output's bin stride is T·C).
void nn_ring_read_run(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, nn_frame_fn copy);

// Output ring L_out frames of n_out floats (its counter first), input ring
// L_in frames of n_in floats from nominal frame `first`, `per` (1 or 2)
// input frames per output frame, each position wrapping at its ring's end.
void nn_run_frames(float* out, int32_t L_out, int32_t n_out, const float* in, int32_t L_in, int32_t n_in,
                   int32_t in_off, int32_t first, int32_t steps, int32_t per, nn_frame_fn fn, const nn_frame_args* a);
