#pragma once
// Internals of the FFT package shared by the portable file and its AVX2+FMA
// twin. Helpers here have internal linkage so that each file keeps its own
// compilation of them.
namespace ae_fft_detail {

// Twiddle exp(sign 2 pi i t / M) for 0 <= t < M/2 from the first-quadrant
// table (M = 2 nw complex points per period).
static inline void twiddle(const float* w, int M, int t, float sign, float* wr, float* wi) {
    const int q = M >> 2;
    if (t == 0) {
        *wr = 1.f;
        *wi = 0.f;
    } else if (t < q) {
        *wr = w[2 * t];
        *wi = sign * w[2 * t + 1];
    } else {
        const int u = t - q;
        *wr = u == 0 ? 0.f : -w[2 * u + 1];
        *wi = sign * (u == 0 ? 1.f : w[2 * u]);
    }
}

// Complex stages on m points in bit-reversed order; sign +1: exp(+2 pi i jk/m).
typedef void (*StagesFn)(int m, float sign, float* a, const float* w, int nw);
void cft_stages_portable(int m, float sign, float* a, const float* w, int nw);
void cft_stages_avx2(int m, float sign, float* a, const float* w, int nw);

// The form in use (AVX2+FMA when the processor reports both). Tests switch it;
// set_stages(nullptr) restores the run-time choice.
StagesFn active_stages();
void set_stages(StagesFn fn);

}  // namespace ae_fft_detail
