// AVX2+FMA twins of the depthwise and transposed time convolutions.
#include "speechsdk/kernels/nn_avx2_inl.h"

namespace {

// Eight channels at a time: tap 0 as a product, each further tap fused on;
// the last C mod 8 channels through masked loads and stores. The taps come
// tap-major from `packed`, else from scratch (transposed here, F != 1) or
// gathered from W (F == 1).
template <int32_t K>
static inline void tconv_dw(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                            int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* packed) {
    const int32_t N_out = T - (K - 1) * D;
    // The offsets shorten each ring separately, so the two positions wrap at different lengths.
    const int32_t L_out = N_out - out_off, L_in = T - in_off;
    const int64_t n = static_cast<int64_t>(F) * C;
    const int32_t po = nn_ring_write_pos(out, L_out, F * C, steps);
    // The first window starts at nominal frame N_out - steps, which makes the last window end at
    // frame T - 1.
    const int32_t pi = nn_ring_read_pos(in, L_in, F * C, in_off, N_out - steps, steps);
    const float* taps = packed;
    // With F == 1 each tap vector serves a single row, so taps stays null and the gather below
    // reads W directly; scratch is then never touched.
    if (taps == nullptr && C >= 1 && F != 1) {
        for (int32_t c = 0; c < C; ++c)
            #pragma GCC unroll 9
            for (int32_t k = 0; k < K; ++k) scratch[k * C + c] = W[c * K + k];
        taps = scratch;
    }
    if (steps < 1 || F < 1 || C < 1) return;
    // The mask is used just for a block starting at `full`. With C = 20, full is 16: blocks 0 and
    // 8 are whole and block 16 has four live lanes.
    const __m256i tail = nn_mask(C);
    const int32_t full = C - (C & 7);
    // Neighbouring channels' equal taps lie K floats apart in W, so for K = 3 the lanes read
    // offsets 0, 3, 6 up to 21.
    const __m256i idx = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(K));
    // One block of eight channels of one row over every step, its taps loaded
    // once.
    for (int32_t f = 0; f < F; ++f) {
        const int64_t r = static_cast<int64_t>(f) * C;
        for (int32_t c = 0; c < C; c += 8) {
            const bool masked = c >= full;
            __m256 wv[K];
            // The masked gather skips the memory of lanes that are off, so a partial block does
            // not read beyond the last channel's taps.
            if (taps == nullptr) {
                // Taps straight from W: channel c + j's tap k at (c + j)·K + k.
                const __m256 m = masked ? _mm256_castsi256_ps(tail) : _mm256_castsi256_ps(_mm256_set1_epi32(-1));
                #pragma GCC unroll 9
                for (int32_t k = 0; k < K; ++k)
                    wv[k] = _mm256_mask_i32gather_ps(_mm256_setzero_ps(), W + c * K + k, idx, m, 4);
            } else {
                #pragma GCC unroll 9
                // Tap rows are exactly C floats long, so a partial block needs the mask here too:
                // a full load would run into the next tap, or past the block at the last one.
                for (int32_t k = 0; k < K; ++k)
                    wv[k] = masked ? _mm256_maskload_ps(taps + k * C + c, tail) : _mm256_loadu_ps(taps + k * C + c);
            }
            // Each block covers all steps by itself, so both ring positions restart here for every
            // block.
            int32_t q = po, pin = pi;
            for (int32_t s = 0; s < steps; ++s) {
                int32_t p = pin;
                __m256 a;
                const float* x = in + p * n + r + c;
                // Starting from a product rather than a fused add onto zero saves an operation;
                // the remaining taps follow oldest to newest whichever source filled wv.
                a = _mm256_mul_ps(wv[0], masked ? _mm256_maskload_ps(x, tail) : _mm256_loadu_ps(x));
                #pragma GCC unroll 9
                for (int32_t k = 1; k < K; ++k) {
                    p += D;
                    // p stays below L_in before the step, so one subtraction wraps it as long as D
                    // is at most L_in.
                    if (p >= L_in) p -= L_in;
                    x = in + p * n + r + c;
                    a = _mm256_fmadd_ps(wv[k], masked ? _mm256_maskload_ps(x, tail) : _mm256_loadu_ps(x), a);
                }
                float* y = out + q * n + r + c;
                // Rows are packed without gaps. On the last row a full store would spill into row
                // 0 of the next frame, which an earlier pass of the f loop has already finished.
                if (masked)
                    _mm256_maskstore_ps(y, tail, a);
                else
                    _mm256_storeu_ps(y, a);
                // Output and input each move one frame per step, whatever D is; the dilation acts
                // within a window.
                if (++q >= L_out) q = 0;
                if (++pin >= L_in) pin = 0;
            }
        }
    }
}

}  // namespace

// The null block makes the template find its own taps, so scratch must hold 3·C floats unless F is
// 1.
void nn_tconv3_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<3>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, nullptr);
}

// A null wt behaves exactly like the plain entry, scratch use included.
void nn_tconv3_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt) {
    tconv_dw<3>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, wt);
}

void nn_tconv5_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<5>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, nullptr);
}

// The block carries no record of its shape: wt must have been packed with this C and K = 5, since
// tap k is read at k·C.
void nn_tconv5_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt) {
    tconv_dw<5>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, wt);
}

// Seven taps span 6·D + 1 frames, so T must exceed 6·D for any output frame to exist.
void nn_tconv7_dw_avx2(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                       int32_t steps, int32_t out_off, int32_t in_off, float* scratch) {
    tconv_dw<7>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, nullptr);
}

void nn_tconv7_dw_avx2_packed(float* out, const float* in, const float* W, int32_t T, int32_t F, int32_t C, int32_t D,
                              int32_t steps, int32_t out_off, int32_t in_off, float* scratch, const float* wt) {
    tconv_dw<7>(out, in, W, T, F, C, D, steps, out_off, in_off, scratch, wt);
}

void nn_tconv_transpose_avx2(float* out, const float* in, const float* W, int32_t T, int32_t Cin, int32_t Cout,
                             int32_t S, int32_t K, int32_t steps, int32_t out_off, int32_t in_off) {
    // Division drops a partial stride: steps = 7 with S = 2 consumes 3 input frames.
    const int32_t M = S > 0 ? steps / S : 0;
    const int32_t L_out = S * T - out_off, L_in = T - in_off;
    const int32_t po = nn_ring_write_pos(out, L_out, Cout, steps);
    int32_t pi = nn_ring_read_pos(in, L_in, Cin, in_off, T - M, steps);
    if (Cout < 1) return;
    // A Cin of zero or less gives empty sums, so the visited outputs are stored as 0.
    const int32_t ci = Cin > 0 ? Cin : 0;
    const int64_t wo = static_cast<int64_t>(K) * ci;
    const __m256i tail = nn_mask(ci);
    const int32_t full = ci - (ci & 7);
    for (int32_t i = 0; i < M; ++i) {
        const float* x = in + static_cast<int64_t>(pi) * ci;
        // Output frame i·S + k depends on input frame i alone, through tap k of each output
        // channel's weights.
        for (int32_t k = 0; k < K && i * S + k < steps; ++k) {
            int32_t q = po + i * S + k;
            // The offset can pass the ring's end: L_out = 8, po = 6, i = 1, S = 2, k = 1 gives 9,
            // which lands on frame 1.
            if (q >= L_out) q %= L_out;
            float* y = out + static_cast<int64_t>(q) * Cout;
            int32_t co = 0;
            // Four output channels share each load of x; their weight rows lie wo = K·ci floats
            // apart.
            for (; co + 4 <= Cout; co += 4) {
                const float* w = W + co * wo + k * ci;
                // One running sum per output channel, kept in eight lanes until the inputs are
                // used up.
                __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
                int32_t c = 0;
                for (; c < full; c += 8) {
                    const __m256 xv = _mm256_loadu_ps(x + c);
                    a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w + c), xv, a0);
                    a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + wo + c), xv, a1);
                    a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 2 * wo + c), xv, a2);
                    a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 3 * wo + c), xv, a3);
                }
                // Here c equals `full`. Lanes that are off load as zero in both factors and leave
                // their partial sums unchanged.
                if (c < ci) {
                    const __m256 xv = _mm256_maskload_ps(x + c, tail);
                    a0 = _mm256_fmadd_ps(_mm256_maskload_ps(w + c, tail), xv, a0);
                    a1 = _mm256_fmadd_ps(_mm256_maskload_ps(w + wo + c, tail), xv, a1);
                    a2 = _mm256_fmadd_ps(_mm256_maskload_ps(w + 2 * wo + c, tail), xv, a2);
                    a3 = _mm256_fmadd_ps(_mm256_maskload_ps(w + 3 * wo + c, tail), xv, a3);
                }
                // The lanes are added together once per output, after the tail. The result is
                // stored, not accumulated, so out needs no clearing beforehand.
                y[co] = nn_hsum(a0);
                y[co + 1] = nn_hsum(a1);
                y[co + 2] = nn_hsum(a2);
                y[co + 3] = nn_hsum(a3);
            }
            // The last Cout mod 4 channels run singly with the same sequence of fused adds, so
            // Cout = 6 takes channels 0 to 3 as a block, then 4 and 5 here.
            for (; co < Cout; ++co) {
                const float* w = W + co * wo + k * ci;
                __m256 a = _mm256_setzero_ps();
                int32_t c = 0;
                for (; c < full; c += 8) a = _mm256_fmadd_ps(_mm256_loadu_ps(w + c), _mm256_loadu_ps(x + c), a);
                if (c < ci) a = _mm256_fmadd_ps(_mm256_maskload_ps(w + c, tail), _mm256_maskload_ps(x + c, tail), a);
                y[co] = nn_hsum(a);
            }
        }
        // The input ring moves on after all K output frames of this input are done.
        if (++pi >= L_in) pi = 0;
    }
}
