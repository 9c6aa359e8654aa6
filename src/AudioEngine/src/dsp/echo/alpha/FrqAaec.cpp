#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/alpha/FrqAaecStep.h"

#include "dsp/echo/common/EchoFft.h"
#include "foundation/CpuFeatures.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace AAEC {
namespace {

constexpr float kRegDiag = 3.5762787e-07f;
constexpr float kStepFloor1 = 1.6666667e-07f;

float* AllocFloats(long n) {
    float* p = new (std::nothrow) float[static_cast<size_t>(n)];
    if (p) std::memset(p, 0, sizeof(float) * static_cast<size_t>(n));
    return p;
}

void FreeArrays(FrqAAEC* s) {
    float** arrays[] = {&s->micTime, &s->farTime, &s->outTime, &s->D, &s->X, &s->XT, &s->Y, &s->farPow, &s->prevErr0,
                        &s->minPow[0], &s->minPow[1], &s->minAge[0], &s->minAge[1], &s->filt[0].R, &s->filt[0].P,
                        &s->filt[0].W, &s->filt[1].R, &s->filt[1].P, &s->filt[1].W};
    for (float** a : arrays) {
        delete[] *a;
        *a = nullptr;
    }
}

inline float Pow2(const float* c) { return c[0] * c[0] + c[1] * c[1]; }

// ---- portable kernels --------------------------------------------------

void UpdatePortable(FrqAAEC* s, FrqFilter& f, int k, float mu) {
    const int H = s->H;
    const float* col = FarColumn(s, k);
    float xr[kFrqTaps], xi[kFrqTaps];
    for (int t = 0; t < kFrqTaps; ++t) {
        const float* c = col + 2 * (f.startBlock + t);
        xr[t] = c[0];
        xi[t] = c[1];
    }
    const float om = 1.0f - mu;
    float* R = f.R + static_cast<long>(k) * 72;
    for (int a = 0; a < kFrqTaps; ++a) {
        for (int b = 0; b < kFrqTaps; ++b) {
            float* r = R + 2 * (6 * a + b);
            r[0] = om * r[0] + mu * (xr[a] * xr[b] + xi[a] * xi[b]);
            r[1] = om * r[1] + mu * (xi[a] * xr[b] - xr[a] * xi[b]);
        }
        R[2 * (7 * a)] += mu * kRegDiag;
    }
    const float dr = s->D[2 * k], di = s->D[2 * k + 1];
    float* P = f.P + static_cast<long>(k) * 144;
    for (int m = 0; m < H; ++m) {
        const float* c = col + 2 * m;
        P[2 * m] = om * P[2 * m] + mu * (c[0] * dr + c[1] * di);
        P[2 * m + 1] = om * P[2 * m + 1] + mu * (c[1] * dr - c[0] * di);
    }
    float* W = f.W + static_cast<long>(k) * 12;
    float g[12], h[12];
    for (int a = 0; a < kFrqTaps; ++a) {
        float accr = 0.f, acci = 0.f;
        for (int b = 0; b < kFrqTaps; ++b) {
            const float* r = R + 2 * (6 * a + b);
            accr += r[0] * W[2 * b] - r[1] * W[2 * b + 1];
            acci += r[0] * W[2 * b + 1] + r[1] * W[2 * b];
        }
        g[2 * a] = accr - P[2 * (f.startBlock + a)];
        g[2 * a + 1] = acci - P[2 * (f.startBlock + a) + 1];
    }
    double hh = 0.0;
    for (int a = 0; a < kFrqTaps; ++a) {
        float accr = 0.f, acci = 0.f;
        for (int b = 0; b < kFrqTaps; ++b) {
            const float* r = R + 2 * (6 * a + b);
            accr += r[0] * g[2 * b] - r[1] * g[2 * b + 1];
            acci += r[0] * g[2 * b + 1] + r[1] * g[2 * b];
        }
        h[2 * a] = accr;
        h[2 * a + 1] = acci;
        hh += static_cast<double>(accr) * accr + static_cast<double>(acci) * acci;
    }
    FrqApplyTapStep(h, g, FrqStepDenominator(s, k, hh), W);
}

float FirPortable(const FrqAAEC* s, const FrqFilter& f, int k, float* yr, float* yi) {
    const float* W = f.W + static_cast<long>(k) * 12;
    const float* col = FarColumn(s, k) + 2 * f.startBlock;
    float accr = 0.f, acci = 0.f;
    for (int t = 0; t < kFrqTaps; ++t) {
        const float* c = col + 2 * t;
        accr += W[2 * t] * c[0] + W[2 * t + 1] * c[1];
        acci += W[2 * t] * c[1] - W[2 * t + 1] * c[0];
    }
    *yr = accr;
    *yi = acci;
    const float er = s->D[2 * k] - accr, ei = s->D[2 * k + 1] - acci;
    return er * er + ei * ei;
}

void DelayAccBinsPortable(const FrqAAEC* s, const FrqFilter& f, int b0, int b1, float* acc) {
    const int H = s->H;
    for (int b = b0; b < b1; ++b) {
        const float* P = f.P + static_cast<long>(b) * 144;
        // The largest power, four running maxima at once: the powers are never
        // -0 and a NaN never replaces a maximum, so any order gives the same.
        float m4[4] = {0.f, 0.f, 0.f, 0.f};
        int m = 0;
        for (; m + 3 < H; m += 4)
            for (int u = 0; u < 4; ++u) m4[u] = std::max(m4[u], Pow2(P + 2 * (m + u)));
        for (; m < H; ++m) m4[0] = std::max(m4[0], Pow2(P + 2 * m));
        const float mx = std::max(std::max(m4[0], m4[1]), std::max(m4[2], m4[3]));
        const float inv = 1.0f / (mx + 5.2386895e-10f);
        for (int m = 0; m < H; ++m) acc[m] += Pow2(P + 2 * m) * inv;
    }
}

void DelayAccPortable(const FrqAAEC* s, const FrqFilter& f, float* acc) {
    for (int m = 0; m < s->H; ++m) acc[m] = 0.f;
    DelayAccBinsPortable(s, f, 1, FrqAAEC_DelayBins(s) + 1, acc);
}

// Frame m (logical) of bins 0 .. K-1 into column slot `slot` (and, with a
// mirror, slot + mirror).
void WriteColumnSlot(FrqAAEC* s, int K, int m, int slot, int mirror) {
    const float* row = FarFrame(s, m);
    float* out = s->XT + 2 * slot;
    for (int k = 0; k < K; ++k, out += kFrqColumnStride) {
        out[0] = row[2 * k];
        out[1] = row[2 * k + 1];
        if (mirror) {
            out[2 * mirror] = row[2 * k];
            out[2 * mirror + 1] = row[2 * k + 1];
        }
    }
}

// XT for bins 0 .. K-1 and frames 0 .. span-1: the kernels then read one
// contiguous column per bin instead of rows 4 KB apart. Within the ring only
// the frames pushed since the last call (and frame 0, which the caller
// rewrites) are written; past it every frame is gathered.
void FillFarColumns(FrqAAEC* s, int K, int span) {
    const int R = s->ringRows;
    if (span > R) {
        s->colPos = 0;
        s->colRows = 0;
        s->colPending = 0;
        for (int m = 0; m < span; ++m) WriteColumnSlot(s, K, m, m, 0);
        return;
    }
    if (s->colRows != R || s->colBins != K || s->colPending >= R) {
        s->colPos = 0;
        for (int m = 0; m < R; ++m) WriteColumnSlot(s, K, m, m, R);
        s->colRows = R;
        s->colBins = K;
    } else {
        const int n = std::max(1, s->colPending);
        for (int m = 0; m < n; ++m) {
            int slot = s->colPos + m;
            if (slot >= R) slot -= R;
            WriteColumnSlot(s, K, m, slot, R);
        }
    }
    s->colPending = 0;
}

void InitCorrelation(FrqAAEC* s, FrqFilter& f) {
    std::memset(f.R, 0, sizeof(float) * static_cast<size_t>(s->capacity) * 72);
    for (int k = 0; k < s->capacity; ++k) {
        for (int a = 0; a < kFrqTaps; ++a) f.R[static_cast<long>(k) * 72 + 2 * (7 * a)] = kRegDiag;
    }
}

// Bin k's powers of the frame step (see FrqKernels::binPowers4).
inline void BinPowers(FrqAAEC* s, int k, int s0, int s1, int last, float* P0, float* P1, float* Dp) {
    const float* col = FarColumn(s, k);
    float p0 = 0.f, p1 = 0.f;
    for (int t = 0; t < kFrqTaps; ++t) p0 += Pow2(col + 2 * (s0 + t));
    for (int t = 1; t <= 3; ++t) p1 += Pow2(col + 2 * (s1 + t));
    *P0 = p0;
    *P1 = p1;
    *Dp = Pow2(s->D + 2 * k);
    s->farPow[k] =
        static_cast<float>(0.9 * s->farPow[k] + 0.1 * (static_cast<double>(Pow2(col)) + Pow2(col + 2 * last)));
}

inline void TrackMinimum(FrqAAEC* s, int i, int k, float p) {
    float& age = s->minAge[i][k];
    float& mn = s->minPow[i][k];
    age += 1.0f;
    if (age > 100.0f) {
        mn = 1.0f;
        age = 0.0f;
    }
    if (k <= 22 && s->farPlaybackVad != 0 && mn > p) {
        mn = p;
        age = 0.0f;
    }
}

}  // namespace

FrqKernels FrqKernelsPortable() {
    return FrqKernels{UpdatePortable, nullptr, FirPortable, DelayAccPortable, DelayAccBinsPortable,
                      nullptr,        nullptr, nullptr,     nullptr};
}

FrqKernels FrqKernelsSimd() {
    return QixAeChooseKernel() == QixAeKernel::kAvx2Fma ? FrqKernelsAvx2() : FrqKernelsSse2();
}

FrqAAEC* FrqAAEC_Create(int fs, int fftLength, bool useSimd) {
    FrqAAEC* s = new (std::nothrow) FrqAAEC();
    if (!s) return nullptr;
    s->simd = useSimd ? 1 : 0;
    s->kernels = useSimd ? FrqKernelsSimd() : FrqKernelsPortable();
    if (FrqAAEC_Init(s, fs == 48000 ? 48000 : 16000, fftLength) != 0) {
        FrqAAEC_Free(s);
        return nullptr;
    }
    return s;
}

int FrqAAEC_Init(FrqAAEC* s, int fs, int fftLength) {
    if (!s) return -1;
    if (fftLength != 384 && fftLength != 1024) return -1;
    FreeArrays(s);
    s->fs = fs;
    s->N = fftLength;
    s->half = fftLength / 2 - 1;
    s->capacity = fs == 48000 ? 428 : 191;
    s->K = s->capacity;
    s->micFloor = fs == 48000 ? 9.536743e-07f : 3.5762787e-07f;
    s->H = 40;
    s->extDelay = 0;
    const long N = fftLength, C = s->capacity;
    s->micTime = AllocFloats(N);
    s->farTime = AllocFloats(N);
    s->outTime = AllocFloats(N);
    s->D = AllocFloats(N);
    s->X = AllocFloats(N * kFrqMaxHistory);
    s->XT = AllocFloats(C * kFrqColumnStride);
    s->Y = AllocFloats(N);
    s->farPow = AllocFloats(C);
    s->prevErr0 = AllocFloats(C);
    bool ok = s->micTime && s->farTime && s->outTime && s->D && s->X && s->XT && s->Y && s->farPow && s->prevErr0;
    for (int i = 0; i < 2; ++i) {
        s->minPow[i] = AllocFloats(C);
        s->minAge[i] = AllocFloats(C);
        s->filt[i].R = AllocFloats(C * 72);
        s->filt[i].P = AllocFloats(C * 2 * kFrqMaxHistory);
        s->filt[i].W = AllocFloats(C * 2 * kFrqTaps);
        ok = ok && s->minPow[i] && s->minAge[i] && s->filt[i].R && s->filt[i].P && s->filt[i].W;
    }
    if (!ok) {
        FreeArrays(s);
        return -1;
    }
    return FrqAAEC_Reset(s);
}

int FrqAAEC_Reset(FrqAAEC* s) {
    if (!s) return -1;
    if (!s->X) return -1;
    std::memset(s->ip, 0, sizeof s->ip);
    s->selected = -1;
    s->H = s->extDelay ? 72 : 40;
    const size_t N = static_cast<size_t>(s->N), C = static_cast<size_t>(s->capacity);
    std::memset(s->micTime, 0, N * sizeof(float));
    std::memset(s->farTime, 0, N * sizeof(float));
    std::memset(s->outTime, 0, N * sizeof(float));
    std::memset(s->D, 0, N * sizeof(float));
    std::memset(s->X, 0, N * kFrqMaxHistory * sizeof(float));
    s->ringHead = 0;
    s->colPos = 0;
    s->colRows = 0;
    s->colPending = 0;
    std::memset(s->Y, 0, N * sizeof(float));
    // Per-bin state is cleared over the whole capacity, so that a later
    // change of K never uncovers stale bins.
    std::memset(s->farPow, 0, C * sizeof(float));
    std::memset(s->prevErr0, 0, C * sizeof(float));
    s->regScale = 1.0f;
    for (int i = 0; i < 2; ++i) {
        s->filt[i].confidence = 0;
        s->filt[i].startBlock = 0;
        std::memset(s->minAge[i], 0, C * sizeof(float));
        std::fill(s->minPow[i], s->minPow[i] + C, 1.0f);
        std::memset(s->filt[i].P, 0, C * 2 * kFrqMaxHistory * sizeof(float));
        std::memset(s->filt[i].W, 0, C * 2 * kFrqTaps * sizeof(float));
        InitCorrelation(s, s->filt[i]);
    }
    s->micSatConf = 0.0f;
    s->warmup = 0;
    return 0;
}

int FrqAAEC_Free(FrqAAEC* s) {
    if (!s) return -1;
    FreeArrays(s);
    delete s;
    return 0;
}

float* FrqAAEC_PushFarFrame(FrqAAEC* s, int rows) {
    if (!s || !s->X) return nullptr;
    rows = std::max(1, std::min(rows, kFrqMaxHistory));
    const long N = s->N;
    if (rows != s->ringRows) {
        // Back to physical order (rows past the ring stay where they are).
        if (s->ringHead != 0) std::rotate(s->X, s->X + s->ringHead * N, s->X + s->ringRows * N);
        s->ringHead = 0;
        s->ringRows = rows;
        s->colRows = 0;
    }
    if (rows >= 2) {
        // The oldest row becomes row 0, holding what row 0 held.
        const float* row0 = FarFrame(s, 0);
        s->ringHead = s->ringHead == 0 ? rows - 1 : s->ringHead - 1;
        std::memcpy(FarFrame(s, 0), row0, sizeof(float) * static_cast<size_t>(N));
        s->colPos = s->colPos == 0 ? rows - 1 : s->colPos - 1;
        if (s->colPending < kFrqMaxHistory) ++s->colPending;
    }
    return FarFrame(s, 0);
}

void FrqAAEC_UpdateFilter(FrqAAEC* s, int filter, int k, float mu) {
    if (!s) return;
    const int i = filter == 0 ? 0 : 1;
    const float m = mu * (1.0f - s->micSatConf);
    s->regScale = std::min(1.0f, s->minPow[i][k]);
    s->kernels.update(s, s->filt[i], k, m);
}

float FrqAAEC_FirFilter(FrqAAEC* s, int filter, int k, float* yr, float* yi) {
    if (!s) return 0.f;
    return s->kernels.fir(s, s->filt[filter == 0 ? 0 : 1], k, yr, yi);
}

int FrqAAEC_DelayBins(const FrqAAEC* s) { return std::min(s->fs == 48000 ? 170 : 190, s->capacity - 1); }

namespace {

// The delay decision from the summed cross-spectra powers acc.
int EstimateDelayFrom(FrqAAEC* s, FrqFilter& f, const float* acc) {
    int peak = 0;
    float a = 0.f;
    for (int m = 0; m < s->H; ++m) {
        if (acc[m] > a) {
            a = acc[m];
            peak = m;
        }
    }
    int p = f.peakBlock;
    const int d = peak - p;
    if ((d >= 2 || d <= -2) && a > 60.f) {
        p = peak;
        f.peakBlock = peak;
        f.startBlock = peak < 3 ? 0 : std::min(peak - 3, s->extDelay ? 66 : 34);
    }
    int conf = a <= 60.f ? 0 : a <= 70.f ? 1 : a <= 80.f ? 2 : a <= 90.f ? 3 : a <= 100.f ? 4 : 5;
    if (p >= (s->extDelay ? 70 : 38)) conf = 0;
    f.confidence = conf;
    return p;
}

}  // namespace

int FrqAAEC_EstimateDelay(FrqAAEC* s, int filter) {
    if (!s) return -1;
    FrqFilter& f = s->filt[filter == 0 ? 0 : 1];
    float acc[kFrqMaxHistory];
    s->kernels.delayAcc(s, f, acc);
    return EstimateDelayFrom(s, f, acc);
}

namespace {

// Filter i's updates of bins k0 .. k0+J-1 where upd[j] is set: one two-bin
// call when both are and the form has one, else one call per bin (as
// FrqAAEC_UpdateFilter makes it). regScale ends as the last update left it.
// With the form's update2Acc (and H a multiple of 8) the two-bin call also
// adds the pair's bins of accMask to acc and shares the products X conj(D)
// (and x conj(x)^T when both filters start at the same frame) through prod
// (prodIn: formed by filter 0's call of this pair), and leaves the new
// taps' echo estimates in fir (when set); returns whether it did (else the
// caller adds the delay sums and runs the FIR).
bool UpdatePair(FrqAAEC* s, int i, int k0, int J, const bool* upd, const float* mu, float satScale,
                float* prod, bool prodIn, float* acc, int accMask, float* fir) {
    if (J == 2 && upd[0] && upd[1] && s->kernels.update2) {
        const float r0 = std::min(1.0f, s->minPow[i][k0]), r1 = std::min(1.0f, s->minPow[i][k0 + 1]);
        const float m0 = mu[0] * satScale, m1 = mu[1] * satScale;
        const bool fused = s->kernels.update2Acc && s->H % 8 == 0;
        if (fused) {
            s->kernels.update2Acc(s, s->filt[i], k0, m0, r0, k0 + 1, m1, r1, prodIn ? prod : nullptr,
                                  prodIn ? nullptr : prod, s->filt[0].startBlock == s->filt[1].startBlock, acc,
                                  accMask, fir);
        } else {
            s->kernels.update2(s, s->filt[i], k0, m0, r0, k0 + 1, m1, r1);
        }
        s->regScale = r1;
        return fused;
    }
    for (int j = 0; j < J; ++j)
        if (upd[j]) FrqAAEC_UpdateFilter(s, i, k0 + j, mu[j]);
    return false;
}

// Filter i's updates of the group k0 .. k0+J-1 (J <= kFrqGroup): one
// four-bin call when every bin updates and the form has one, else pair by
// pair. summed[j]: bin j's delay sums and echo estimate came with its update
// (the bins of the delay sums, b0 .. b1-1, go into acc in bin order either
// way). prodIn[j]: filter 0's call left bin j's shared products in prod.
// Returns whether the four-bin call ran.
bool UpdateGroup(FrqAAEC* s, int i, int k0, int J, const bool* upd, const float* mu, float satScale, float* prod,
                 const bool* prodIn, bool quadIn, float* acc, int b0, int b1, float* fir, bool* summed) {
    const bool outer = s->filt[0].startBlock == s->filt[1].startBlock;
    static_assert(kFrqGroup == 4, "the test below names the group's bins");
    const bool all = J == kFrqGroup && s->kernels.update4Acc && s->H % 8 == 0 && upd[0] && upd[1] && upd[2] && upd[3];
    if (all) {
        float m[kFrqGroup], r[kFrqGroup];
        int accMask = 0;
#pragma GCC unroll 4
        for (int j = 0; j < kFrqGroup; ++j) {
            m[j] = mu[j] * satScale;
            r[j] = std::min(1.0f, s->minPow[i][k0 + j]);
            if (k0 + j >= b0 && k0 + j < b1) accMask |= 1 << j;
            summed[j] = true;
        }
        s->kernels.update4Acc(s, s->filt[i], k0, m, r, quadIn ? prod : nullptr, quadIn ? nullptr : prod, outer, acc,
                              accMask, fir);
        s->regScale = r[kFrqGroup - 1];
        return true;
    }
    for (int p = 0; p < J; p += 2) {
        const int n = std::min(2, J - p);
        const int q0 = std::max(b0, k0 + p), q1 = std::min(b1, k0 + p + n);
        int accMask = 0;
        for (int b = q0; b < q1; ++b) accMask |= 1 << (b - k0 - p);
        const bool in = prodIn[p] && (n < 2 || prodIn[p + 1]);
        const bool done = UpdatePair(s, i, k0 + p, n, upd + p, mu + p, satScale, prod + kFrqProdStride * p, in, acc,
                                     accMask, fir ? fir + 4 * p : nullptr);
        for (int j = p; j < p + n; ++j) summed[j] = done;
        // This filter's sums of these bins read only its own state: adding
        // them now keeps the bin order.
        if (!done && q0 < q1) s->kernels.delayAccBins(s, s->filt[i], q0, q1, acc);
    }
    return false;
}

}  // namespace

int FrqAAEC_ProcessLinearFilter(FrqAAEC* s, bool seMode, int farActive) {
    if (!s || !s->X) return -1;
    const int c1 = s->filt[1].confidence;
    const int last = s->extDelay ? 71 : 39;
    const int s0 = s->filt[0].startBlock, s1 = s->filt[1].startBlock;
    int count1 = 0;
    const int K = std::min(s->K, std::min(s->capacity, s->N / 2));
    // Every frame a bin reads: the kept history and the far-power term's last row.
    FillFarColumns(s, K, std::min(kFrqMaxHistory, std::max(s->H, last + 1)));
    // Bins go in pairs: each bin runs its own steps in its own order (filter
    // 0's update, both echo estimates, filter 1's step and update, the
    // selection), and no bin reads another's state, so a form with a
    // two-bin update lets the two bins' dependent chains overlap.
    const float satScale = 1.0f - s->micSatConf;
    // The delay estimate's sums, bin by bin as the bins are done.
    const int delayTop = FrqAAEC_DelayBins(s) + 1;
    float acc[2][kFrqMaxHistory];
    for (auto& a : acc) std::fill(a, a + s->H, 0.f);
    alignas(32) float prod[kFrqGroup * kFrqProdStride];
    for (int k0 = 0; k0 < K; k0 += kFrqGroup) {
        const int J = std::min(kFrqGroup, K - k0);
        const int b0 = std::max(1, k0), b1 = std::min(delayTop, k0 + J);
        bool summed0[kFrqGroup], summed1[kFrqGroup];
        float P0[kFrqGroup], P1[kFrqGroup], Dp[kFrqGroup], mu0[kFrqGroup], mu1[kFrqGroup], e0[kFrqGroup],
            e1[kFrqGroup], y[kFrqGroup][4];
        bool parity0[kFrqGroup], upd0[kFrqGroup], upd1[kFrqGroup];
        // Each bin's powers read and write only that bin's state: the four
        // are formed side by side where the form can.
        if (J == kFrqGroup && s->kernels.binPowers4) {
            s->kernels.binPowers4(s, k0, s0, s1, last, P0, P1, Dp);
        } else {
            for (int j = 0; j < J; ++j) BinPowers(s, k0 + j, s0, s1, last, &P0[j], &P1[j], &Dp[j]);
        }
        for (int j = 0; j < J; ++j) {
            const int k = k0 + j;
            if (seMode) {
                const float pe = s->prevErr0[k];
                mu0[j] = pe > 100.f    ? 1.0f
                         : pe > 10.f   ? 1.0f / 6
                         : P0[j] > 0.01f ? 1.0f / 12
                         : P0[j] > 0.001f ? 0.05f
                                          : 1.0f / 60;
            } else {
                mu0[j] = P0[j] > 0.01f ? 0.05f : 1.0f / 60;
            }
            TrackMinimum(s, 0, k, P0[j]);
            parity0[j] = ((s->frameCounter + k) & 1) == 0;
            upd0[j] = Dp[j] > s->micFloor && s->farPow[k] > std::max(1e-6f * Dp[j], s->micFloor) &&
                      (k >= 2 || parity0[j]);
        }
        float fir0[4 * kFrqGroup], fir1[4 * kFrqGroup];
        const bool none[kFrqGroup] = {};
        const bool quad0 =
            UpdateGroup(s, 0, k0, J, upd0, mu0, satScale, prod, none, false, acc[0], b0, b1, fir0, summed0);
        // Filter 1's estimates read only its taps, D and the far columns: the
        // four bins' are formed side by side where the form can.
        const bool quadFir1 = J == kFrqGroup && s->kernels.fir4;
        if (quadFir1) s->kernels.fir4(s, s->filt[1], k0, fir1);
        for (int j = 0; j < J; ++j) {
            const int k = k0 + j;
            if (summed0[j]) {
                y[j][0] = fir0[4 * j];
                y[j][1] = fir0[4 * j + 1];
                e0[j] = fir0[4 * j + 2];
            } else {
                e0[j] = s->kernels.fir(s, s->filt[0], k, &y[j][0], &y[j][1]);
            }
            s->prevErr0[k] = e0[j];
            if (quadFir1) {
                y[j][2] = fir1[4 * j];
                y[j][3] = fir1[4 * j + 1];
                e1[j] = fir1[4 * j + 2];
            } else {
                e1[j] = s->kernels.fir(s, s->filt[1], k, &y[j][2], &y[j][3]);
            }
        }
        // Filter 1's step sizes apart from the calls above: the bins' division
        // chains then overlap.
        for (int j = 0; j < J; ++j) {
            const int k = k0 + j;
            const float m = std::min(e0[j], e1[j]) + 2.2888184e-05f;
            const float d = Dp[j];
            float mu = kStepFloor1;
            if (P1[j] >= 0.001f) {
                if (seMode) {
                    if (d > 4 * m) {
                        mu = static_cast<float>((1.0 - static_cast<double>(4 * m / d)) * (1.0 / 12));
                    } else if (d > m) {
                        mu = static_cast<float>((1.0 - static_cast<double>(m / d)) * (1.0 / 60));
                    }
                } else if (d > 4 * m) {
                    mu = static_cast<float>((1.0 - static_cast<double>(4 * m / d)) * (1.0 / 60));
                }
            }
            mu1[j] = mu;
            TrackMinimum(s, 1, k, P1[j]);
            upd1[j] = !(k <= 1 && !parity0[j]);
        }
        UpdateGroup(s, 1, k0, J, upd1, mu1, satScale, prod, summed0, quad0, acc[1], b0, b1, nullptr, summed1);
        for (int j = 0; j < J; ++j) {
            const int k = k0 + j;
            float yr = 0.f, yi = 0.f;
            float best = Dp[j];
            if (Dp[j] > e0[j]) {
                yr = y[j][0];
                yi = y[j][1];
                best = e0[j];
            }
            if (best > e1[j]) {
                yr = y[j][2];
                yi = y[j][3];
                ++count1;
            }
            if (yr * yr + yi * yi < 1e-5f || P0[j] < 1e-5f || P1[j] < 1e-5f) yr = yi = 0.f;
            s->Y[2 * k] = yr;
            s->Y[2 * k + 1] = yi;
        }
    }
    // Bins the delay sums reach past the filtered ones (a small K).
    if (std::max(1, K) < delayTop) {
        for (int i = 0; i < 2; ++i) s->kernels.delayAccBins(s, s->filt[i], std::max(1, K), delayTop, acc[i]);
    }
    s->selected = K > 0 ? count1 : 0;
    EstimateDelayFrom(s, s->filt[0], acc[0]);
    EstimateDelayFrom(s, s->filt[1], acc[1]);
    if (!s->lessEcho && c1 <= 0) {
        std::memset(s->Y, 0, sizeof(float) * static_cast<size_t>(s->N));
        s->selected = -1;
    }
    if (farActive == 1 && s->warmup <= 34) {
        ++s->warmup;
        std::memcpy(s->Y, s->D, sizeof(float) * 2 * static_cast<size_t>(K));
    }
    return 0;
}

int FrqAAEC_PostProcess(FrqAAEC* s, int* ip, const float* spectrum, float* acc, void*, bool simdWindow) {
    if (!s) return -1;
    float tmp[1024];
    if (s->N == 1024) {
        if (simdWindow) AAEC_wifft_1024_real(spectrum, tmp);
        else AAEC_wifft_1024(ip, spectrum, tmp, false);
    } else {
        AAEC_wifft_384(ip, spectrum, tmp);
    }
    for (int i = 0; i < s->N; ++i) acc[i] += tmp[i];
    return 0;
}

int FrqAAEC_PreProcess(FrqAAEC* s) { return s ? 0 : -1; }

int FrqAAEC_GetDelay(const FrqAAEC* s, int index) {
    if (!s) return -1;
    if (index == 0) return s->filt[0].peakBlock;
    if (index == 1) return s->filt[1].peakBlock;
    return s->H;
}

int FrqAAEC_GetDelayConfidence(const FrqAAEC* s, int index) {
    if (!s) return -1;
    if (index == 0 || index == 1) return s->filt[index].confidence;
    return 0;
}

int FrqAAEC_GetSelectedFilter(const FrqAAEC* s) { return s ? s->selected : -1; }

int FrqAAEC_SetMicSaturationConfidecne(FrqAAEC* s, float confidence) {
    if (!s) return -1;
    s->micSatConf = confidence;
    return 0;
}

float* getDirectFarSpecBuf(FrqAAEC* s, int off) {
    if (!s || !s->X) return nullptr;
    const int i = std::max(0, std::min(s->filt[0].startBlock + off, s->H - 1));
    return FarFrame(s, i);
}

void bubbleSort(float* a, int n) {
    for (int i = 0; i + 1 < n; ++i) {
        for (int j = 0; j + 1 < n - i; ++j) {
            if (a[j] > a[j + 1]) std::swap(a[j], a[j + 1]);
        }
    }
}

}  // namespace AAEC
