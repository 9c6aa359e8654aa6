#pragma once
// Post-filter chain of the alpha echo canceller: from the linear filter's
// output spectrum to a per-bin gain that removes residual echo and
// stationary noise.
//
//   CPSDsmooth   frequency smoothing, constant-Q bands, per-band time smoothing
//   CNoiseEst    minimum-statistics noise estimate per band
//   CSpeechEst   speech-presence probability and gain against a noise reference
//   CNoiseRedu   noise and residual-echo gains (two CSpeechEst), noise level
//   CSpecCtrl    band activity and spectral-structure gain limiting
//   CNLP         spectral NLP gain from smoothed input, mic and echo powers
//   CPostFilter  the chain; leaves its gain in FinalGain()
//
// Threads: one chain belongs to one core and runs on its thread. Objects are
// built (and allocate) at core creation; Process calls allocate nothing.
// Ownership: each object owns its arrays; returned pointers stay valid for
// the object's life.
//
//   CPostFilter pf(48000, 1024, 480, nullptr);
//   pf.Process(&record);               // once per frame
//   const float* g = pf.FinalGain();   // N/2 gains
#include "dsp/echo/alpha/AaecRecord.h"

#include <algorithm>
#include <vector>

float expint(float x);
float sinc_fun(float x);

// The speech estimator's per-bin work: the presence probability of one band
// and the gain. Three forms:
//   kReference  the formula with libm's exp and pow and the iterative
//               exponential integral above (the stated behaviour; tests
//               measure the others against it);
//   kPortable   exp, log and E1 by fixed polynomials and a rational fit,
//               branch-free; the gains stay within 2e-6 (relative) of the
//               reference per frame;
//   kAvx2       the AVX2 twin of kPortable, eight bins per step, the same
//               operations in the same order (no fusing): bit-identical.
// The estimator runs kAvx2 where QixAeChooseKernel() allows it, else
// kPortable, chosen at construction: the reference costs about 0.2 µs per
// bin (E1 iterates in double), three quarters of the playback noise reducer.
enum class SpeechEstKernel { kReference = 0, kPortable = 1, kAvx2 = 2 };

namespace speech_est {

// Bins lo..hi-1 of one band: q (in/out), v and p (out) from xi and gamma.
struct PresenceArgs {
    const float* xi;
    const float* gamma;
    float* q;
    float* v;
    float* p;
    int lo, hi;
    float lower, range, allband;
};
// Bins lo..hi-1: G (out) from xi, v and the smoothed presence ps.
struct GainArgs {
    const float* xi;
    const float* v;
    const float* ps;
    float* G;
    int lo, hi;
    float minGain;
};

void PresenceReference(const PresenceArgs& a);
void PresencePortable(const PresenceArgs& a);
void PresenceAvx2(const PresenceArgs& a);  // only where the CPU has AVX2
void GainReference(const GainArgs& a);
void GainPortable(const GainArgs& a);
void GainAvx2(const GainArgs& a);  // only where the CPU has AVX2

// The portable scalar functions (exposed for their tests): exp over
// [-87, 88] (clamped outside), natural log of a normal positive float, and
// E1 with expint's cut-offs (1e26 at or below 1e-10, 0 above 10).
float FastExp(float x);
float FastLog(float x);
float FastExpint(float x);

// The fast forms' constants, shared by the portable form and its twin.
namespace constants {
// exp: x = n ln2 + r, |r| <= ln2 / 2, e^r by a degree-7 polynomial.
inline constexpr float kExpLow = -87.0f, kExpHigh = 88.0f;
inline constexpr float kLog2e = 1.44269504088896341f;
inline constexpr float kLn2Hi = 0.693359375f, kLn2Lo = -2.12194440e-4f;
inline constexpr float kExpP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                   4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};
// log: x = 2^e m, m in [sqrt(1/2), sqrt(2)), log(m) by a degree-9 polynomial.
inline constexpr float kSqrtHalf = 0.707106781186547524f;
inline constexpr float kLogP[9] = {7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f,
                                   -1.2420140846e-1f, 1.4249322787e-1f,  -1.6668057665e-1f,
                                   2.0000714765e-1f,  -2.4999993993e-1f, 3.3333331174e-1f};
// E1: the series coefficients (-1)^(k+1) / (k k!), k = 1..11, the rational
// fit of x e^x E1(x) for x >= 1 (numerator and denominator, leading 1), and
// expint's cut-offs.
inline constexpr float kEulerGamma = 0.5772156649015329f;
inline constexpr float kE1S[11] = {1.0f, -0.25f, 0.05555555555555555f, -0.010416666666666666f,
                                   0.0016666666666666668f, -0.0002314814814814815f, 2.834467120181406e-05f,
                                   -3.1001984126984127e-06f, 3.0619243582206544e-07f, -2.755731922398589e-08f,
                                   2.27746439867652e-09f};
inline constexpr float kE1A[4] = {8.5733287401f, 18.0590169730f, 8.6347608925f, 0.2677737343f};
inline constexpr float kE1B[4] = {9.5733223454f, 25.6329561486f, 21.0996530827f, 3.9584969228f};
inline constexpr float kE1Zero = 1e-10f, kE1Top = 10.0f, kE1Huge = 1e26f;
}  // namespace constants

}  // namespace speech_est

// Per-bin kernels of the post-filter chain, bins lo..hi-1 (or 1..B-1).
// Element-wise kernels:
//   powers     |E|^2, |D|^2 (and with pelk |Y|^2) and their smoothing
//   snr        the speech estimator's SNR update
//   weigh      v = G^2 P (spectral control)
//   structure  s = mean / (v + 1e-26) where mean < v, else 1 (mean per bin)
//   limit      G *= s where s < 0.6
// Sums, all in double:
//   levelSums    the three de-emphasised levels (mic, output, far)
//   limiterSums  the limiter's output-to-mic ratio terms
//   noiseSums    the noise level, unweighted and weighted by the gain^2
//   pairSums     two plain sums (band sums, all-band ratio)
// The portable forms sum in bin order. The AVX2 twin (PostFilter_avx2.cpp)
// keeps every element-wise result bit for bit and sums in four double lanes
// added at the end (the order of these sums is free; they agree with the
// ordered ones within 1e-13 relative, tested, well inside the float rounding
// of their results).
namespace post_filter {

struct PowerArgs {
    const float* E;  // interleaved complex, B bins: post-filter input
    const float* D;  // microphone
    const float* Y;  // echo estimate (read only with pelk)
    float *in, *smoothIn, *mic, *smoothMic, *echo, *smoothEcho;
    int B;
    float beta;
    bool pelk;
};

struct Kernels {
    void (*powers)(const PowerArgs& a);
    void (*snr)(const float* P, const float* Nz, const float* G, float* gamma, float* xi, int lo, int hi);
    void (*weigh)(const float* G, const float* P, float* v, int lo, int hi);
    void (*structure)(const float* mean, const float* v, float* s, int lo, int hi);
    void (*limit)(const float* s, float* G, int lo, int hi);
    // out[0] = sum w mic, out[1] = sum w g in, out[2] = sum w |X|^2 (0 without X).
    void (*levelSums)(const float* w, const float* g, const float* in, const float* mic, const float* X, int B,
                      double* out);
    void (*limiterSums)(const float* g, const float* in, const float* mic, int B, double* num, double* den);
    void (*noiseSums)(const float* nl, const float* g, int lo, int hi, double* S, double* Sg);
    void (*pairSums)(const float* a, const float* b, int lo, int hi, double* sa, double* sb);
    // The noise reducer's echo-leak recursion over bins lo .. hi-1 at cap
    // 0.3 with the fed leak unscaled: leak, smooth and res (the residual
    // echo) from the echo power py and the smoothed input in.
    void (*leak)(const float* py, const float* in, float* leak, float* smooth, float* res, int lo, int hi,
                 float weight);
    // The NLP's type-0 gain over bins 0..K-1: r = A / (D + 1e-26),
    // g = min(1, 2 r^2 / (1 + r^2)).
    void (*nlpGain)(const float* A, const float* D, float* g, int K);
};

void PowersPortable(const PowerArgs& a);
void SnrPortable(const float* P, const float* Nz, const float* G, float* gamma, float* xi, int lo, int hi);
void WeighPortable(const float* G, const float* P, float* v, int lo, int hi);
void StructurePortable(const float* mean, const float* v, float* s, int lo, int hi);
void LimitPortable(const float* s, float* G, int lo, int hi);
void LevelSumsPortable(const float* w, const float* g, const float* in, const float* mic, const float* X, int B,
                       double* out);
void LimiterSumsPortable(const float* g, const float* in, const float* mic, int B, double* num, double* den);
void NoiseSumsPortable(const float* nl, const float* g, int lo, int hi, double* S, double* Sg);
void PairSumsPortable(const float* a, const float* b, int lo, int hi, double* sa, double* sb);
void LeakPortable(const float* py, const float* in, float* leak, float* smooth, float* res, int lo, int hi,
                  float weight);
void NlpGainPortable(const float* A, const float* D, float* g, int K);
// Only where the CPU has AVX2.
void PowersAvx2(const PowerArgs& a);
void SnrAvx2(const float* P, const float* Nz, const float* G, float* gamma, float* xi, int lo, int hi);
void WeighAvx2(const float* G, const float* P, float* v, int lo, int hi);
void StructureAvx2(const float* mean, const float* v, float* s, int lo, int hi);
void LimitAvx2(const float* s, float* G, int lo, int hi);
void LevelSumsAvx2(const float* w, const float* g, const float* in, const float* mic, const float* X, int B,
                   double* out);
void LimiterSumsAvx2(const float* g, const float* in, const float* mic, int B, double* num, double* den);
void NoiseSumsAvx2(const float* nl, const float* g, int lo, int hi, double* S, double* Sg);
void PairSumsAvx2(const float* a, const float* b, int lo, int hi, double* sa, double* sb);
void LeakAvx2(const float* py, const float* in, float* leak, float* smooth, float* res, int lo, int hi, float weight);
void NlpGainAvx2(const float* A, const float* D, float* g, int K);

inline constexpr Kernels kPortable{PowersPortable,    SnrPortable,         WeighPortable,
                                   StructurePortable, LimitPortable,       LevelSumsPortable,
                                   LimiterSumsPortable, NoiseSumsPortable, PairSumsPortable,
                                   LeakPortable,      NlpGainPortable};
inline constexpr Kernels kAvx2{PowersAvx2,    SnrAvx2,         WeighAvx2,     StructureAvx2, LimitAvx2,
                               LevelSumsAvx2, LimiterSumsAvx2, NoiseSumsAvx2, PairSumsAvx2,  LeakAvx2,
                               NlpGainAvx2};
// kAvx2 where QixAeUseAvx2Kernels() allows it, else kPortable.
const Kernels& Choose();
// The leak recursion's echo floor: the smallest float above 0.0001 as a
// double, so x > 0.0001 compared in double is x >= kLeakEchoFloor.
inline constexpr float kLeakEchoFloor = 0x1.a36e3p-14f;

}  // namespace post_filter

// The noise estimator's per-band parameter update (CNoiseEst, bands 0..c-1):
// first and second moments, the candidates C = 3.75 E and Cs = 2.5 E, and
// the returned sum over the bands of 1/Q_b = min(0.5, var/2 / (sigma^2 +
// 1e-26)) in double. The portable form sums in band order; the AVX2 twin
// computes four bands per step (each band's values bit for bit) and sums
// 1/Q_b in four lanes (the order of this sum is free).
namespace noise_est {
struct ParaArgs {
    const float* alpha;
    const float* E;
    const float* sigma;
    float *P1, *P2, *C, *Cs;
    int c;
};
double UpdateParaPortable(const ParaArgs& a);
double UpdateParaAvx2(const ParaArgs& a);  // only where the CPU has AVX2
}  // namespace noise_est

struct tag_IAECWinMacAECNLPPara {
    float atanOffset = 0;
    float atanScale = 0;
    float reserved1 = 0;
    float reserved2 = 0;
    int type = 0;
};

class CPSDsmooth {
public:
    CPSDsmooth(int N, int rate);
    void Preprocess(const float* P, int n, const float* ref, int m);
    // Preprocess in its steps: the input buffer, the frequency smoothing,
    // then (with a reference) bands, factors and time smoothing.
    void UpdateInBuf(const float* P, int n);
    void FrequencySmooth();
    void Reduce(const float* ref, int m);
    // The buffer UpdateInBuf and FrequencySmooth leave from all-zero powers.
    void ClearInBuf() { std::fill(m_buf.begin(), m_buf.end(), 0.f); }
    // The frequency smoothing of two smoothers at once (the same results
    // as one after the other).
    static void FrequencySmoothPair(CPSDsmooth& x, CPSDsmooth& y);
    void CQSpread(const float* v, int nv, float* out, int m) const;
    int Bands() const { return m_nb; }
    int LowBands() const { return m_B0; }
    int FftLength() const { return m_N; }
    const float* Smoothed() const { return m_smooth.data(); }
    const float* Alpha() const { return m_alpha.data(); }
    const float* Buffer() const { return m_buf.data(); }
    const std::vector<float>& Kernel(int i) const { return m_kern[i]; }
    void SetAlpha(float a);

private:
    static std::vector<float> InitWindow(float w);
    void BuildSpreadTable();
    int m_N, m_n, m_nb = 0, m_B0 = 0, m_S = 3;
    std::vector<float> m_kern[3];
    std::vector<float> m_buf, m_band, m_smooth, m_alpha;
    std::vector<float> m_scratch, m_scratch2;  // FrequencySmooth's later runs
    std::vector<float> m_lanes;                // its runs side by side, by step
    std::vector<int> m_bandOf;     // band of each bin for CQSpread
    std::vector<int> m_bandStart;  // first bin of each band, then N/2
    float m_corr = 1.0f;
};

class CNoiseEst {
public:
    CNoiseEst(int rate, int frameLength, int nb, int mode);
    void Process(const float* P, int n, const float* alpha, int m);
    void SetNR_Frozen(bool v) { m_frozen = v ? 1 : 0; }
    const float* Noise() const { return m_sigma.data(); }
    bool Valid() const { return m_valid != 0; }
    static float MD_interp(float D);

private:
    void EnvelopeSmooth(const float* P, int n);
    void UpdatePara(const float* alpha, int m, int n);
    void NoiseTrack();
    void SearchMin(int b);
    int m_nb, m_V, m_U = 11;
    unsigned m_mask = 15;
    unsigned char m_frozen = 0, m_valid = 0;
    std::vector<float> m_P1, m_P2, m_A, m_As, m_C, m_Cs, m_T, m_sigma, m_E, m_fwd, m_bwd;
    std::vector<float> m_ring;  // U x nb
    std::vector<int> m_minSlot;
    std::vector<unsigned char> m_newMin, m_localMin;
    float m_qbar = 0;
    int m_pos = 0, m_counter;
    double (*m_para)(const noise_est::ParaArgs&);
};

class CSpeechEst {
public:
    CSpeechEst(int rate, int bins, int N);
    void Porcess(const float* P, int n, const float* Nz, int m);
    void ResetGain(float g);
    float GetSpeechProb() const;
    void SetRange(int start, int end) {
        m_start = start;
        m_end = end;
        m_steady = false;
    }
    void SetBands(int e0, int e1, int e2, int e3) {
        m_e[0] = e0;
        m_e[1] = e1;
        m_e[2] = e2;
        m_e[3] = e3;
        m_steady = false;
    }
    void SetMinGain(float g) {
        if (g != m_minGain) m_steady = false;
        m_minGain = g;
    }
    void SetAllbandScale(float s) { m_scale = s; }
    float MinGain() const { return m_minGain; }
    float AllbandFactor() const { return m_F; }
    float AllbandRatio() const { return m_r; }
    const float* Gain() const { return m_G.data(); }
    const float* Presence() const { return m_p.data(); }
    // Per-bin form (tests; kAvx2 only where the CPU has it).
    void SetKernel(SpeechEstKernel k) {
        m_kernel = k;
        m_steady = false;
    }
    SpeechEstKernel Kernel() const { return m_kernel; }

private:
    bool Saturated(int K) const;
    SpeechEstKernel m_kernel;
    int m_n;
    std::vector<float> m_xi, m_gamma, m_q, m_p, m_ps, m_G, m_v;
    int m_e[4];
    float m_lower[3] = {6, 4, 3}, m_range[3] = {4, 4, 3};
    float m_offset = 2.0f, m_scale = 3.0f, m_minGain = 0.01f, m_r = 0, m_F = 0;
    int m_start = 0, m_end;
    // The last call ran saturated over bins m_start..m_steadyBins-1 (see
    // Porcess), leaving presence 1 there.
    bool m_steady = false;
    int m_steadyBins = 0;
};

class CNoiseRedu {
public:
    CNoiseRedu(int rate, int N, int frameLength);
    // zeroEcho: the caller found PY all zeros; the echo stages then take
    // short forms with the same results and state.
    void Process(const float* P, int n, const float* PY, int nY, const aecdata& rec, bool zeroEcho = false);
    void ReUpdateGain(const float* g, int n);
    float NoisePwr_allband(float* level, int n);
    const float* Gain() const { return m_gain.data(); }
    int Rate() const { return m_rate; }
    int FftLength() const { return m_N; }
    float* NoiseLevels() { return m_noiseLevel.data(); }
    CSpeechEst& NoisePresence() { return m_noisePresence; }
    CSpeechEst& EchoPresence() { return m_echoPresence; }
    const CNoiseEst& NoiseEstimator() const { return m_noiseEst; }
    const float* ResidualEcho() const { return m_resEcho.data(); }
    // State the residual-echo power is made from (tests): the smoothed input
    // power, the echo leak and its smoothed value, the echo smoother.
    const float* SmoothedInput() const { return m_smoothIn.data(); }
    const float* Leak() const { return m_leak.data(); }
    const float* SmoothedLeak() const { return m_leakSmooth.data(); }
    const CPSDsmooth& EchoSmoother() const { return m_echoSmooth; }
    int Harmonics() const { return m_harmCount; }

private:
    void FindHarmonics();
    void TransientNoise(const float* PYs, int n, bool zeroEcho);
    int m_rate, m_N, m_H;
    CPSDsmooth m_inSmooth, m_echoSmooth;
    int m_nb;
    CNoiseEst m_noiseEst;
    CSpeechEst m_noisePresence, m_echoPresence;
    std::vector<float> m_gain, m_alpha, m_smoothIn, m_noiseLevel, m_leak, m_leakSmooth, m_noisePow, m_resEcho;
    aecdata m_rec{};
    int m_harm[40] = {0};
    int m_harmCount = 0;
    // The zero-echo leak step last left its state unchanged, with this
    // weight (bits), scaled-bin count and bin count.
    bool m_leakSteady = false;
    unsigned m_steadyWeight = 0;
    int m_steadyLow = 0, m_steadyBins = 0;
    const post_filter::Kernels* m_kernels;
};

class CSpecCtrl {
public:
    CSpecCtrl(int N, int rate, float floor, int firstBand);
    void Process(const float* P, int n, float* G, int m, float speechProb);
    // Process(P, N/2, G, m, ...) with P all zeros and G finite.
    void ProcessZero(float* G, int m);
    const float* Structure() const { return m_s.data(); }
    float Activity() const { return m_overall; }
    int BandCount() const { return m_nb; }
    int FftLength() const { return m_N; }
    int Edge(int i) const { return m_e[i]; }
    // Per-bin form (tests; the AVX2 one only where the CPU has it).
    void SetKernels(const post_filter::Kernels& k) { m_kernels = &k; }

private:
    int m_N, m_B, m_nb;
    int m_e[12];
    const post_filter::Kernels* m_kernels;
    std::vector<float> m_act, m_mean, m_v, m_s, m_meanBin;
    float m_overall = 0, m_floor;
    int m_first;
    // The bins ProcessZero last left its state for, with no Process since
    // (-1: none).
    int m_zeroTop = -1;
};

class CNLP {
public:
    CNLP(int rate, int N);
    // zeroY: the caller found Y all zeros; its band sums and power are then
    // taken as the zeros they are.
    float Process(const float* A, int nA, const float* D, int nD, const float* Y, int nY,
                  const tag_IAECWinMacAECNLPPara& rec, bool zeroY = false);
    const float* Gain() const { return m_gain.data(); }
    void SetFloor(float f) { m_floor = f; }
    float LowRatio() const { return m_lowRatio; }
    float MidRatio() const { return m_midRatio; }
    int FftLength() const { return m_N; }
    // Per-bin form (tests; the AVX2 one only where the CPU has it).
    void SetKernels(const post_filter::Kernels& k) { m_kernels = &k; }

private:
    int m_N;
    const post_filter::Kernels* m_kernels;
    float m_floor = 0.03f, m_p = 1.25f, m_q = 1.6f;
    float m_lastLow[2] = {0, 0}, m_lastMid[2] = {0, 0};
    float m_lowRatio = 1.0f, m_midRatio = 1.0f;
    int m_limit;
    std::vector<float> m_gain;
};

class CPostFilter {
public:
    CPostFilter(int rate, int fftLen, int frameLen, void* nlpRecord);
    void Reset();
    void Process(aecdata* ad);
    void SetGainMin(float level);
    float* FinalGain() { return m_final.data(); }
    int FftLength() const { return m_N; }
    int FrameLength() const { return m_frame; }
    float* SmoothedInputPower() { return m_smoothIn.data(); }
    float* SmoothedMicPower() { return m_smoothMic.data(); }
    const float* SmoothedEchoPower() const { return m_smoothEcho.data(); }
    float* NoiseLevels() { return m_nr.NoiseLevels(); }
    const float* NoiseReducerGain() const { return m_nr.Gain(); }
    float NoiseFloorEstimate() const { return m_noiseFloor; }
    float GainFloor() const { return m_floorGain; }
    float SpeechProb() const { return m_speechProb; }
    float NoiseLevelDb() const { return m_noiseDb; }
    float Ratio() const { return m_ratio; }
    float SmoothWeight(int i) const { return i == 0 ? 0.05f : 0.9f; }
    CNoiseRedu& NoiseReducer() { return m_nr; }

private:
    void UpdatePwr(aecdata* ad, float beta);
    void Spe_Limiter(const aecdata* ad);
    void UpdateGain();
    float AllbandPwr(const float* S, const float* weights) const;
    int m_rate, m_N, m_frame, m_B;
    int m_lowBins = 0;
    float m_floorGain = 0.01f;
    tag_IAECWinMacAECNLPPara m_rec{};
    CNLP m_nlp;
    CNoiseRedu m_nr;
    CSpecCtrl m_outCtrl, m_echoCtrl;
    const post_filter::Kernels* m_kernels;
    std::vector<float> m_in, m_mic, m_echo, m_smoothIn, m_smoothMic, m_smoothEcho, m_final, m_comb, m_lim, m_w, m_hb,
        m_limRatio;
    float m_micLevel = 0, m_outLevel = 0, m_farLevel = 0, m_ratio = 1.0f, m_noiseDb = -100.f, m_speechProb = 0;
    float m_noiseFloor = 1e-7f, m_nlpFactor = 1.0f;
};
