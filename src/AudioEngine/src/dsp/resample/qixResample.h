#pragma once
// Rational polyphase resampler: a bank of Kaiser-windowed sinc filters
// (beta 6.608) indexed by the fractional input position. Rates in Hz, each
// positive; the bank has up to 2 x 640 + 1 phases of 48 or 49 taps.
//
// Threads:
//   1. An instance belongs to one stream and is called from one thread at a
//      time (its processing thread); it has no lock.
//   2. Construction, init, Reset and destruction allocate or free: call them
//      outside the per-frame path (init of a 640-phase bank takes ~2 ms).
//   3. resample2, resample and GetRemainData are the per-frame calls: no
//      allocation for blocks up to 40 ms (a longer block grows the buffers
//      once), no lock; the only trace line (output surplus) is rate-limited.
//   4. The kernel form (portable or AVX2+FMA, QixAeChooseKernel) is chosen at
//      construction and again at every init; GetKernel tells which one runs.
//
// Ownership: the caller owns every in/out buffer. GetFilter points into the
// instance's bank, valid until the next init, Reset or destruction.
//
//   CqixResample rs(48000, 16000);
//   unsigned int left = 480;                        // samples offered
//   int got = rs.resample2(in, &left, out, 160, 128);  // out holds 160 + 128 + 1
//   // keep the last `left` input samples in front of the next block
#include "foundation/CpuFeatures.h"

#include <cstdint>

class CqixResample {
public:
    static constexpr int kMinInput = 64;
    static constexpr int kMaxPhases = 640;
    // Largest nOut (and extra) a call accepts; beyond it a call produces
    // nothing (buffer sizes derived from it must not overflow).
    static constexpr int kMaxOutput = 1 << 24;

    CqixResample();
    CqixResample(int inRate, int outRate);
    ~CqixResample();
    CqixResample(const CqixResample&) = delete;
    CqixResample& operator=(const CqixResample&) = delete;

    // Designs the filter bank (rates in Hz); does nothing unless both rates
    // are positive. Chooses the kernel form again.
    void init(int inRate, int outRate);

    // Returns the number of samples written to out (at most nOut + extra + 1).
    // On return *inLen holds the number of input samples not consumed; the
    // caller keeps them in front of its next block. Fewer than 64 input
    // samples, or no filter, produce nothing and consume nothing.
    int resample2(float* in, unsigned int* inLen, float* out, int nOut, int extra);
    // 16-bit form (extra = 128 internally). Results beyond nOut are kept in
    // the remainder buffer (GetRemainData) instead of being dropped.
    int resample2(short* in, unsigned int* inLen, short* out, int nOut);

    // Fixed-output forms through the remainder buffer.
    int resample(float* in, int nIn, float* out, int nOut, int extra);
    int resample(short* in, int nIn, short* out, int nOut);

    int GetRemainBufferLen() const { return m_nRemainCount; }
    int GetRemainData(short* dst, int n);

    int getInputSampRate() const { return m_nInRate; }
    int getOutputSampRate() const { return m_nOutRate; }
    static int Get_GCD(int a, int b);

    // Frees the filter and buffers; init is needed again.
    void Reset();

    // Introspection for tests and tools.
    int GetHalfLength() const { return m_nHalfLen; }
    int GetPhases() const { return m_nPhases; }
    int GetTapsPerPhase() const { return m_nTaps; }
    const float* GetFilter(int phase) const;
    // The kernel form this instance runs.
    QixAeKernel GetKernel() const { return m_eKernel; }

private:
    int Filter(const float* in, int offered, float* out, int maxOut, int* consumed);
    bool EnsureBuffer(float*& buf, int& cap, int need);
    bool AppendRemain(const float* x, int n);
    void ChooseKernel();

    int32_t m_nInRate = 0;
    int32_t m_nOutRate = 0;
    int32_t m_nHalfLen = 0;
    float m_fRatio = 0.f;
    float* m_pHistory = nullptr;
    float* m_pBank = nullptr;
    float m_fOffset = 0.f;
    int32_t m_nTaps = 0;
    int32_t m_nPhases = 0;
    float m_fInvFact[15] = {};
    float* m_pInConv = nullptr;
    int32_t m_nInConvSize = 0;
    float* m_pOutConv = nullptr;
    int32_t m_nOutConvSize = 0;
    float* m_pRemain = nullptr;
    int32_t m_nRemainCap = 0;
    int32_t m_nRemainCount = 0;
    // Filter dot product of the chosen kernel form.
    QixAeKernel m_eKernel = QixAeKernel::kPortable;
    float (*m_pDot)(const float*, const float*, int) = nullptr;
};
