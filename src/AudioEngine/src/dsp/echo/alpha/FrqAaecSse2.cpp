// SSE2 forms of the linear filter's per-bin kernels: the correlation and
// cross-spectrum updates, the echo estimate and the delay accumulation take
// two complex values (or four powers) per step. The sums are formed in a
// different order than in the portable forms, so results agree to float
// rounding, not bit for bit.
#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/alpha/FrqAaecStep.h"

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>

#include <algorithm>

namespace AAEC {
namespace {

// Each update blends the newest frame into a bin's R and P, then moves its taps W one step along
// the residual R W - P. The echo estimate reads those taps, and the delay sums read only the power
// of P. All state lives in the instance and the filter passed in, and far frames are read through
// FarColumn, so the columns must be current before an update or estimate runs. The table at the
// end exposes these forms, or the portable ones where SSE2 is not available at build time.
constexpr float kRegDiag = 3.5762787e-07f;

// Exchanges re and im inside each of the two complex values: (a, b, c, d) becomes (b, a, d, c).
inline __m128 Swap(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)); }
// (re0 + re1, im0 + im1) in the low half.
inline void Hsum2(__m128 v, float* re, float* im) {
    // Only the low two lanes of s hold the sum; the upper pair is ignored.
    const __m128 s = _mm_add_ps(v, _mm_movehl_ps(v, v));
    float t[4];
    _mm_storeu_ps(t, s);
    *re = t[0];
    *im = t[1];
}

// R and P must be refreshed before the tap step, because the residual is formed from their new
// values.
void UpdateSse2(FrqAAEC* s, FrqFilter& f, int k, float mu) {
    const int H = s->H;
    const float* col = FarColumn(s, k);
    alignas(16) float x[12];
    for (int t = 0; t < kFrqTaps; ++t) {
        // The aligned copy is what lets the row loop use aligned loads; b advances by two complex
        // values, so x + 2 * b stays on a 16-byte boundary.
        const float* c = col + 2 * (f.startBlock + t);
        x[2 * t] = c[0];
        x[2 * t + 1] = c[1];
    }
    // Exponential average: mu = 0.1 keeps 0.9 of the old value and adds 0.1 of the new product.
    const float om = 1.0f - mu;
    const __m128 vom = _mm_set1_ps(om), vmu = _mm_set1_ps(mu);
    const __m128 pm = _mm_setr_ps(1.f, -1.f, 1.f, -1.f);
    float* R = f.R + static_cast<long>(k) * 72;
    for (int a = 0; a < kFrqTaps; ++a) {
        const __m128 ar = _mm_set1_ps(x[2 * a]), ai = _mm_set1_ps(x[2 * a + 1]);
        for (int b = 0; b < kFrqTaps; b += 2) {
            const __m128 xb = _mm_load_ps(x + 2 * b);
            // x_a conj(x_b) = (ar br + ai bi, ai br - ar bi) = t2 + (t1.re, -t1.im)
            const __m128 t1 = _mm_mul_ps(ar, xb);
            const __m128 t2 = _mm_mul_ps(ai, Swap(xb));
            const __m128 v = _mm_add_ps(t2, _mm_mul_ps(t1, pm));
            float* r = R + 2 * (6 * a + b);
            _mm_storeu_ps(r, _mm_add_ps(_mm_mul_ps(vom, _mm_loadu_ps(r)), _mm_mul_ps(vmu, v)));
        }
        // Entry 7a is the diagonal of row a (a = 2 gives 14, row 2 column 2). Scaled by mu, the
        // term settles at kRegDiag during far silence instead of growing.
        R[2 * (7 * a)] += mu * kRegDiag;
    }
    const float dr = s->D[2 * k], di = s->D[2 * k + 1];
    const __m128 vdr = _mm_set1_ps(dr), vdi = _mm_set1_ps(di);
    float* P = f.P + static_cast<long>(k) * 144;
    int m = 0;
    // All H frames are updated, not just the six under the taps, since the delay sums read every
    // one. H may not exceed 72, the row length of P.
    for (; m + 1 < H; m += 2) {
        const __m128 c = _mm_loadu_ps(col + 2 * m);
        // X conj(D) = (cr dr + ci di, ci dr - cr di)
        const __m128 t1 = _mm_mul_ps(c, vdr);
        const __m128 t2 = _mm_mul_ps(Swap(c), vdi);
        const __m128 v = _mm_add_ps(t1, _mm_mul_ps(t2, pm));
        _mm_storeu_ps(P + 2 * m, _mm_add_ps(_mm_mul_ps(vom, _mm_loadu_ps(P + 2 * m)), _mm_mul_ps(vmu, v)));
    }
    for (; m < H; ++m) {
        const float* c = col + 2 * m;
        P[2 * m] = om * P[2 * m] + mu * (c[0] * dr + c[1] * di);
        P[2 * m + 1] = om * P[2 * m + 1] + mu * (c[1] * dr - c[0] * di);
    }
    float* W = f.W + static_cast<long>(k) * 12;
    alignas(16) float g[12];
    alignas(16) float h[12];
    const __m128 sgn = _mm_setr_ps(-1.f, 1.f, -1.f, 1.f);
    // out must not overlap v: each row's result is stored while later rows still read v.
    auto matvec = [&](const float* v, float* out) {
        for (int a = 0; a < kFrqTaps; ++a) {
            __m128 acc = _mm_setzero_ps();
            for (int b = 0; b < kFrqTaps; b += 2) {
                const __m128 r = _mm_loadu_ps(R + 2 * (6 * a + b));
                const __m128 w = _mm_loadu_ps(v + 2 * b);
                // r w = (rr wr - ri wi, rr wi + ri wr)
                const __m128 rr = _mm_shuffle_ps(r, r, _MM_SHUFFLE(2, 2, 0, 0));
                const __m128 ri = _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 1, 1));
                acc = _mm_add_ps(acc, _mm_add_ps(_mm_mul_ps(rr, w), _mm_mul_ps(_mm_mul_ps(ri, Swap(w)), sgn)));
            }
            Hsum2(acc, &out[2 * a], &out[2 * a + 1]);
        }
    };
    matvec(W, g);
    for (int a = 0; a < kFrqTaps; ++a) {
        // Offset by startBlock so that each tap meets the cross-spectrum of its own far frame.
        g[2 * a] -= P[2 * (f.startBlock + a)];
        g[2 * a + 1] -= P[2 * (f.startBlock + a) + 1];
    }
    matvec(g, h);
    double hh = 0.0;
    for (int a = 0; a < 12; ++a) hh += static_cast<double>(h[a]) * h[a];
    FrqApplyTapStep(h, g, FrqStepDenominator(s, k, hh), W);
}

// The taps are conjugated to match P, which averages X conj(D). For w = (0, 1) and x = (1, 0) the
// term is (0, -1).
float FirSse2(const FrqAAEC* s, const FrqFilter& f, int k, float* yr, float* yi) {
    const float* W = f.W + static_cast<long>(k) * 12;
    __m128 acc = _mm_setzero_ps();
    const __m128 pm = _mm_setr_ps(1.f, -1.f, 1.f, -1.f);
    const float* col = FarColumn(s, k) + 2 * f.startBlock;
    for (int t = 0; t < kFrqTaps; t += 2) {
        const __m128 x = _mm_loadu_ps(col + 2 * t);
        const __m128 w = _mm_loadu_ps(W + 2 * t);
        // conj(w) x = (wr xr + wi xi, wr xi - wi xr)
        const __m128 wr = _mm_shuffle_ps(w, w, _MM_SHUFFLE(2, 2, 0, 0));
        const __m128 wi = _mm_shuffle_ps(w, w, _MM_SHUFFLE(3, 3, 1, 1));
        acc = _mm_add_ps(acc, _mm_add_ps(_mm_mul_ps(wr, x), _mm_mul_ps(_mm_mul_ps(wi, Swap(x)), pm)));
    }
    float r, i;
    Hsum2(acc, &r, &i);
    *yr = r;
    *yi = i;
    const float er = s->D[2 * k] - r, ei = s->D[2 * k + 1] - i;
    return er * er + ei * ei;
}

// Adds to acc without clearing it. Each bin is scaled by its strongest frame, so loud bins do not
// dominate: powers 1, 4, 2 add about 0.25, 1, 0.5.
void DelayAccBinsSse2(const FrqAAEC* s, const FrqFilter& f, int b0, int b1, float* acc) {
    const int H = s->H;
    alignas(16) float pw[kFrqMaxHistory];
    for (int b = b0; b < b1; ++b) {
        const float* P = f.P + static_cast<long>(b) * 144;
        __m128 vmax = _mm_setzero_ps();
        int m = 0;
        for (; m + 3 < H; m += 4) {
            const __m128 a = _mm_loadu_ps(P + 2 * m), c = _mm_loadu_ps(P + 2 * m + 4);
            const __m128 a2 = _mm_mul_ps(a, a), c2 = _mm_mul_ps(c, c);
            // Gathers the four re squares and the four im squares, so p holds the powers of frames
            // m to m + 3 in order.
            const __m128 p = _mm_add_ps(_mm_shuffle_ps(a2, c2, _MM_SHUFFLE(2, 0, 2, 0)),
                                        _mm_shuffle_ps(a2, c2, _MM_SHUFFLE(3, 1, 3, 1)));
            _mm_store_ps(pw + m, p);
            vmax = _mm_max_ps(vmax, p);
        }
        alignas(16) float mx4[4];
        _mm_store_ps(mx4, vmax);
        float mx = std::max(std::max(mx4[0], mx4[1]), std::max(mx4[2], mx4[3]));
        for (; m < H; ++m) {
            pw[m] = P[2 * m] * P[2 * m] + P[2 * m + 1] * P[2 * m + 1];
            mx = std::max(mx, pw[m]);
        }
        // The small constant keeps the division finite when the bin's cross-spectra are all zero;
        // such a bin adds nothing.
        const float inv = 1.0f / (mx + 5.2386895e-10f);
        for (m = 0; m < H; ++m) acc[m] += pw[m] * inv;
    }
}

void DelayAccSse2(const FrqAAEC* s, const FrqFilter& f, float* acc) {
    for (int m = 0; m < s->H; ++m) acc[m] = 0.f;
    // The end bin is exclusive, hence the + 1; bin 0 is left out.
    DelayAccBinsSse2(s, f, 1, FrqAAEC_DelayBins(s) + 1, acc);
}

}  // namespace

// Positional, so the order must follow the fields of FrqKernels. Callers must test the null
// entries before using them.
FrqKernels FrqKernelsSse2() { return FrqKernels{UpdateSse2, nullptr, FirSse2, DelayAccSse2, DelayAccBinsSse2, nullptr, nullptr, nullptr, nullptr}; }

}  // namespace AAEC

#else

namespace AAEC {
FrqKernels FrqKernelsSse2() { return FrqKernelsPortable(); }
}  // namespace AAEC

#endif
