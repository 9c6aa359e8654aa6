#pragma once
// The synchronous overlap-add engine shared by the 16-bit and float twins:
// positions, lag search, size rule, speed change, concealment stretch and
// joins are written once; the arithmetic that differs on purpose (Q12
// fixed point with shifted products versus plain float sums) sits in
// SolaArith<T>. Works on caller-owned arrays; only positions are kept between
// calls. Weights are scaled so that 4096 = 1.0.
//
// Threads:
//  1. Construction allocates the ramps (window and overlap in ms, clamped to
//     0..1000; sample rate in Hz, clamped to 1..384000).
//  2. Every other operation works on the arrays it is given and the engine's
//     positions only: one thread at a time (the speed changer's or the
//     variable delay's audio thread), no lock, no allocation.
//
// Ownership: the arrays passed in stay the caller's and must hold what each
// operation states; the ramps GetOverlapRamp/GetLinkRamp return are the
// engine's.
//
//   CTSM t(10.0f, 5.0f, 16000);                   // window ms, overlap ms, Hz
//   t.TSMinit(in, out, inLength, outLimit, 1.2f); // speed kMinSpeed..kMaxSpeed
//   int consumed; t.SpeedModify(in, inLength, out, t.GetOverlap(), 1.2f, &consumed);
#include <cstdint>
#include <memory>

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
    // Correlations and energies below this score 0 (silence).
    static constexpr float kMinScoreTerm = 1e-16f;
    static Acc Product(float a, float b, int /*shift*/) { return a * b; }
    static float Score(Acc corr, Acc energy) {
        if (corr >= kMinScoreTerm && energy >= kMinScoreTerm) return corr * corr / energy;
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

    // The lag searches score every kLagStep-th lag, energies over every
    // kDecimation-th sample; the speed change searches kSpeedLagWindows windows.
    static constexpr int kDecimation = 2;
    static constexpr int kLagStep = 2;
    static constexpr int kSpeedLagWindows = 2;
    // Concealment cross-fade (the link length), and the input audio_link expects, ms.
    static constexpr int kLinkMs = 3;
    static constexpr int kLinkInputMs = 30;
    // Speeds (input advance over output advance) the engine works with.
    static constexpr float kMinSpeed = 1.0f / 64.0f;
    static constexpr float kMaxSpeed = 64.0f;
    // False for NaN and for anything outside kMinSpeed..kMaxSpeed.
    static bool IsUsableSpeed(float speed) { return speed >= kMinSpeed && speed <= kMaxSpeed; }

    // Clears pointers, lengths, positions and search state; returns the link length.
    int ResetTSM();
    int SetBuffer(T* in, T* out, int inLength);
    // Stores the speed clamped to kMinSpeed..kMaxSpeed (NaN as 1); returns the
    // analysis hop, samples.
    int SetSpeed(float speed);
    // Whether the output of the rest of the input at the stored speed fits
    // limit samples; false for a speed outside the usable range.
    bool SafeOutLen(int limit) const;

    // Starts a speed change: 1, or 0 when the speed is not usable or the
    // output (limit samples) cannot take the input (inLength samples).
    int TSMinit(T* in, T* out, int inLength, int outLimit, float speed);
    // Time-scales in (inLength samples, at least three windows) into out
    // from outPosition; -1 for too short an input, null arrays or a speed
    // that is not usable. consumed: input samples used.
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
    const Weight* GetOverlapRamp() const { return m_pOverlapRamp.get(); }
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
    // One array: the overlap ramp, then the link ramp.
    std::unique_ptr<Weight[]> m_pOverlapRamp;
    int m_nLinkLength;
    Weight* m_pLinkRamp = nullptr;
};

extern template class CSolaEngineT<short>;
extern template class CSolaEngineT<float>;
