// 128-bit form of the middle radix-4 stage: two complex positions per step.
// The same operations in the same order as the portable form (a sign flip is
// a multiply by -1, which is exact), so the results are bit-identical.
#include "dsp/echo/common/EchoFftInternal.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

namespace qix_echo {
namespace {

// Exchanges the real and imaginary lane of each of the two complex values: (r0, i0, r1, i1)
// becomes (i0, r0, i1, r1). Multiplied by negRe this gives i times the value, by negIm it gives -i
// times the value.
inline __m128 Swap(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }

}  // namespace

// l is the distance in floats between the four inputs of a butterfly. It must be a multiple of 4,
// since a step loads four adjacent floats; span 2 therefore goes to CftFirstStageSse2. n must be a
// multiple of 8 l, because blocks of 4 l floats are worked in pairs that share w[k1], w[k1 + 1].
void CftMiddleStageSse2(int n, int l, float* a, const float* w) {
    CftMiddleStageHead(l, a, w);
    const int m = l << 2;
    const int m2 = 2 * m;
    const __m128 negRe = _mm_setr_ps(-1.f, 1.f, -1.f, 1.f);  // (-im, re) from a swap
    const __m128 negIm = _mm_setr_ps(1.f, -1.f, 1.f, -1.f);
    int k1 = 0;
    // The head has already done the blocks at 0 and m, so the loop starts at the second pair. With
    // n = 256 and l = 8, m2 is 64 and k takes 64, 128 and 192 with k1 = 2, 4 and 6.
    for (int k = m2; k < n; k += m2) {
        k1 += 2;
        const int k2 = 2 * k1;
        const float wk2r = w[k1], wk2i = w[k1 + 1];
        for (int half = 0; half < 2; ++half) {
            float wk1r, wk1i, wk3r, wk3i;
            __m128 c2a, c2b;  // x0 * c2a + swap(x0) * c2b
            if (half == 0) {
                wk1r = w[k2];
                wk1i = w[k2 + 1];
                // The third twiddle is derived, not stored: with w1 at angle t and w2 at 2t, cos
                // 3t = cos t - 2 sin 2t sin t and sin 3t = 2 sin 2t cos t - sin t. For t = 30
                // degrees that is 0.866 - 2 * 0.866 * 0.5 = 0 and 2 * 0.866 * 0.866 - 0.5 = 1, the
                // point at 90 degrees. Regrouping the expression would change its rounding and
                // break the match with the other forms.
                wk3r = wk1r - 2 * wk2i * wk1i;
                wk3i = 2 * wk2i * wk1r - wk1i;
                c2a = _mm_set1_ps(wk2r);
                c2b = _mm_mul_ps(_mm_set1_ps(wk2i), negRe);
            } else {
                wk1r = w[k2 + 2];
                wk1i = w[k2 + 3];
                // The second block's w2 is i times the first one's, (-wk2i, wk2r), so wk2r takes
                // the place of the sine of the doubled angle here.
                wk3r = wk1r - 2 * wk2r * wk1i;
                wk3i = 2 * wk2r * wk1r - wk1i;
                c2a = _mm_set1_ps(-wk2i);
                c2b = _mm_mul_ps(_mm_set1_ps(wk2r), negRe);
            }
            const __m128 c1a = _mm_set1_ps(wk1r);
            const __m128 c1b = _mm_mul_ps(_mm_set1_ps(wk1i), negRe);
            const __m128 c3a = _mm_set1_ps(wk3r);
            const __m128 c3b = _mm_mul_ps(_mm_set1_ps(wk3i), negRe);
            const int start = half == 0 ? k : k + m;
            for (int j = start; j < l + start; j += 4) {
                const int j1 = j + l, j2 = j1 + l, j3 = j2 + l;
                // All four inputs are read before the first store, because the outputs go back to
                // the same places.
                const __m128 a0 = _mm_loadu_ps(a + j), a1 = _mm_loadu_ps(a + j1);
                const __m128 a2 = _mm_loadu_ps(a + j2), a3 = _mm_loadu_ps(a + j3);
                __m128 x0 = _mm_add_ps(a0, a1);
                const __m128 x1 = _mm_sub_ps(a0, a1);
                const __m128 x2 = _mm_add_ps(a2, a3);
                const __m128 x3 = _mm_sub_ps(a2, a3);
                // The plain sum has to be stored before x0 is reused for the difference, which is
                // the part that w2 rotates into a + j2.
                _mm_storeu_ps(a + j, _mm_add_ps(x0, x2));
                x0 = _mm_sub_ps(x0, x2);
                _mm_storeu_ps(a + j2, _mm_add_ps(_mm_mul_ps(c2a, x0), _mm_mul_ps(c2b, Swap(x0))));
                const __m128 s3 = Swap(x3);
                // (x1r - x3i, x1i + x3r) and (x1r + x3i, x1i - x3r)
                const __m128 y1 = _mm_add_ps(x1, _mm_mul_ps(s3, negRe));
                const __m128 y3 = _mm_add_ps(x1, _mm_mul_ps(s3, negIm));
                _mm_storeu_ps(a + j1, _mm_add_ps(_mm_mul_ps(c1a, y1), _mm_mul_ps(c1b, Swap(y1))));
                _mm_storeu_ps(a + j3, _mm_add_ps(_mm_mul_ps(c3a, y3), _mm_mul_ps(c3b, Swap(y3))));
            }
        }
    }
}

// A block of span 2 is 8 floats, so one register cannot hold two neighbouring positions of the
// same block. The head takes floats 0 to 15, and n must be a multiple of 16 for the loop to end
// exactly at n.
void CftFirstStageSse2(int n, float* a, const float* w) {
    CftMiddleStageHead(2, a, w);
    const __m128 negRe = _mm_setr_ps(-1.f, 1.f, -1.f, 1.f);
    const __m128 negIm = _mm_setr_ps(1.f, -1.f, 1.f, -1.f);
    int k1 = 0;
    // Span 2: each block is one complex position, so a step takes the two
    // blocks of one twiddle pair (j = k and j = k + 8) in the two halves.
    for (int k = 16; k < n; k += 16) {
        // k1 advances by 2 per 16 floats. For n = 256 the last step has k = 240, k1 = 30 and k2 =
        // 60, so it reads up to w[63], the end of a table of n/4 floats.
        k1 += 2;
        const int k2 = 2 * k1;
        const float wk2r = w[k1], wk2i = w[k1 + 1];
        const float aw1r = w[k2], aw1i = w[k2 + 1];
        const float aw3r = aw1r - 2 * wk2i * aw1i;
        const float aw3i = 2 * wk2i * aw1r - aw1i;
        const float bw1r = w[k2 + 2], bw1i = w[k2 + 3];
        const float bw3r = bw1r - 2 * wk2r * bw1i;
        const float bw3i = 2 * wk2r * bw1r - bw1i;
        // Lanes 0 and 1 serve the block at k, lanes 2 and 3 the block at k + 8, whose w2 is the
        // first one's times i. The b vectors already carry the minus sign of the real lane, so no
        // multiply by negRe is needed for them.
        const __m128 c2a = _mm_setr_ps(wk2r, wk2r, -wk2i, -wk2i);
        const __m128 c2b = _mm_setr_ps(-wk2i, wk2i, -wk2r, wk2r);
        const __m128 c1a = _mm_setr_ps(aw1r, aw1r, bw1r, bw1r);
        const __m128 c1b = _mm_setr_ps(-aw1i, aw1i, -bw1i, bw1i);
        const __m128 c3a = _mm_setr_ps(aw3r, aw3r, bw3r, bw3r);
        const __m128 c3b = _mm_setr_ps(-aw3i, aw3i, -bw3i, bw3i);
        float* const p = a + k;
        // Puts the complex value at off in the low half and the one 8 floats later, from the
        // second block, in the high half. The double type only serves to move 64 bits at once; no
        // arithmetic is done on it, and the address needs no 16-byte alignment.
        auto load = [p](int off) {
            const __m128 lo = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + off)));
            return _mm_movelh_ps(lo, _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p + off + 8))));
        };
        auto store = [p](int off, __m128 v) {
            _mm_store_sd(reinterpret_cast<double*>(p + off), _mm_castps_pd(v));
            _mm_store_sd(reinterpret_cast<double*>(p + off + 8), _mm_castps_pd(_mm_movehl_ps(v, v)));
        };
        const __m128 a0 = load(0), a1 = load(2), a2 = load(4), a3 = load(6);
        __m128 x0 = _mm_add_ps(a0, a1);
        const __m128 x1 = _mm_sub_ps(a0, a1);
        const __m128 x2 = _mm_add_ps(a2, a3);
        const __m128 x3 = _mm_sub_ps(a2, a3);
        store(0, _mm_add_ps(x0, x2));
        x0 = _mm_sub_ps(x0, x2);
        store(4, _mm_add_ps(_mm_mul_ps(c2a, x0), _mm_mul_ps(c2b, Swap(x0))));
        const __m128 s3 = Swap(x3);
        const __m128 y1 = _mm_add_ps(x1, _mm_mul_ps(s3, negRe));
        const __m128 y3 = _mm_add_ps(x1, _mm_mul_ps(s3, negIm));
        store(2, _mm_add_ps(_mm_mul_ps(c1a, y1), _mm_mul_ps(c1b, Swap(y1))));
        store(6, _mm_add_ps(_mm_mul_ps(c3a, y3), _mm_mul_ps(c3b, Swap(y3))));
    }
}

namespace {

// kScaled is a template parameter so that the unscaled form has no multiply in its loop.
template <bool kScaled>
void Combine384(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2, float* a,
                int floats, float scale) {
    const __m128 negRe = _mm_setr_ps(-1.f, 1.f, -1.f, 1.f);
    const __m128 s = _mm_set1_ps(scale);
    // Each row r covers 256 output floats and reads x0, x1 and x2 again from their start, while
    // the rotations and the output move on with i. With floats = 384, row 0 runs to 256, row 1 to
    // 128, and row 2 is not entered.
    for (int r = 0; 256 * r < floats; ++r) {
        const int end = floats - 256 * r < 256 ? floats - 256 * r : 256;
        for (int k = 0; k < end; k += 4) {
            const int i = k + 256 * r;
            const __m128 c1 = _mm_loadu_ps(w1 + i), c2 = _mm_loadu_ps(w2 + i);
            const __m128 v1 = _mm_loadu_ps(x1 + k), v2 = _mm_loadu_ps(x2 + k);
            // (wr xr - wi xi, wr xi + wi xr): the negation is exact.
            const __m128 t1 = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(2, 2, 0, 0)), v1),
                                         _mm_mul_ps(_mm_mul_ps(_mm_shuffle_ps(c1, c1, _MM_SHUFFLE(3, 3, 1, 1)), negRe),
                                                    Swap(v1)));
            const __m128 t2 = _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(c2, c2, _MM_SHUFFLE(2, 2, 0, 0)), v2),
                                         _mm_mul_ps(_mm_mul_ps(_mm_shuffle_ps(c2, c2, _MM_SHUFFLE(3, 3, 1, 1)), negRe),
                                                    Swap(v2)));
            // The order (x0 + t1) + t2 is part of the result: float addition is not associative,
            // and the scalar form sums the same way.
            const __m128 v = _mm_add_ps(_mm_add_ps(_mm_loadu_ps(x0 + k), t1), t2);
            _mm_storeu_ps(a + i, kScaled ? _mm_mul_ps(v, s) : v);
        }
    }
}

}  // namespace

// The output must not overlap x0, x1 or x2, since later rows read the inputs again after row 0 has
// been written.
void Radix3Combine384(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                      float* a, int floats, const float* scale) {
    if (scale != nullptr) {
        Combine384<true>(x0, x1, x2, w1, w2, a, floats, *scale);
    } else {
        Combine384<false>(x0, x1, x2, w1, w2, a, floats, 1.0f);
    }
}

// rev must hold 128 distinct indices from 0 to 127, so that each slot of the three outputs is
// filled once. The output must not overlap the input.
void Split384Sse2(const float* a, float sg, const int* rev, float* x) {
    // In source order, two positions (six complex values) a step, each value
    // one 64-bit store to its place; the imaginary lanes are taken from the
    // product with sg, the real lanes as they are (a bit select).
    const __m128 s = _mm_set1_ps(sg);
    const __m128 imMask = _mm_castsi128_ps(_mm_setr_epi32(0, -1, 0, -1));
    float* const x1 = x + 256;
    float* const x2 = x + 512;
    for (int m = 0; m < 128; m += 2, a += 12) {
        __m128 c[3];
        for (int q = 0; q < 3; ++q) {
            const __m128 v = _mm_loadu_ps(a + 4 * q);
            c[q] = _mm_or_ps(_mm_andnot_ps(imMask, v), _mm_and_ps(imMask, _mm_mul_ps(v, s)));
        }
        // c[0] holds values 0 and 1 of position m, c[1] value 2 of m and value 0 of m + 1, c[2]
        // values 1 and 2 of m + 1. With a 7-bit reversal rev[1] is 64, so for m = 0 the pair a[6],
        // a[7] lands at x[128], x[129].
        const int t0 = 2 * rev[m], t1 = 2 * rev[m + 1];
        _mm_storel_pi(reinterpret_cast<__m64*>(x + t0), c[0]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x1 + t0), c[0]);
        _mm_storel_pi(reinterpret_cast<__m64*>(x2 + t0), c[1]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x + t1), c[1]);
        _mm_storel_pi(reinterpret_cast<__m64*>(x1 + t1), c[2]);
        _mm_storeh_pi(reinterpret_cast<__m64*>(x2 + t1), c[2]);
    }
}

void Radix3Real384(const float* x0, const float* x1, const float* x2, const float* realRot, float scale,
                   const float* win, float* out) {
    // Eight outputs a step as two halves in the table's lane order: A holds
    // positions 0 1 4 5 of the eight, B 2 3 6 7.
    const __m128 s = _mm_set1_ps(scale);
    for (int q = 0; q < 48; ++q) {
        // Eight positions take 16 input floats, and the inputs repeat after 128 positions. For q =
        // 17, outputs 136 to 143 use kf = 272 & 255 = 16, which is positions 8 to 15.
        const int kf = (16 * q) & 255;
        const float* const t = realRot + 8 * q;
        __m128 half[2];
        for (int h = 0; h < 2; ++h) {
            const int o = kf + 4 * h;
            const __m128 x0a = _mm_loadu_ps(x0 + o), x0b = _mm_loadu_ps(x0 + o + 8);
            const __m128 x1a = _mm_loadu_ps(x1 + o), x1b = _mm_loadu_ps(x1 + o + 8);
            const __m128 x2a = _mm_loadu_ps(x2 + o), x2b = _mm_loadu_ps(x2 + o + 8);
            // Shuffle 0x88 gathers the real parts of the four positions, 0xDD the imaginary parts.
            // The table holds the imaginary rotations already negated, so the real part of the
            // product is a sum of two products.
            const __m128 t1 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t + 4 * h), _mm_shuffle_ps(x1a, x1b, 0x88)),
                                         _mm_mul_ps(_mm_loadu_ps(t + 384 + 4 * h), _mm_shuffle_ps(x1a, x1b, 0xDD)));
            const __m128 t2 = _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t + 768 + 4 * h), _mm_shuffle_ps(x2a, x2b, 0x88)),
                                         _mm_mul_ps(_mm_loadu_ps(t + 1152 + 4 * h), _mm_shuffle_ps(x2a, x2b, 0xDD)));
            // The scale is applied before the window, as a separate multiply; folding the two
            // factors into one would round differently.
            half[h] = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_shuffle_ps(x0a, x0b, 0x88), t1), t2), s);
        }
        // The low halves of A and B give positions 0 1 2 3 and the high halves 4 5 6 7, which
        // restores the natural order before the window is applied.
        _mm_storeu_ps(out + 8 * q, _mm_mul_ps(_mm_movelh_ps(half[0], half[1]), _mm_loadu_ps(win + 8 * q)));
        _mm_storeu_ps(out + 8 * q + 4, _mm_mul_ps(_mm_movehl_ps(half[1], half[0]), _mm_loadu_ps(win + 8 * q + 4)));
    }
}

}  // namespace qix_echo

#else

namespace qix_echo {
void CftMiddleStageSse2(int n, int l, float* a, const float* w) { CftMiddleStagePortable(n, l, a, w); }
// The portable middle stage takes any span, so the first stage is simply its case l = 2.
void CftFirstStageSse2(int n, float* a, const float* w) { CftMiddleStagePortable(n, 2, a, w); }
void Radix3Combine384(const float* x0, const float* x1, const float* x2, const float* w1, const float* w2,
                      float* a, int floats, const float* scale) {
    for (int i = 0; i < floats; i += 2) {
        // i & 255 wraps the input index at each row of 256 floats: output float 384 reads x0[128],
        // but its own rotation w1[384].
        const int k = i & 255;
        a[i] = x0[k] + (w1[i] * x1[k] - w1[i + 1] * x1[k + 1]) + (w2[i] * x2[k] - w2[i + 1] * x2[k + 1]);
        a[i + 1] = x0[k + 1] + (w1[i] * x1[k + 1] + w1[i + 1] * x1[k]) + (w2[i] * x2[k + 1] + w2[i + 1] * x2[k]);
        if (scale != nullptr) {
            a[i] *= *scale;
            a[i + 1] *= *scale;
        }
    }
}

// x[256 r] starts the input of the r-th 128-point transform, which receives every third complex
// value of a, beginning with value r.
void Split384Sse2(const float* a, float sg, const int* rev, float* x) {
    for (int m = 0; m < 128; ++m) {
        const int t = 2 * rev[m];
        for (int r = 0; r < 3; ++r) {
            x[256 * r + t] = a[2 * (3 * m + r)];
            x[256 * r + t + 1] = sg * a[2 * (3 * m + r) + 1];
        }
    }
}

void Radix3Real384(const float* x0, const float* x1, const float* x2, const float* realRot, float scale,
                   const float* win, float* out) {
    const int lane[8] = {0, 1, 4, 5, 2, 3, 6, 7};
    for (int i = 0; i < 384; ++i) {
        // i walks the rotation table, idx is the natural position that entry belongs to. For i =
        // 130, lane[2] = 4 gives idx = 132 and k = 2 * (132 & 127) = 8. The outputs are written
        // out of order, but each idx below 384 comes up exactly once.
        const int idx = (i & ~7) + lane[i & 7];
        const int k = 2 * (idx & 127);
        const float re = x0[k] + (realRot[i] * x1[k] + realRot[384 + i] * x1[k + 1]) +
                         (realRot[768 + i] * x2[k] + realRot[1152 + i] * x2[k + 1]);
        out[idx] = re * scale * win[idx];
    }
}
}  // namespace qix_echo

#endif
