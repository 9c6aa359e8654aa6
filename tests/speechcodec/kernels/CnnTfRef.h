#pragma once
// Double-precision references of the pre-denoiser kernels, written from the
// kernels' definitions (ring positions, windows, sums), independent of both
// forms. Each fills the reference's view of one call (Expect).
#include <algorithm>
#include <cmath>
#include <vector>

#include "speechcodec/kernels/CnnHarness.h"
#include "speechcodec/kernels/CnnTfSites.h"

namespace cnn_test {

// Frame k (0-based, oldest first) of the n newest of a ring read by a call of
// `steps` frames: from frame 0 when L <= steps.
inline int32_t TfFrame(const Ring& r, int32_t steps, int32_t n, int32_t k) {
    return r.L > steps ? Mod(int64_t(r.Counter()) - n + k, r.L) : k;
}

inline double RefRelu(double v) { return v > 0 ? v : 0; }

struct TfWeights {
    const float* w;
    const float* w2;
    const float* bias;
};

// Frequency convolution: bin f, tap k reads bin f + k - 1 when inside.
inline void RefFconv(const TfSite& s, int32_t extra, const Ring& in, const TfWeights& p, bool tanh_act, Expect& want) {
    for (int32_t t = 0; t < s.steps; ++t) {
        const int32_t fr = TfFrame(in, s.steps, s.steps, t);
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t co = 0; co < s.Cout; ++co) {
                Acc a(p.bias[co]);
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t b = f + k - 1;
                    if (b < 0 || b >= s.F) continue;
                    for (int32_t ci = 0; ci < s.Cin; ++ci)
                        a.Add(p.w[(co * 3 + k) * s.Cin + ci], in.At(fr, b * s.Cin + ci));
                }
                want.Set(t, f * (s.Cout + extra) + co, tanh_act ? std::tanh(a.v) : RefRelu(a.v), a.m);
            }
    }
}

// Causal dilated time convolution: step s reads the frames at times
// n - 2D, n - D, n with n the step's time (c - steps + s).
inline void RefTconv(const TfSite& s, int32_t extra, const Ring& in, const TfWeights& p, Expect& want) {
    const int32_t c = in.Counter();
    for (int32_t st = 0; st < s.steps; ++st)
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t co = 0; co < s.Cout; ++co) {
                Acc a(p.bias[co]);
                for (int32_t k = 0; k < 3; ++k) {
                    const int32_t fr = Mod(int64_t(c) - s.steps + st - (2 - k) * s.D, in.L);
                    for (int32_t ci = 0; ci < s.Cin; ++ci)
                        a.Add(p.w[(co * 3 + k) * s.Cin + ci], in.At(fr, f * s.Cin + ci));
                }
                want.Set(st, f * (s.Cout + extra) + co, RefRelu(a.v), a.m);
            }
}

// U-Net block: fine bin b = bias + skip taps + coarse taps of coarse bin b/2
// (at half rate the coarse frame of fine time n is n/2 in coarse time).
inline void RefUnet(const TfSite& s, const Ring& skip, const Ring& coarse, const TfWeights& p, Expect& want) {
    const int32_t cs = skip.Counter(), cc = coarse.Counter();
    for (int32_t st = 0; st < s.steps; ++st)
        for (int32_t b = 0; b < s.Fine(); ++b)
            for (int32_t co = 0; co < s.Cout; ++co) {
                Acc a(p.bias[co]);
                for (int32_t k = 0; k < 3; ++k) {
                    const int64_t back = int64_t(s.steps) - st + (2 - k) * s.D;  // fine frames before the counter
                    const int32_t fs = Mod(int64_t(cs) - back, skip.L);
                    for (int32_t ci = 0; ci < s.Cin; ++ci) a.Add(p.w[(co * 3 + k) * s.Cin + ci], skip.At(fs, b * s.Cin + ci));
                    // Fine time 2·cc - back lies in coarse frame (2·cc - back) / 2.
                    const int32_t fc = s.Tf() ? Mod((2 * int64_t(cc) - back) >> 1, coarse.L) : Mod(int64_t(cc) - back, coarse.L);
                    for (int32_t ci = 0; ci < s.Cin2; ++ci)
                        a.Add(p.w2[(co * 3 + k) * s.Cin2 + ci], coarse.At(fc, (b / 2) * s.Cin2 + ci));
                }
                want.Set(st, b * s.Cout + co, RefRelu(a.v), a.m);
            }
}

inline double Larger(double a, double b) { return a > b ? a : b; }

// Pooling windows: odd F leaves bin 0 alone, pairs {2b - 1, 2b} after it.
inline void RefPool(const TfSite& s, int32_t extra, const Ring& in, Expect& want) {
    const bool tf = s.kind == TfKind::kPoolTf;
    const int32_t n = tf ? 2 * s.steps : s.steps, Cs = s.Cin + extra, lo = s.F & 1;
    for (int32_t t = 0; t < s.steps; ++t) {
        const int32_t A = TfFrame(in, s.steps, n, tf ? 2 * t : t), B = TfFrame(in, s.steps, n, tf ? 2 * t + 1 : t);
        for (int32_t b = 0; b < (s.F + 1) / 2; ++b)
            for (int32_t c = 0; c < s.Cin; ++c) {
                const int32_t k0 = (b == 0 && lo) ? 0 : 2 * b - lo, k1 = (b == 0 && lo) ? 0 : k0 + 1;
                double v = Larger(in.At(A, k0 * Cs + c), in.At(A, k1 * Cs + c));
                if (tf) v = Larger(v, Larger(in.At(B, k0 * Cs + c), in.At(B, k1 * Cs + c)));
                want.Set(t, b * s.Cin + c, v, std::fabs(v));
            }
    }
}

inline void RefPointwise(const TfSite& s, const Ring& in, const TfWeights& p, Expect& want) {
    for (int32_t t = 0; t < s.steps; ++t) {
        const int32_t fr = TfFrame(in, s.steps, s.steps, t);
        for (int32_t f = 0; f < s.F; ++f)
            for (int32_t o = 0; o < s.Cout; ++o) {
                Acc a(p.bias[o]);
                for (int32_t i = 0; i < s.Cin; ++i) a.Add(p.w[o * s.Cin + i], in.At(fr, f * s.Cin + i));
                want.Set(t, f * s.Cout + o, a.v, a.m);
            }
    }
}

// Valid correlation: out[i][j][n] = sum over p, q of w[n][p][q]·in[i + p][j + q][n].
inline std::vector<double> RefConv2d(const float* in, const float* w, int32_t H, int32_t Wd, int32_t N, int32_t KH,
                                     int32_t KW, std::vector<double>* mag) {
    const int32_t R = H - KH + 1, Q = Wd - KW + 1;
    std::vector<double> out(size_t(std::max(R, 0)) * std::max(Q, 0) * std::max(N, 0));
    if (mag) mag->assign(out.size(), 0.0);
    for (int32_t i = 0; i < R; ++i)
        for (int32_t j = 0; j < Q; ++j)
            for (int32_t n = 0; n < N; ++n) {
                Acc a;
                for (int32_t p = 0; p < KH; ++p)
                    for (int32_t q = 0; q < KW; ++q)
                        a.Add(w[(n * KH + p) * KW + q], in[((i + p) * Wd + j + q) * N + n]);
                out[(size_t(i) * Q + j) * N + n] = a.v;
                if (mag) (*mag)[(size_t(i) * Q + j) * N + n] = a.m;
            }
    return out;
}

}  // namespace cnn_test
