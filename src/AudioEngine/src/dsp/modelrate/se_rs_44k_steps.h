#pragma once
// The steps of the 44.1 kHz stages around their 33-tap sums, shared by the
// portable and the AVX2+FMA file (internal linkage: each object has its own
// copy, compiled with its own flags).
#include <cstring>

#include "dsp/modelrate/se_rs_44k.h"
#include "dsp/modelrate/se_rs_44k_tables.h"

namespace {

typedef float (*SeRsDot33)(const float* row, const float* x);

constexpr int32_t kSeRsHist = 32;

inline int32_t DeviceCount44k(int32_t n) { return static_cast<int32_t>(static_cast<int64_t>(n) * 441 / 160); }

// 160 outputs a period from 147 inputs. The accumulator counts 1/100000 of
// an input sample; a - 50000 is the offset of the row, each output steps
// 0.91875 input samples.
inline void To48k(SeRsDot33 dot, se_pipeline* p, float* dst, int32_t n) {
    const int32_t m = DeviceCount44k(n);
    const int32_t total = 3 * n;
    if (m < 1 || total < 1) return;
    float* const L = p->hist48_in;
    std::memmove(L, L + m, sizeof(float) * kSeRsHist);
    std::memcpy(L + kSeRsHist, p->io, sizeof(float) * static_cast<size_t>(m));
    int32_t j = 0, i = 0;
    while (j < total) {
        int32_t a = 50000;
        for (int32_t r = 0; r < kSeRsPoly44kRows && j < total; ++r) {
            dst[j++] = dot(se_rs_poly_44k_48k[r], L + i);
            if (a >= 8125) {
                ++i;
                a -= 8125;
            } else {
                a += 91875;
            }
        }
    }
}

// 147 outputs a period from 160 inputs. The accumulator counts 1e-14 of an
// input sample and starts afresh each period, so the rounding of 13/147
// never accumulates.
inline void From48k(SeRsDot33 dot, const float* L, float* out, int32_t m) {
    int32_t j = 0, i = 0;
    while (j < m) {
        int64_t a = 50000000000000LL;
        for (int32_t r = 0; r < kSeRsPoly48kRows && j < m; ++r) {
            out[j++] = dot(se_rs_poly_48k_44k[r], L + i);
            if (a > 91156462585033LL) {
                i += 2;
                a -= 91156462585034LL;
            } else {
                i += 1;
                a += 8843537414966LL;
            }
        }
    }
}

inline void In44k(SeRsDot33 dot, void (*in48)(se_pipeline*, float*, int32_t), se_pipeline* p, float* out,
                  int32_t n) {
    To48k(dot, p, p->work48, n);
    p->io = p->work48;
    in48(p, out, n);
}

inline void Out44k(SeRsDot33 dot, void (*out48)(se_pipeline*, const float*, int32_t), se_pipeline* p,
                   const float* in, int32_t n) {
    const int32_t m = DeviceCount44k(n);
    if (n < 1 || m < 1) return;
    float* const L = p->hist48_out;
    std::memmove(L, L + 3 * n, sizeof(float) * kSeRsHist);
    float* const device = p->io;
    p->io = L + kSeRsHist;
    out48(p, in, n);
    p->io = device;
    From48k(dot, L, device, m);
}

}  // namespace
