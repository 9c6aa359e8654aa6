// AVX2 twins of the element-wise, upsampling and reshaping operators: the
// same single operation per value, eight lanes at a time with frames and
// rows finished through the lane-mask table; the two permutations (transpose
// with four columns, shuffle of four groups) move 4x4 blocks in registers.
#include "speechsdk/kernels/nn_avx2_inl.h"
#include "speechsdk/kernels/nn_walk.h"

namespace {


// y[i] = op(a[i], b[i]) for i < n: full vectors, then one masked vector.
template <typename Op>
static inline void map2(float* y, const float* a, const float* b, int32_t n, Op op) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) _mm256_storeu_ps(y + i, op(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
    if (i < n) {
        const __m256i k = nn_mask(n - i);
        _mm256_maskstore_ps(y + i, k, op(_mm256_maskload_ps(a + i, k), _mm256_maskload_ps(b + i, k)));
    }
}

template <typename Op>
static inline void frames2(float* out, const float* in, const float* in2, int32_t T, int32_t n, int32_t steps,
                           int32_t out_off, int32_t in_off, Op op) {
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        const int64_t o = static_cast<int64_t>(w.pi) * n;
        map2(out + static_cast<int64_t>(w.po) * n, in + o, in2 + o, n, op);
    }
}

static inline void upsample_rows(float* y, const float* x, int32_t F, int32_t C, int32_t ch_off) {
    const int64_t w = static_cast<int64_t>(ch_off) + C;
    for (int32_t r = 0; r < 2 * F - 1; ++r) nn_copy(y + r * w + ch_off, x + static_cast<int64_t>(r / 2) * C, C);
}

}  // namespace

void nn_clip_max_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t ceiling, int32_t steps,
                      int32_t out_off, int32_t in_off) {
    const __m256 top = _mm256_set1_ps(static_cast<float>(ceiling));
    // min_ps(x, top) gives top when x is NaN, as x < top ? x : top does.
    frames2(out, in, in, T, F * C, steps, out_off, in_off, [top](__m256 x, __m256) { return _mm256_min_ps(x, top); });
}

void nn_add_leaky_relu_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C,
                            int32_t steps, int32_t out_off, int32_t in_off, float slope) {
    const __m256 sl = _mm256_set1_ps(slope), one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    frames2(out, in, in2, T, F * C, steps, out_off, in_off, [=](__m256 a, __m256 b) {
        const __m256 v = _mm256_add_ps(a, b);
        return _mm256_mul_ps(v, _mm256_blendv_ps(one, sl, _mm256_cmp_ps(v, zero, _CMP_LT_OQ)));
    });
}

void nn_mul_avx2(float* out, const float* in, const float* in2, int32_t T, int32_t F, int32_t C, int32_t steps,
                 int32_t out_off, int32_t in_off) {
    frames2(out, in, in2, T, F * C, steps, out_off, in_off, [](__m256 a, __m256 b) { return _mm256_mul_ps(a, b); });
}

void nn_transpose_avx2(float* out, const float* in, int32_t T, int32_t A, int32_t B, int32_t steps, int32_t out_off,
                       int32_t in_off) {
    const int32_t n = A * B;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* y = out + static_cast<int64_t>(w.po) * n;
        const float* x = in + static_cast<int64_t>(w.pi) * n;
        int32_t a = 0;
        if (B == 4) {
            // Four rows of A at a time: a 4x4 block transposed in registers.
            for (; a + 4 <= A; a += 4) {
                __m128 r0 = _mm_loadu_ps(x + a * 4), r1 = _mm_loadu_ps(x + a * 4 + 4), r2 = _mm_loadu_ps(x + a * 4 + 8),
                       r3 = _mm_loadu_ps(x + a * 4 + 12);
                _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                _mm_storeu_ps(y + a, r0);
                _mm_storeu_ps(y + A + a, r1);
                _mm_storeu_ps(y + 2 * A + a, r2);
                _mm_storeu_ps(y + 3 * A + a, r3);
            }
        }
        for (; a < A; ++a)
            for (int32_t b = 0; b < B; ++b) y[b * A + a] = x[a * B + b];
    }
}

// The short-row shuffle (C <= 8 · NV channels, NV vectors a row): output
// vector v of a row takes lane idx[8v + k] of the row's vector hi[8v + k] ? 1
// : 0. Rows are contiguous in a frame, so a row's vectors are read whole
// while they stay inside the frame and stored whole while they do (the
// lanes past the row are rewritten by the rows after it, stored in order);
// only the frame's last rows go through the mask. kPairs (two groups of 5
// to 8, NV = 2): the groups' vectors at x and x + C / 2 interleaved by
// unpacks and half swaps instead of four permutes and two blends.
template <int NV, bool kPairs = false>
static void ShuffleRows(float* out, const float* in, nn_walk w, int32_t F, int32_t C, int32_t steps,
                        const int32_t* idx, const int32_t* hi) {
    const int64_t n = static_cast<int64_t>(F) * C;
    const __m256i i0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(idx)),
                  i1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(idx + 8));
    const __m256 h0 = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(hi))),
                 h1 = _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(hi + 8)));
    const int32_t last = C - 8 * (NV - 1);  // lanes of the row's last vector
    const __m256i mk = nn_mask(last), mp = nn_mask(C / 2);
    // Rows f < whole have their last vector inside the frame.
    const int64_t reach = 8 * NV - static_cast<int64_t>(C);
    const int32_t whole = static_cast<int32_t>(F - (reach + C - 1) / C);
    auto row = [&](float* y, const float* x, bool inside) {
        const __m256 lo = NV == 1 ? (inside ? _mm256_loadu_ps(x) : _mm256_maskload_ps(x, mk)) : _mm256_loadu_ps(x);
        if constexpr (NV == 1) {
            const __m256 v = _mm256_permutevar8x32_ps(lo, i0);
            if (inside) {
                _mm256_storeu_ps(y, v);
            } else {
                nn_store_lanes(y, v, last);
            }
        } else if constexpr (kPairs) {
            const int32_t gs = C / 2;
            const __m256 b = inside ? _mm256_loadu_ps(x + gs) : _mm256_maskload_ps(x + gs, mp);
            const __m256 u0 = _mm256_unpacklo_ps(lo, b), u1 = _mm256_unpackhi_ps(lo, b);
            _mm256_storeu_ps(y, _mm256_permute2f128_ps(u0, u1, 0x20));
            const __m256 v1 = _mm256_permute2f128_ps(u0, u1, 0x31);
            if (inside) {
                _mm256_storeu_ps(y + 8, v1);
            } else {
                nn_store_lanes(y + 8, v1, last);
            }
        } else {
            const __m256 up = inside ? _mm256_loadu_ps(x + 8) : _mm256_maskload_ps(x + 8, mk);
            _mm256_storeu_ps(y, _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i0), _mm256_permutevar8x32_ps(up, i0), h0));
            const __m256 v1 =
                _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, i1), _mm256_permutevar8x32_ps(up, i1), h1);
            if (inside) {
                _mm256_storeu_ps(y + 8, v1);
            } else {
                nn_store_lanes(y + 8, v1, last);
            }
        }
    };
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* yf = out + static_cast<int64_t>(w.po) * n;
        const float* xf = in + static_cast<int64_t>(w.pi) * n;
        int32_t f = 0;
        for (; f < whole; ++f) row(yf + static_cast<int64_t>(f) * C, xf + static_cast<int64_t>(f) * C, true);
        for (; f < F; ++f) row(yf + static_cast<int64_t>(f) * C, xf + static_cast<int64_t>(f) * C, false);
    }
}

// The short-row shuffle's lane tables: output channel k < C takes input
// channel (k mod groups) · group_size + k / groups, lane idx[k] of vector
// hi[k] ? 1 : 0 (channels past C take lane 0). The quotient is k · m >> 16
// with m = 65536 / groups + 1, exact for k < 16 and groups <= 16.
static inline void ShuffleIndex(int32_t* idx, int32_t* hi, int32_t C, int32_t groups, int32_t group_size) {
    const __m256i g = _mm256_set1_epi32(groups), gs = _mm256_set1_epi32(group_size),
                  m = _mm256_set1_epi32(65536 / groups + 1), c = _mm256_set1_epi32(C),
                  seven = _mm256_set1_epi32(7);
    for (int32_t h = 0; h < 2; ++h) {
        const __m256i k = _mm256_add_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7), _mm256_set1_epi32(8 * h));
        const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(k, m), 16);
        const __m256i r = _mm256_sub_epi32(k, _mm256_mullo_epi32(q, g));
        const __m256i src =
            _mm256_and_si256(_mm256_add_epi32(_mm256_mullo_epi32(r, gs), q), _mm256_cmpgt_epi32(c, k));
        _mm256_store_si256(reinterpret_cast<__m256i*>(idx + 8 * h), _mm256_and_si256(src, seven));
        _mm256_store_si256(reinterpret_cast<__m256i*>(hi + 8 * h), _mm256_cmpgt_epi32(src, seven));
    }
}

// Rows of G groups of gs channels, the groups' channels j.. j + W - 1 to
// output channels G·j.. (W = 8 for two groups, 4 for four): whole blocks,
// then for two groups one block of four, and a last short block redone over
// the group's last W channels (gs >= W), which stores the same values again,
// so every store stays inside the row and no lane is masked.
template <int G>
static void ShuffleWide(float* out, const float* in, nn_walk w, int32_t F, int32_t gs, int32_t steps) {
    static_assert(G == 2 || G == 4, "two or four groups");
    constexpr int32_t W = G == 2 ? 8 : 4;
    const int32_t C = G * gs;
    const int64_t n = static_cast<int64_t>(F) * C;
    auto block = [gs](float* y, const float* x, int32_t j) {
        if constexpr (G == 2) {
            const __m256 r0 = _mm256_loadu_ps(x + j), r1 = _mm256_loadu_ps(x + gs + j);
            const __m256 lo = _mm256_unpacklo_ps(r0, r1), hi = _mm256_unpackhi_ps(r0, r1);
            _mm256_storeu_ps(y + 2 * j, _mm256_permute2f128_ps(lo, hi, 0x20));
            _mm256_storeu_ps(y + 2 * j + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
        } else {
            __m128 r0 = _mm_loadu_ps(x + j), r1 = _mm_loadu_ps(x + gs + j), r2 = _mm_loadu_ps(x + 2 * gs + j),
                   r3 = _mm_loadu_ps(x + 3 * gs + j);
            _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
            _mm_storeu_ps(y + 4 * j, r0);
            _mm_storeu_ps(y + 4 * j + 4, r1);
            _mm_storeu_ps(y + 4 * j + 8, r2);
            _mm_storeu_ps(y + 4 * j + 12, r3);
        }
    };
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        float* yf = out + static_cast<int64_t>(w.po) * n;
        const float* xf = in + static_cast<int64_t>(w.pi) * n;
        for (int32_t f = 0; f < F; ++f) {
            float* y = yf + static_cast<int64_t>(f) * C;
            const float* x = xf + static_cast<int64_t>(f) * C;
            int32_t j = 0;
            for (; j + W <= gs; j += W) block(y, x, j);
            if constexpr (G == 2) {
                if (j + 4 <= gs) {
                    const __m128 r0 = _mm_loadu_ps(x + j), r1 = _mm_loadu_ps(x + gs + j);
                    _mm_storeu_ps(y + 2 * j, _mm_unpacklo_ps(r0, r1));
                    _mm_storeu_ps(y + 2 * j + 4, _mm_unpackhi_ps(r0, r1));
                    j += 4;
                }
            }
            if (j < gs) block(y, x, gs - W);
        }
    }
}

void nn_channel_shuffle_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                             int32_t out_off, int32_t in_off, int32_t /*reserved*/, int32_t groups,
                             int32_t group_size) {
    const int32_t n = F * C;
    nn_walk w = nn_walk_begin(out, T - out_off, n, in, T - in_off, n, in_off, T - steps, steps);
    if (n < 1) return;
    if (C <= 16 && groups >= 1 && groups * group_size == C) {
        // Rows of at most 16 channels: the row in one or two vectors, each
        // output vector one lane permute of each and a blend (the same
        // values; the per-channel loop cost a store per float).
        alignas(32) int32_t idx[16], hi[16];
        ShuffleIndex(idx, hi, C, groups, group_size);
        if (C <= 8) {
            ShuffleRows<1>(out, in, w, F, C, steps, idx, hi);
        } else if (groups == 2 && group_size >= 5) {
            ShuffleRows<2, true>(out, in, w, F, C, steps, idx, hi);
        } else {
            ShuffleRows<2>(out, in, w, F, C, steps, idx, hi);
        }
        return;
    }
    if (groups == 2 && group_size >= 8 && C > 16) {
        ShuffleWide<2>(out, in, w, F, group_size, steps);
        return;
    }
    if (groups == 4 && group_size >= 4 && C > 16) {
        ShuffleWide<4>(out, in, w, F, group_size, steps);
        return;
    }
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        for (int32_t f = 0; f < F; ++f) {
            float* y = out + static_cast<int64_t>(w.po) * n + static_cast<int64_t>(f) * C;
            const float* x = in + static_cast<int64_t>(w.pi) * n + static_cast<int64_t>(f) * C;
            // Output channel j·groups + i takes input channel i·group_size + j.
            int32_t j = 0;
            if (groups == 4) {
                // Four channels of each of the four groups: one 4x4 transpose.
                for (; j + 4 <= group_size; j += 4) {
                    __m128 r0 = _mm_loadu_ps(x + j), r1 = _mm_loadu_ps(x + group_size + j),
                           r2 = _mm_loadu_ps(x + 2 * group_size + j), r3 = _mm_loadu_ps(x + 3 * group_size + j);
                    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
                    _mm_storeu_ps(y + j * 4, r0);
                    _mm_storeu_ps(y + j * 4 + 4, r1);
                    _mm_storeu_ps(y + j * 4 + 8, r2);
                    _mm_storeu_ps(y + j * 4 + 12, r3);
                }
            }
            if (groups == 2) {
                // Two groups: interleave them, eight channels of each at a
                // time (the unpacks interleave within 128-bit halves; the
                // half swaps put the halves in order), then four.
                for (; j + 8 <= group_size; j += 8) {
                    const __m256 r0 = _mm256_loadu_ps(x + j), r1 = _mm256_loadu_ps(x + group_size + j);
                    const __m256 lo = _mm256_unpacklo_ps(r0, r1), hi = _mm256_unpackhi_ps(r0, r1);
                    _mm256_storeu_ps(y + j * 2, _mm256_permute2f128_ps(lo, hi, 0x20));
                    _mm256_storeu_ps(y + j * 2 + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
                }
                for (; j + 4 <= group_size; j += 4) {
                    const __m128 r0 = _mm_loadu_ps(x + j), r1 = _mm_loadu_ps(x + group_size + j);
                    _mm_storeu_ps(y + j * 2, _mm_unpacklo_ps(r0, r1));
                    _mm_storeu_ps(y + j * 2 + 4, _mm_unpackhi_ps(r0, r1));
                }
            } else if (groups == 4) {
                for (; j < group_size; ++j) {
                    y[j * 4] = x[j];
                    y[j * 4 + 1] = x[group_size + j];
                    y[j * 4 + 2] = x[2 * group_size + j];
                    y[j * 4 + 3] = x[3 * group_size + j];
                }
            } else if (groups == 3) {
                for (; j < group_size; ++j) {
                    y[j * 3] = x[j];
                    y[j * 3 + 1] = x[group_size + j];
                    y[j * 3 + 2] = x[2 * group_size + j];
                }
            }
            for (; j < group_size; ++j)
                for (int32_t i = 0; i < groups; ++i) y[j * groups + i] = x[i * group_size + j];
        }
    }
}

void nn_fupsample2_concat_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                               int32_t /*reserved*/, int32_t ch_off, int32_t out_off, int32_t in_off) {
    const int32_t n_out = (2 * F - 1) * (ch_off + C), n_in = F * C, L_out = T - out_off, L_in = T - in_off;
    nn_walk w{nn_ring_rewrite_pos(out, L_out, n_out, steps), nn_ring_read_pos(in, L_in, n_in, in_off, T - steps, steps),
              L_out, L_in};
    if (F < 1 || C < 1) return;
    for (int32_t s = 0; s < steps; ++s, nn_walk_next(&w)) {
        upsample_rows(out + static_cast<int64_t>(w.po) * n_out, in + static_cast<int64_t>(w.pi) * n_in, F, C, ch_off);
    }
}

void nn_upsample2_concat_avx2(float* out, const float* in, int32_t T, int32_t F, int32_t C, int32_t steps,
                              int32_t /*reserved*/, int32_t ch_off, int32_t out_off, int32_t in_off) {
    const int32_t n_out = (2 * F - 1) * (ch_off + C), n_in = F * C, L_out = 2 * T - out_off, L_in = T - in_off;
    const int32_t po = nn_ring_rewrite_pos(out, L_out, n_out, steps);
    const int32_t M = steps / 2;
    if (steps < 2 || F < 1 || C < 1) return;
    for (int32_t i = 0; i < M; ++i) {
        const float* x = in + static_cast<int64_t>(L_in - M + i) * n_in;
        for (int32_t h = 0; h < 2; ++h)
            upsample_rows(out + static_cast<int64_t>((po + 2 * i + h) % L_out) * n_out, x, F, C, ch_off);
    }
}
