#pragma once
// The synchronous overlap-add engine shared by the 16-bit and float twins:
// positions, lag search, size rule, speed change, concealment stretch and
// joins are written once; the arithmetic that differs on purpose (Q12
// fixed point with shifted products versus plain float sums) sits in
// SolaArith<T>. Works on caller-owned arrays; only positions are kept between
// calls. Weights are scaled so that 4096 = 1.0.
#include <cstdint>

template <class T>
struct SolaArith;

template <>
struct SolaArith<short> {
    using Weight = int;
    using Acc = int;
    static Acc Product(short a, short b, int shift) { return (static_cast<int32_t>(a) * b) >> shift; }
    static float Score(Acc corr, Acc energy) {
        if (corr >= 0 && energy > 0) {
            return static_cast<float>(corr) * static_cast<float>(corr) / static_cast<float>(energy);
        }
        return 0.0f;
    }
    static short Mix(short held, short fresh, Weight w) {
        return static_cast<short>((held * (4096 - w) + fresh * w) >> 12);
    }
    static void MakeRamps(Weight* overlapRamp, int overlap, Weight* linkRamp, int link);
};

template <>
struct SolaArith<float> {
    using Weight = float;
    using Acc = float;
    static constexpr float kInv4096 = 0.00024414063f;
    static Acc Product(float a, float b, int /*shift*/) { return a * b; }
    static float Score(Acc corr, Acc energy) {
        if (corr >= 1e-16f && energy >= 1e-16f) return corr * corr / energy;
        return 0.0f;
    }
    static float Mix(float held, float fresh, Weight w) { return (w * fresh + (4096.0f - w) * held) * kInv4096; }
    static void MakeRamps(Weight* overlapRamp, int overlap, Weight* linkRamp, int link);
};

template <class T>
class CSolaEngineT {
public:
    using Weight = typename SolaArith<T>::Weight;
    using Acc = typename SolaArith<T>::Acc;

    CSolaEngineT(float windowMs, float overlapMs, int sampleRate);
    ~CSolaEngineT();
    CSolaEngineT(const CSolaEngineT&) = delete;
    CSolaEngineT& operator=(const CSolaEngineT&) = delete;

    // Clears pointers, lengths, positions and search state; returns the link length.
    int ResetTSM();
    int SetBuffer(T* in, T* out, int inLength);
    int SetSpeed(float speed);
    bool SafeOutLen(int limit) const;

    int TSMinit(T* in, T* out, int inLength, int outLimit, float speed);
    int SpeedModify(T* in, int inLength, T* out, int outPosition, float speed, int* consumed);

    // Backward lag search for the concealment; returns the best lag (0 or negative).
    int PLC_TSM_init(T* in, T* out, int inLength, int outLimit);
    int PLC_TSM(T* in, T* out, int count);

    int PLC_Link(T* in, int length, T* out, T* plcBuffer, int mode);
    int audio_link(T* in, T* out, int length, int* inEnd, int* outEnd);

    int GetSampleRate() const { return m_nSampleRate; }
    int GetWindow() const { return m_nWindow; }
    int GetOverlap() const { return m_nOverlap; }
    int GetSynthesisHop() const { return m_nSynHop; }
    int GetLinkLength() const { return m_nLinkLength; }
    int GetInputPosition() const { return m_nInPos; }
    int GetOutputPosition() const { return m_nOutPos; }
    int GetBestLag() const { return m_nBestLag; }
    const Weight* GetOverlapRamp() const { return m_pOverlapRamp; }
    const Weight* GetLinkRamp() const { return m_pLinkRamp; }

protected:
    void WinCreat();
    int Get_km();
    Acc CorrIO(int lag) const;
    int AutorII_first();
    void AutorII_follow(int lag, int end);
    void Overlap();
    void Overlap_PLC(int count);
    bool SizeRuleFails() const;
    // Common start of the joins: the held part copied, positions at its end,
    // speed 1 and a one-window search; false when nothing can be joined.
    bool BeginLink(T* in, T* out, int length);

    int m_nSampleRate;
    T* m_pIn = nullptr;
    T* m_pOut = nullptr;
    int m_nInLength = 0;
    int m_nOutLimit = 0;
    int m_nInPos = 0;
    int m_nOutPos = 0;
    Acc m_corr = 0;
    Acc m_energy = 0;
    float m_fSpeed = 1.0f;
    int m_nSynHop;
    int m_nAnaHop = 0;
    int m_nOverlap;
    int m_nCorrLen;
    int m_nShift;
    int m_nWindow;
    int m_nBestLag = 0;
    int m_nDecim = 0;
    int m_nLagStep = 0;
    int m_nLagRange = 0;
    Weight* m_pOverlapRamp = nullptr;
    int m_nLinkLength;
    Weight* m_pLinkRamp = nullptr;
};

extern template class CSolaEngineT<short>;
extern template class CSolaEngineT<float>;
