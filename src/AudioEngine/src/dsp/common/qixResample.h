#pragma once
// Rational polyphase resampler: a bank of Kaiser-windowed sinc filters
// (beta 6.608) indexed by the fractional input position.
//
// resample2 writes up to nOut + extra + 1 samples: size out for that.
// Not thread-safe; one instance per direction and thread.
#include <cstdint>

class CqixResample {
public:
    static constexpr int kMinInput = 64;
    static constexpr int kMaxPhases = 640;

    CqixResample();
    CqixResample(int inRate, int outRate);
    ~CqixResample();
    CqixResample(const CqixResample&) = delete;
    CqixResample& operator=(const CqixResample&) = delete;

    // Designs the filter bank; does nothing unless both rates are positive.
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

private:
    int Filter(const float* in, int offered, float* out, int maxOut, int* consumed);
    bool EnsureBuffer(float*& buf, int& cap, int need);
    bool AppendRemain(const float* x, int n);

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
    // Filter dot product, AVX2+FMA when the processor has it.
    float (*m_pDot)(const float*, const float*, int) = nullptr;

public:
    // Tests compare the portable and the AVX2 forms through this.
    void SetDotKernel(float (*dot)(const float*, const float*, int)) {
        if (dot) m_pDot = dot;
    }
};
