#pragma once
// Linear stage of the alpha echo canceller: two competing six-tap
// frequency-domain adaptive filters per bin, per-bin selection of the better
// echo estimate, and an echo-delay estimate (in FFT frames) with a
// confidence 0..5 from the cross-spectra the filters accumulate.
//
// Threads:
//  1. One instance belongs to one core and is used by one thread at a time
//     (the record-processing thread); there is no lock.
//  2. FrqAAEC_Create/Init/Free allocate and free; every other entry is a
//     real-time frame call that allocates nothing.
//  3. The kernel forms (portable, SSE2 or AVX2+FMA) are chosen per instance
//     at creation, so instances on different threads never switch each
//     other's kernels. With SIMD asked for, the AVX2+FMA form runs when
//     QixAeChooseKernel() (foundation/CpuFeatures.h) answers kAvx2Fma, else
//     the SSE2 form.
//
// Ownership: FrqAAEC_Create returns an instance the caller releases with
// FrqAAEC_Free. Pointers into its arrays (spectra, time buffers, far history)
// stay valid until then.
//
// Per frame (the core): SetMicSaturationConfidecne; push the switches;
// FrqAAEC_PushFarFrame; fill D and far frame 0 (FarFrame(inst, 0));
// ProcessLinearFilter; read Y, the
// delays and confidences; PostProcess for each spectrum brought back to the
// time domain; ++frameCounter.
//
// Spectra are half spectra of N floats (bins 0 .. N/2-1, re/im interleaved).
#include <cstdint>

namespace AAEC {

constexpr int kFrqTaps = 6;
constexpr int kFrqMaxHistory = 72;
// Floats per bin of the products the two filters share (update2Acc).
constexpr int kFrqProdOuter = 2 * kFrqMaxHistory;
constexpr int kFrqProdStride = kFrqProdOuter + 6 * 16;
// Bins of the widest update body (update4Acc).
constexpr int kFrqGroup = 4;

struct FrqFilter {
    int confidence = 0;  // 0..5
    int peakBlock = 0;   // estimated echo delay, in far frames
    int startBlock = 0;  // first far frame used by the taps
    float* R = nullptr;  // capacity x 72 floats: 6x6 complex, row-major
    float* P = nullptr;  // capacity x 144 floats: 72 complex cross-spectra
    float* W = nullptr;  // capacity x 12 floats: 6 complex taps
};

struct FrqAAEC;

// The per-bin kernels in one form; chosen at creation.
struct FrqKernels {
    void (*update)(FrqAAEC* inst, FrqFilter& f, int k, float mu);
    // Two bins' updates at once (k0 != k1), each with its regularisation
    // scale in place of inst->regScale; the same results as two update calls.
    // Null where the form has none.
    void (*update2)(FrqAAEC* inst, FrqFilter& f, int k0, float mu0, float reg0, int k1, float mu1, float reg1);
    // Echo estimate of bin k from the filter's taps; returns |D - Y|^2.
    float (*fir)(const FrqAAEC* inst, const FrqFilter& f, int k, float* yr, float* yi);
    // acc[m] (m < H) summed over bins 1 .. B.
    void (*delayAcc)(const FrqAAEC* inst, const FrqFilter& f, float* acc);
    // Bins b0 .. b1-1 of that sum added to acc, in bin order (the frame adds
    // each bin right after its update, while its cross-spectra are in cache).
    void (*delayAccBins)(const FrqAAEC* inst, const FrqFilter& f, int b0, int b1, float* acc);
    // update2 in one pass over each bin's cross-spectra that also adds the
    // bins set in accMask (bit 0: k0, bit 1: k1) to the delay sums acc, as
    // delayAccBins would after the update. What the two filters of a bin
    // share is formed once: the products X_m conj(D) (2H floats at
    // prod + kFrqProdStride j for bin j of the pair) and, with `outer` (both
    // filters' taps start at the same frame), x conj(x)^T (rows of 16 floats at
    // + kFrqProdOuter). prodOut (when set) keeps them, prodIn (when set) is
    // read in place of forming them. With fir set, bin j's echo estimate
    // from the new taps goes to fir[4j], fir[4j+1] and its error power to
    // fir[4j+2], as fir returns them. H must be a multiple of 8. Null where
    // the form has none.
    void (*update2Acc)(FrqAAEC* inst, FrqFilter& f, int k0, float mu0, float reg0, int k1, float mu1, float reg1,
                       const float* prodIn, float* prodOut, bool outer, float* acc, int accMask, float* fir);
    // update2Acc for the four bins k0 .. k0+3 in one body (mu, reg: one per
    // bin; accMask bit j: bin k0+j; prod rows and fir as for j = 0..3): four
    // independent chains overlap where two leave the core idle. The same
    // results as two update2Acc calls. Null where the form has none.
    void (*update4Acc)(FrqAAEC* inst, FrqFilter& f, int k0, const float* mu, const float* reg, const float* prodIn,
                       float* prodOut, bool outer, float* acc, int accMask, float* fir);
    // The frame step's powers of bins k0 .. k0+3, as FrqAAEC_ProcessLinearFilter
    // forms them bin by bin (the same sums in the same order): P0[j] over
    // taps s0 .. s0+5, P1[j] over taps s1+1 .. s1+3, Dp[j] = |D_k|^2, and
    // farPow[k] smoothed with far frames 0 and `last`. Null where the form
    // has none.
    void (*binPowers4)(FrqAAEC* inst, int k0, int s0, int s1, int last, float* P0, float* P1, float* Dp);
    // fir for the four bins k0 .. k0+3 in one body: bin j's estimate to
    // out[4j], out[4j+1], its error power to out[4j+2]. The same results as
    // four fir calls. Null where the form has none.
    void (*fir4)(const FrqAAEC* inst, const FrqFilter& f, int k0, float* out);
};

struct FrqAAEC {
    int fs = 16000;
    int N = 384;
    int half = 191;       // N/2 - 1
    int capacity = 191;   // per-bin array length: 191 (16 kHz) or 428 (48 kHz)
    int K = 191;          // bins filtered (the core sets 180 or 270)
    int H = 40;           // far frames kept: 40, or 72 with the extended switch
    uint8_t extDelay = 0;
    uint8_t laecex = 0;
    uint8_t lessEcho = 0;
    uint8_t enhanceFarVad = 1;
    uint8_t simd = 0;
    float* micTime = nullptr;  // N
    float* farTime = nullptr;  // N
    float* outTime = nullptr;  // N
    float* D = nullptr;        // N: microphone spectrum
    // 72 x N: far history, read through FarFrame (row 0 newest). The first
    // ringRows rows are a ring (logical row m at physical row
    // (ringHead + m) % ringRows), FrqAAEC_PushFarFrame turns it one row;
    // rows from ringRows on are fixed, as a shift of ringRows rows leaves them.
    float* X = nullptr;
    int ringRows = 0;
    int ringHead = 0;
    // capacity x 288: the far history by bin, a mirrored ring of ringRows
    // frames (each frame kept at slot t and t + ringRows), so frame m of bin
    // k is contiguous at FarColumn(inst, k)[2 m]. ProcessLinearFilter writes
    // only the frames pushed since its last call (the per-bin kernels read it,
    // not X); with a window longer than the ring it gathers every frame.
    float* XT = nullptr;
    int colPos = 0;      // slot of frame 0
    int colRows = 0;     // ring length the columns hold (0: not valid)
    int colBins = 0;     // bins the columns hold
    int colPending = 0;  // pushes not yet written to the columns
    float* Y = nullptr;        // N: selected echo estimate
    float* farPow = nullptr;   // capacity
    FrqFilter filt[2];
    float* prevErr0 = nullptr;  // capacity
    float* minPow[2] = {nullptr, nullptr};
    float* minAge[2] = {nullptr, nullptr};
    float regScale = 1.0f;
    int selected = -1;
    float micSatConf = 0.0f;
    int frameCounter = 0;
    int ip[20] = {0};
    float micFloor = 3.5762787e-07f;
    int farPlaybackVad = 0;
    int warmup = 0;
    FrqKernels kernels{};
};

FrqAAEC* FrqAAEC_Create(int fs, int fftLength, bool useSimd);
int FrqAAEC_Init(FrqAAEC* inst, int fs, int fftLength);
int FrqAAEC_Reset(FrqAAEC* inst);
int FrqAAEC_Free(FrqAAEC* inst);
int FrqAAEC_ProcessLinearFilter(FrqAAEC* inst, bool seMode, int farActive);
void FrqAAEC_UpdateFilter(FrqAAEC* inst, int filter, int k, float mu);
float FrqAAEC_FirFilter(FrqAAEC* inst, int filter, int k, float* yr, float* yi);
int FrqAAEC_EstimateDelay(FrqAAEC* inst, int filter);
// The bins the delay estimate sums: 1 .. FrqAAEC_DelayBins(inst).
int FrqAAEC_DelayBins(const FrqAAEC* inst);
// Inverse windowed FFT of spectrum (1024- or 384-point by N), all N samples
// added into acc. `ip` is the FFT work record to use.
int FrqAAEC_PostProcess(FrqAAEC* inst, int* ip, const float* spectrum, float* acc, void* unused, bool simdWindow);
int FrqAAEC_PreProcess(FrqAAEC* inst);
int FrqAAEC_GetDelay(const FrqAAEC* inst, int index);
int FrqAAEC_GetDelayConfidence(const FrqAAEC* inst, int index);
int FrqAAEC_GetSelectedFilter(const FrqAAEC* inst);
int FrqAAEC_SetMicSaturationConfidecne(FrqAAEC* inst, float confidence);
// Far frame s0 + off; past the history it returns the oldest kept frame.
float* getDirectFarSpecBuf(FrqAAEC* inst, int off);
void bubbleSort(float* a, int n);

// Far history row m (0 newest).
inline float* FarFrame(FrqAAEC* inst, int m) {
    int row = m;
    if (m < inst->ringRows) {
        row = inst->ringHead + m;
        if (row >= inst->ringRows) row -= inst->ringRows;
    }
    return inst->X + static_cast<long>(row) * inst->N;
}
constexpr int kFrqColumnStride = 4 * kFrqMaxHistory;  // floats per bin in XT
// Bin k of every far frame (see XT).
inline const float* FarColumn(const FrqAAEC* inst, int k) {
    return inst->XT + static_cast<long>(k) * kFrqColumnStride + 2 * inst->colPos;
}
// Shifts the far history by one frame over its first `rows` rows (1..72), as
// moving rows 0 .. rows-2 one row on would: rows 1 .. rows-1 take the older
// frames, row 0 keeps its content (the caller then writes the new frame).
// Returns row 0. No allocation; a change of `rows` reorders the rows in place.
float* FrqAAEC_PushFarFrame(FrqAAEC* inst, int rows);

// The two kernel forms, for tests and the chooser.
FrqKernels FrqKernelsPortable();
FrqKernels FrqKernelsSse2();
FrqKernels FrqKernelsAvx2();  // call only where QixAeCpuHasAvx2Fma()
// The SIMD form the creation of an instance picks now.
FrqKernels FrqKernelsSimd();

}  // namespace AAEC
