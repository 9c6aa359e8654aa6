#pragma once
// Time-frequency kernels of the codec's pre-denoiser (a streaming U-Net over
// rings of spectral frames): pooling, pointwise layer, ring read-out, the
// mask smoothing, time convolutions, U-Net up-sampling blocks and frequency
// convolutions, each with its AVX2+FMA twin `*_avx2` (the grouped generic
// time convolution is portable only). Included by cnn_kernels.h; the kernel
// sets carry these too.
//
// A time-frequency frame holds F bins of C channels, channel fastest
// (channel c of bin b at b·C + c). Rings follow cnn_kernels.h; every ring
// length is derived from T and an offset as stated per kernel.
//
// Not supported: the whole-ring flag `full`. Every pre-denoiser call passes
// 0; a nonzero value is asserted against in debug builds and otherwise
// ignored (ring mode). `extra` (channels beyond those computed or pooled)
// is honoured as each kernel states.
//
// Threads and ownership as cnn_kernels.h: plain reentrant functions, no
// allocation, no checks; the caller owns every buffer.
#include <cstdint>

// ---- Pooling, pointwise, read-out, smoothing -------------------------------
// Max pooling by two along frequency: F bins (C + extra channels each, the
// first C pooled) to (F + 1)/2 packed bins of C. Odd F: bin 0 is copied and
// bins {1, 2}, {3, 4} ... pooled. larger(a, b) = a > b ? a : b.
// L_out = T - out_off, L_in = T - in_off; reads the `steps` newest frames
// (from frame 0 when L_in <= steps). The counter is stored first.
void cnn_maxpool_f2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                    int32_t in_off, int32_t full, int32_t extra);
void cnn_maxpool_f2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                         int32_t out_off, int32_t in_off, int32_t full, int32_t extra);
// 2 × 2 over time and frequency: output frame t from the frame pair
// (2t, 2t + 1) of the 2·steps newest (start from frame 0 when L_in <= steps);
// L_out = T/2 - out_off. Four values: larger(larger(older pair), larger(newer
// pair)).
void cnn_maxpool_tf2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps, int32_t out_off,
                     int32_t in_off, int32_t full, int32_t extra);
void cnn_maxpool_tf2_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                          int32_t out_off, int32_t in_off, int32_t full, int32_t extra);
// Pointwise Cin -> Cout per bin: Y[f·Cout + o] = bias[o] + w[o·Cin ..] · X[f·Cin ..].
// The counter (s_out + steps) is stored only when L_out > steps; a ring no
// longer than one call is written from frame 0 and keeps its counter.
void cnn_pwconv_linear(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                       int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                       int32_t full);
void cnn_pwconv_linear_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                            int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                            int32_t full);
// Every frame of a ring of L frames of F·C, oldest first from
// counter mod L (frame 0 when L <= steps), into out[(b·L + k)·C + c].
// Bit-identical in both forms; the ring is not changed.
void cnn_ring_read(float* out, const float* in, int32_t L, int32_t F, int32_t C, int32_t unused, int32_t steps);
void cnn_ring_read_avx2(float* out, const float* in, int32_t L, int32_t F, int32_t C, int32_t unused,
                        int32_t steps);
// Valid 2-D correlation, one KH × KW kernel per innermost index n, no bias:
// out[i][j][n] = sum w[(n·KH + p)·KW + q] · in[i + p][j + q][n] for
// i < H - KH + 1, j < Wd - KW + 1. Nothing written when either count or N is
// below 1; zeros when KH or KW is below 1.
void cnn_conv2d_flat(float* out, const float* in, const float* w, int32_t H, int32_t Wd, int32_t N, int32_t KH,
                     int32_t KW);
void cnn_conv2d_flat_avx2(float* out, const float* in, const float* w, int32_t H, int32_t Wd, int32_t N,
                          int32_t KH, int32_t KW);

// The pre-denoiser's mask head in one pass (AVX2 only): ring holds 8 frames
// of 81 bins x 2 channels, oldest at counter mod 8; taps 81 x 4.
// out[162 r + 2 b + c] = taps[4b] x0 (rounded), then taps[4b + p] xp fused
// in p order, xp = channel c of bin b in frame r + p from the oldest, for
// r < 5: the bits of cnn_ring_read_avx2, cnn_conv2d_flat_avx2 (8 x 1, 81
// kernels of 4 x 1) and the reorders between them.
void cnn_mask_head_avx2(float* out, const float* ring, const float* taps);

// ---- Time convolutions -------------------------------------------------------
// Causal 3-tap dilated convolution along time at every bin, bias, ReLU
// (max(y, 0): NaN and -0 give +0). Weights Cout × 3 × Cin, tap 0 on frame
// n - 2D, tap 2 on n. L_out = T - out_off - 2D (frames of F·(Cout + extra),
// channels Cout.. untouched), L_in = T - in_off; step s, tap t reads frame
// (c_in + L_in - steps - 2D + s + t·D) mod L_in. scratch: F·3·Cin floats.
// The portable form hands layers with Cin a multiple of 4 and Cin·Cout <=
// 2047 to cnn_gtconv3_relu_generic (G = 1); the twin computes every layer.
void cnn_tconv3_relu(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin, int32_t D,
                     int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full,
                     int32_t extra, int32_t unused, float* scratch);
void cnn_tconv3_relu_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                          int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t full, int32_t extra, int32_t unused, float* scratch);
// The same with G groups (Cin/G a multiple of 4), reading the ring in place;
// the input start is 0 when L_in <= steps. Portable only.
void cnn_gtconv3_relu_generic(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                              int32_t D, int32_t Cout, int32_t G, const float* bias, int32_t steps, int32_t out_off,
                              int32_t in_off, int32_t full, int32_t extra);
// U-Net up-sampling: skip ring of 2F - 1 bins × C1 and coarse ring of F × C2,
// each through its own 3-tap time convolution (W1, W2), the coarse result
// repeated to fine bins (fine b takes coarse b/2), one bias, ReLU of the
// total. L_out = T - out_off - 2D; both inputs L_in = T - in_off (start 0
// when L_in <= steps). scratch: max((2F - 1)·3·C1, F·3·C2) floats.
void cnn_unet_up_f(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                   int32_t C2, int32_t steps, int32_t unused1, int32_t out_off, int32_t in_off, int32_t unused2,
                   const float* W1, const float* W2, const float* bias, int32_t D, int32_t Cout, float* scratch);
void cnn_unet_up_f_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                        int32_t C2, int32_t steps, int32_t unused1, int32_t out_off, int32_t in_off, int32_t unused2,
                        const float* W1, const float* W2, const float* bias, int32_t D, int32_t Cout,
                        float* scratch);
// The same with a half-rate coarse ring (T in coarse frames): L_out =
// 2T - out_off - 2D, L_skip = 2T - in_off_skip, L_coarse = T - in_off_coarse;
// the coarse ring is read by half-positions h (frame h/2) from
// (2·c + 2·L_coarse - steps - 2D) mod 2·L_coarse.
void cnn_unet_up_tf(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                    int32_t C2, int32_t steps, int32_t unused1, int32_t out_off, int32_t in_off_skip,
                    int32_t in_off_coarse, int32_t unused2, const float* W1, const float* W2, const float* bias,
                    int32_t D, int32_t Cout, float* scratch);
void cnn_unet_up_tf_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                         int32_t C2, int32_t steps, int32_t unused1, int32_t out_off, int32_t in_off_skip,
                         int32_t in_off_coarse, int32_t unused2, const float* W1, const float* W2, const float* bias,
                         int32_t D, int32_t Cout, float* scratch);

// ---- Frequency convolutions ---------------------------------------------------
// 3 taps along frequency with zero padding (tap k on bin f + k - 1), Cin ->
// Cout, bias, then ReLU or tanhf. Weights Cout × 3 × Cin; output frames
// F·(Cout + extra) (channels Cout.. untouched); L_out = T - out_off, L_in =
// T - in_off (the `steps` newest frames; from frame 0 when L_in <= steps).
// cnn_fconv3_relu runs unrolled forms for Cin = 4, 32 and 48.
void cnn_fconv3_relu(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full, int32_t extra);
void cnn_fconv3_relu_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t full, int32_t extra);
void cnn_fconv3_tanh(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin, int32_t Cout,
                     const float* bias, int32_t steps, int32_t out_off, int32_t in_off, int32_t full, int32_t extra);
void cnn_fconv3_tanh_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                          int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                          int32_t full, int32_t extra);
// The general form of cnn_fconv3_relu for every Cin (what the unrolled forms
// are tested against).
void cnn_fconv3_relu_general(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                             int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                             int32_t full, int32_t extra);
void cnn_fconv3_relu_general_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                  int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                  int32_t full, int32_t extra);

// ---- Weights packed at creation (AVX2 only) ------------------------------------
// The twin's inner products of K terms into Cout outputs run as outer
// products over the weights transposed to blocks of eight outputs wherever
// one block's K x 8 weights fit the 17 KB stack buffer of the unpacked entry
// points (K up to 544: every layer of the network); otherwise as one dot
// product per output. A narrow layer (up to 4352 weights) is transposed
// whole per unpacked call, a wider one a block at a time.
inline bool cnn_tf_rows_outer(int32_t K) { return K >= 1 && K <= 544; }
inline bool cnn_tf_rows_narrow(int32_t K, int32_t Cout) {
    return K >= 1 && static_cast<int64_t>(K) * ((Cout + 7) & ~7) <= 4352;
}
// The twins above on weights a record packed once (cnn_pack_weights of the
// Cout × K weights: P for W or w, P1 for W1, P2 for W2), so no call
// transposes them; bit-identical to the unpacked twins. A null or ignored
// (K above 544) P: the unpacked weights, as there.
void cnn_tconv3_relu_packed_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t Cin,
                                 int32_t D, int32_t Cout, const float* bias, int32_t steps, int32_t out_off,
                                 int32_t in_off, int32_t full, int32_t extra, float* scratch, const float* P);
void cnn_unet_up_f_packed_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                               int32_t C2, int32_t steps, int32_t out_off, int32_t in_off, const float* W1,
                               const float* W2, const float* bias, int32_t D, int32_t Cout, float* scratch,
                               const float* P1, const float* P2);
void cnn_unet_up_tf_packed_avx2(float* out, const float* skip, const float* coarse, int32_t T, int32_t F, int32_t C1,
                                int32_t C2, int32_t steps, int32_t out_off, int32_t in_off_skip,
                                int32_t in_off_coarse, const float* W1, const float* W2, const float* bias, int32_t D,
                                int32_t Cout, float* scratch, const float* P1, const float* P2);
void cnn_fconv3_relu_packed_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                 int32_t full, int32_t extra, const float* P);
void cnn_fconv3_tanh_packed_avx2(float* out, const float* in, const float* w, int32_t T, int32_t F, int32_t Cin,
                                 int32_t Cout, const float* bias, int32_t steps, int32_t out_off, int32_t in_off,
                                 int32_t full, int32_t extra, const float* P);
