#pragma once
// Streaming layer kernels of the neural speech codec's networks (encoder,
// decoder, level predictor): the ring tensor they read and write, its two
// position rules, every kernel in its portable form and its AVX2+FMA twin
// `*_avx2` (same arguments, same result up to float rounding), and the
// kernel set a model record binds once, at creation.
//
// Ring tensor. L frames of W floats back to back, then one slot holding the
// signed 32-bit write counter c (its own bits, not a float). After a call
// that wrote `steps` frames from frame `start`, c = start + steps (not
// reduced: steps <= c <= L - 1 + steps). L is never stored: every kernel
// derives it from T and the ring's offset (see each kernel). All-zero bytes
// are an empty ring.
//  - Write rule: start = c mod L when L > steps, else 0; the counter
//    start + steps is stored first (also when steps < 1); frames go to start,
//    start + 1, ... wrapping, later ones overwriting earlier ones.
//  - Read rule: the n newest frames, oldest first, from (L - n + c) mod L.
//
// These kernels are not the speech SDK's nn_* kernels: the same roles, other
// ring rules. Nothing is shared between the two families.
//
// Threads:
//   1. Plain reentrant functions: no allocation, no lock, no state, no checks
//      (the limits each kernel states are asserted in debug builds only); a
//      network's forward pass calls them on the thread that owns its handle.
//   2. A `*_avx2` kernel may run only where the CPU has AVX2 and FMA:
//      records take their set from cnn_kernels_for(), never by hand.
//
// Ownership: the caller owns every buffer; weights, biases and codebooks
// are read only; `scratch` means nothing between calls. Output rings must not
// overlap what a call reads.
//
//   const cnn_kernel_set& k = cnn_kernels_for(want_avx2);   // at creation
//   k.conv1d_elu(out, in, w, 7570, 7, 1, 12, b, 160, 7396, 7404, scratch, 1.0f);
#include <cstdint>

// A ring is addressed by a pointer to its first float.
typedef float cnn_ring;

// The write counter of a ring of L frames of W floats.
int32_t cnn_ring_counter(const cnn_ring* ring, int32_t L, int32_t W);
void cnn_ring_set_counter(cnn_ring* ring, int32_t L, int32_t W, int32_t c);
// Write rule: returns the first frame of a call writing `steps` frames and
// stores start + steps as the counter.
int32_t cnn_ring_write_start(cnn_ring* ring, int32_t L, int32_t W, int32_t steps);
// Read rule: first frame of the n newest, (L - n + c) mod L (n <= L).
int32_t cnn_ring_read_start(const cnn_ring* ring, int32_t L, int32_t W, int32_t n);

// ---- Element-wise kernels -------------------------------------------------
// ELU(x) = x when x is not below 0, -alpha below -88, else alpha·e^x - alpha
// with the codec's fixed exponential (portable: every step rounded; twin: the
// listed steps fused).
//
// steps frames of ELU(in) appended to out; L_out = T - out_off,
// L_in = T - in_off; frame s reads frame s of in's `steps` newest.
void cnn_elu(float* out, const float* in, int32_t T, int32_t W, int32_t steps, int32_t out_off, int32_t in_off,
             float alpha);
void cnn_elu_avx2(float* out, const float* in, int32_t T, int32_t W, int32_t steps, int32_t out_off,
                  int32_t in_off, float alpha);
// Residual sum: ELU(in2 + in). in: its `steps` newest frames; in2: `steps`
// frames from (c_in2 + lag) mod L_in2 (lag = L_in2 - steps: the newest).
void cnn_add_elu(float* out, const float* in, const float* in2, int32_t W, int32_t steps, int32_t L_out,
                 int32_t L_in, int32_t L_in2, int32_t lag, float alpha);
void cnn_add_elu_avx2(float* out, const float* in, const float* in2, int32_t W, int32_t steps, int32_t L_out,
                      int32_t L_in, int32_t L_in2, int32_t lag, float alpha);
// in · (1/divisor), the reciprocal rounded once; W = A·B; L_out = T - out_off,
// L_in = T - in_off; the input starts at frame 0 when L_in <= steps.
void cnn_div_const(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps, int32_t out_off,
                   int32_t in_off, float divisor);
void cnn_div_const_avx2(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps,
                        int32_t out_off, int32_t in_off, float divisor);
// out[i] = tanhf(in[i]), i < n; flat arrays, no ring. The twin is identical.
void cnn_tanh_vec(float* out, const float* in, int32_t n);
void cnn_tanh_vec_avx2(float* out, const float* in, int32_t n);

// ---- Convolutions -----------------------------------------------------------
// Weights Cout × K × Cin (input channel fastest, tap 0 on the oldest frame
// of a window), bias Cout floats. L_in = T - in_off. Every output value is
// bias + sum of weight · input in single precision (order free).
//
// Stride 1: L_out = T - K + 1 - out_off; step s reads the K - 1 + steps
// newest input frames from s on. scratch: 2·K·Cin floats (K·Cin for one step).
void cnn_conv1d_linear(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                       int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                       float* scratch);
void cnn_conv1d_linear_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                            int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                            float* scratch);
void cnn_conv1d_elu(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                    int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                    float alpha);
void cnn_conv1d_elu_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                         int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                         float* scratch, float alpha);
// No bias, no scratch: the ring is read in place, tap by tap.
void cnn_conv1d(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin, int32_t Cout,
                int32_t steps, int32_t out_off, int32_t in_off);
void cnn_conv1d_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                     int32_t Cout, int32_t steps, int32_t out_off, int32_t in_off);
// Stride S: L_out = (T - K) / S + 1 - out_off; R = (steps - 1)·S + K newest
// frames read from p0; tap k of step s reads p0 + s·S + k.
void cnn_conv1d_strided_elu(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                            int32_t S, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                            int32_t in_off, float* scratch, float alpha);
void cnn_conv1d_strided_elu_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K,
                                 int32_t Cin, int32_t S, int32_t Cout, const float* bias, int32_t steps,
                                 int32_t out_off, int32_t in_off, float* scratch, float alpha);
// Dilation D: L_out = T - (K - 1)·D - out_off; R = (K - 1)·D + steps; tap k
// of step s reads p0 + s + k·D.
void cnn_conv1d_dilated_elu(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                            int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                            int32_t in_off, float* scratch, float alpha);
void cnn_conv1d_dilated_elu_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K,
                                 int32_t Cin, int32_t D, int32_t Cout, const float* bias, int32_t steps,
                                 int32_t out_off, int32_t in_off, float* scratch, float alpha);
// G groups: weights Cout × K × (Cin/G); output channel o (group o / (Cout/G))
// reads input channels g·Cin/G .. ; L_out = T - K + 1 - out_off; scratch
// K·Cin floats.
void cnn_gconv1d_elu(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin, int32_t G,
                     int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, float* scratch,
                     float alpha);
void cnn_gconv1d_elu_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t K, int32_t Cin,
                          int32_t G, int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          float* scratch, float alpha);

// ---- Vector kernels ---------------------------------------------------------
// out[j] = sum over i < n of weights[j·n + i] · x[i], j < m (n <= 0: zeros).
void cnn_dense_nobias(float* out, const float* x, const float* weights, int32_t n, int32_t m);
void cnn_dense_nobias_avx2(float* out, const float* x, const float* weights, int32_t n, int32_t m);
// Nearest codeword: score_j = dot(int16 codeword j, x)·factor·scale_j -
// norm_j into scratch[j]; the arg-max in increasing j (strictly greater
// replaces the best, so ties and NaN never replace it) written as a float;
// entries <= 0 writes 0.0.
void cnn_vq_search(float* index, const float* x, const int16_t* codebook, const float* scale, const float* norm,
                   int32_t dim, int32_t entries, float* scratch, float factor);
void cnn_vq_search_avx2(float* index, const float* x, const int16_t* codebook, const float* scale,
                        const float* norm, int32_t dim, int32_t entries, float* scratch, float factor);
// The search's index from less memory: high[j·dim + i] = codebook[j·dim + i]
// >> 8 (cnn_vq_high_bytes, made once per codebook). The twin bounds every
// score from the high bytes and scores exactly (as cnn_vq_search_avx2 does)
// only the codewords that can still win, so it writes the index
// cnn_vq_search_avx2 writes; scratch[j] then holds the exact score of those
// and the others are left as they were. The portable form (and the twin with
// high null) is the form's full search.
void cnn_vq_nearest(float* index, const float* x, const int16_t* codebook, const int8_t* high, const float* scale,
                    const float* norm, int32_t dim, int32_t entries, float* scratch, float factor);
void cnn_vq_nearest_avx2(float* index, const float* x, const int16_t* codebook, const int8_t* high,
                         const float* scale, const float* norm, int32_t dim, int32_t entries, float* scratch,
                         float factor);
// The same search over the first dim components of rows `stride` int16
// apart (stride >= dim; high rows stay dim bytes apart; high null: the full
// search). Where dim and stride are multiples of 32, every row is zero past
// dim and x is finite there, this is the index and the scores of the search
// over all stride components, bit for bit: the skipped products are zeros
// that leave every partial sum as it was, and no term moves to another
// partial sum. Returns how many codewords were scored exactly (entries for
// the full search), which tells a caller whether the bounds paid.
int32_t cnn_vq_nearest_rows(float* index, const float* x, const int16_t* codebook, int64_t stride, const int8_t* high,
                            const float* scale, const float* norm, int32_t dim, int32_t entries, float* scratch,
                            float factor);
int32_t cnn_vq_nearest_rows_avx2(float* index, const float* x, const int16_t* codebook, int64_t stride,
                                 const int8_t* high, const float* scale, const float* norm, int32_t dim,
                                 int32_t entries, float* scratch, float factor);
// out[i] = codebook[i] >> 8 (the arithmetic shift), i < n.
void cnn_vq_high_bytes(int8_t* out, const int16_t* codebook, int64_t n);
// out[k] = codebook[k·stride + index] (fetch) or out[k] += it (accumulate),
// k < count; positions in 64-bit. Bit-identical in both forms.
void cnn_vq_fetch(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count);
void cnn_vq_fetch_avx2(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count);
void cnn_vq_accumulate(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count);
void cnn_vq_accumulate_avx2(float* out, const float* codebook, int32_t index, int32_t stride, int32_t count);

// ---- Transposed convolution -------------------------------------------------
// K = S: input frame j becomes output frames j·S .. j·S + S - 1, frame j·S + k
// = bias + tap k's weights · in[j]. Whole rings only: L_out = S·T - out_off
// = steps and L_in = T - in_off = steps / S (asserted); the counter becomes
// steps.
void cnn_tconv_transpose_linear(float* out, const float* in, const float* weights, int32_t T, int32_t Cin,
                                int32_t Cout, int32_t S, int32_t K, const float* bias, int32_t steps, int32_t out_off,
                                int32_t in_off);
void cnn_tconv_transpose_linear_avx2(float* out, const float* in, const float* weights, int32_t T, int32_t Cin,
                                     int32_t Cout, int32_t S, int32_t K, const float* bias, int32_t steps,
                                     int32_t out_off, int32_t in_off);

#include "speechcodec/kernels/cnn_tf_kernels.h"

// ---- Kernel sets ------------------------------------------------------------
// One form of every kernel. A model record copies or points at one set when
// it is created and calls only through it.
struct cnn_kernel_set {
    bool avx2;  // the twins
    decltype(&cnn_elu) elu;
    decltype(&cnn_add_elu) add_elu;
    decltype(&cnn_div_const) div_const;
    decltype(&cnn_tanh_vec) tanh_vec;
    decltype(&cnn_conv1d_linear) conv1d_linear;
    decltype(&cnn_conv1d_elu) conv1d_elu;
    decltype(&cnn_conv1d) conv1d;
    decltype(&cnn_conv1d_strided_elu) conv1d_strided_elu;
    decltype(&cnn_conv1d_dilated_elu) conv1d_dilated_elu;
    decltype(&cnn_gconv1d_elu) gconv1d_elu;
    decltype(&cnn_dense_nobias) dense_nobias;
    decltype(&cnn_vq_search) vq_search;
    decltype(&cnn_vq_nearest) vq_nearest;
    decltype(&cnn_vq_nearest_rows) vq_nearest_rows;
    decltype(&cnn_vq_fetch) vq_fetch;
    decltype(&cnn_vq_accumulate) vq_accumulate;
    decltype(&cnn_tconv_transpose_linear) tconv_transpose_linear;
    // The pre-denoiser's time-frequency kernels.
    decltype(&cnn_maxpool_f2) maxpool_f2;
    decltype(&cnn_maxpool_tf2) maxpool_tf2;
    decltype(&cnn_pwconv_linear) pwconv_linear;
    decltype(&cnn_ring_read) ring_read;
    decltype(&cnn_conv2d_flat) conv2d_flat;
    decltype(&cnn_tconv3_relu) tconv3_relu;
    decltype(&cnn_unet_up_f) unet_up_f;
    decltype(&cnn_unet_up_tf) unet_up_tf;
    decltype(&cnn_fconv3_relu) fconv3_relu;
    decltype(&cnn_fconv3_tanh) fconv3_tanh;
};

extern const cnn_kernel_set cnn_kernels_portable;
extern const cnn_kernel_set cnn_kernels_avx2;

// The set a record binds at creation: the twins only when the record's flags
// ask for them (want_avx2) and QixAeUseAvx2Kernels() allows them.
const cnn_kernel_set& cnn_kernels_for(bool want_avx2);
