#pragma once
// Convolution weights repacked once, at a record's creation, for the AVX2
// register-blocked convolution: eight output channels per block, so one
// weight vector serves up to six output frames and the sums need no
// horizontal fold. The ring rules, geometry and results are those of
// cnn_conv1d_elu / _linear / _strided_elu / _dilated_elu (every output value
// bias + sum of weight · input in single precision, summed in another
// order, so within the twins' tolerance of the portable form).
//
// Packed layout: block b of ceil(Cout / 8) holds, for m = k·Cin + i < K·Cin,
// the weights of output channels 8b .. 8b + 7 at m as 8 consecutive floats
// (zero past Cout).
//
// Threads: the kernels are plain functions over caller memory, no
// allocation, no state; cnn_conv1d_packed_avx2 only where the CPU has AVX2 and FMA (a record that
// bound the AVX2 kernel set).
//
//   std::vector<float> p(cnn_packed_floats(Cout, K * Cin));
//   cnn_pack_weights(p.data(), w, Cout, K * Cin);
//   cnn_conv1d_packed_avx2(out, in, p.data(), T, K, Cin, 1, D, Cout, b, steps, out_off, in_off, true, 1.0f);
#include <cstddef>
#include <cstdint>

// Floats of the packed form of Cout x n weights.
size_t cnn_packed_floats(int32_t Cout, int32_t n);
void cnn_pack_weights(float* packed, const float* weights, int32_t Cout, int32_t n);

// The packed weights of a network's calls: call i with weights[i] non-null
// (Cout[i] x n[i] values) gets at[i] into the set, the others null. Records
// packed from the same bytes share one set (a count of its holders), so
// twenty decoders hold one copy; a record created after the weights changed
// gets a set of its own. Null when an allocation fails.
//
// Threads: acquire and release run where records are created and destroyed
// (never on an audio thread); they share one lock.
struct cnn_pack_call {
    const float* weights;  // null: not packed
    int32_t Cout, n;
};
struct cnn_packed_set;
const cnn_packed_set* cnn_packed_acquire(const cnn_pack_call* calls, int32_t count, const float** at);
void cnn_packed_release(const cnn_packed_set* set);  // null accepted

// A one-step call runs every block of its frame in passes of up to twelve
// (twelve weight streams in flight); tiles on weights above 96 KB ask for
// the next tile's blocks into L2 while they sum (the weights come back from
// memory every call). Stride S, dilation D (one of them 1): L_out = (T - (K - 1)·D - 1) / S + 1 -
// out_off, L_in = T - in_off, tap k of step s reads the R = (steps - 1)·S +
// (K - 1)·D + 1 newest input frames from p0 at p0 + s·S + k·D; elu: ELU with
// alpha on every output value. K <= 16 and (K - 1)·D < 2048 (asserted).
void cnn_conv1d_packed_avx2(float* out, const float* in, const float* packed, int32_t T, int32_t K, int32_t Cin,
                            int32_t S, int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                            int32_t in_off, bool elu, float alpha);

// The transposed convolution of cnn_tconv_transpose_linear (K = S, whole
// rings) on the same packing of its Cout x K x Cin weights. Input frames in
// groups of up to six share each weight load; a lone frame (the group of
// one) runs every tap at once, twelve rows of eight outputs per pass over
// the contiguous packed rows, with the same sums in the same order.
void cnn_tconv_packed_avx2(float* out, const float* in, const float* packed, int32_t T, int32_t Cin, int32_t Cout,
                           int32_t S, int32_t K, const float* bias, int32_t steps, int32_t out_off, int32_t in_off);

// cnn_conv1d (one output channel, no bias, stride and dilation 1) with eight
// steps per vector: the window copied channel-major once per call, each
// weight broadcast once per 32 steps, no horizontal sums; even and odd taps
// summed apart and added last. A window above 8192 floats (or Cin 0) runs
// cnn_conv1d_avx2.
void cnn_conv1d_one_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                         int32_t steps, int32_t out_off, int32_t in_off);

// Zero-skipping plan of a packed call: per row (block b, tap k: row b·K + k
// of the packing), the weight vectors that are not all zero, with their
// input channels, in increasing order. A row's sums then run the packed
// kernels' chains (bias first, then k and i upwards) with all-zero steps
// left out. For finite inputs a left-out step adds an exact zero, so every
// sum is the same value; only a zero's sign can differ, and only where the
// skipping sum ends at -0 (the full sum may have turned it to +0). The
// skipping kernels therefore check the window for non-finite values first
// and their sums for -0 after, and run the packed kernel instead where
// either is found: the results are the packed kernels' bits.
//
// one_frame: the transposed convolution's lone input frame (one input frame
// a call): rows in groups of kSkipGroup over the union of their channels, each
// channel's x broadcast once for the group (the vectors a row lacks there are
// its own all-zero ones, so still its chain with zero steps left out).
//
// Made at a record's creation from a packed set it holds; shared between
// records by (packed, geometry), counted, under the packed sets' lock. Null
// where the plan would keep too many vectors to pay (dense layers keep the
// packed kernels) or an allocation fails.
constexpr int32_t kSkipGroup = 8;
struct cnn_skip_plan {
    int32_t Cout, K, Cin;
    int32_t group;          // 0: a list per row; kSkipGroup: one-frame groups; -1: one output
    int32_t units;          // rows, or groups of rows (one output: 2, even and odd taps)
    const int32_t* start;   // units + 1 offsets into index
    const int32_t* index;   // input channel of each entry (one output: its slot in used)
    const float* w;         // 8 floats an entry (group 0, -1), else group·8
    const int32_t* tap;     // one output: the tap of each entry
    int32_t nused;          // one output: the channels any entry reads
    const int32_t* used;
};
const cnn_skip_plan* cnn_skip_plan_acquire(const float* packed, int32_t Cout, int32_t K, int32_t Cin,
                                           bool one_frame);
void cnn_skip_plan_release(const cnn_skip_plan* plan);  // null accepted
// The one-output convolution's plan (cnn_conv1d_one_avx2's sums: even and
// odd taps apart, each over i, then k, upwards) of its K x Cin weights as
// they are now: its nonzero weights, their taps and channels. Shared by
// (weights, K, Cin, the values); a caller uses it only while the weights keep
// these values.
const cnn_skip_plan* cnn_skip_plan_acquire_one(const float* weights, int32_t K, int32_t Cin);

// cnn_conv1d_packed_avx2 and cnn_tconv_packed_avx2 through a plan made for
// the same packed weights and geometry (same arguments, same bits). A
// one-step convolution runs its blocks that keep vectors eight at a time,
// their chains side by side.
void cnn_conv1d_skip_avx2(float* out, const float* in, const float* packed, const cnn_skip_plan* plan, int32_t T,
                          int32_t K, int32_t Cin, int32_t S, int32_t D, int32_t Cout, const float* bias, int32_t steps,
                          int32_t out_off, int32_t in_off, bool elu, float alpha);
void cnn_tconv_skip_avx2(float* out, const float* in, const float* packed, const cnn_skip_plan* plan, int32_t T,
                         int32_t Cin, int32_t Cout, int32_t S, int32_t K, const float* bias, int32_t steps,
                         int32_t out_off, int32_t in_off);
// cnn_conv1d_one_avx2 through a plan of cnn_skip_plan_acquire_one for the
// same weights (same arguments, same bits); only the channels the plan reads
// are copied channel-major.
void cnn_conv1d_one_skip_avx2(float* out, const float* in, const float* weights, const cnn_skip_plan* plan,
                              int32_t T, int32_t K, int32_t Cin, int32_t steps, int32_t out_off, int32_t in_off);
