/*
 * Runs the echo canceller one frame at a time: new samples slide into N-point histories, are
 * transformed, and the linear filter's echo estimate is subtracted from the microphone spectrum.
 * Delay, double-talk and pitch results then steer either the joint NLP, which ends the frame
 * early, or the classic chain of post-filter, gating, gain smoothing and comfort noise. Both roads
 * leave through EmitFrame. Aec_Create must succeed before frames are processed, and Aec_Init
 * allocates the per-bin buffers the frame code relies on. Much state carries over between frames,
 * so the order of steps inside a frame matters.
 */
#include "dsp/echo/alpha/AaecCore.h"

#include "dsp/echo/alpha/AaecCoreKernels.h"
#include "dsp/echo/alpha/AlphaHeadsetTables.h"
#include "dsp/echo/common/EchoFft.h"
#include "dsp/routines/AudioSignalRoutines.h"
#include "foundation/CpuFeatures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace AAEC {
namespace {

template <class T>
T* Alloc(long n) {
    // Returns null instead of throwing, so callers test the result. The memset limits T to plain
    // types for which zero bytes are a valid value.
    T* p = new (std::nothrow) T[static_cast<size_t>(n)];
    if (p) std::memset(p, 0, sizeof(T) * static_cast<size_t>(n));
    return p;
}

template <class T>
void Release(T*& p) {
    delete[] p;
    p = nullptr;
}

inline float Pow2(const float* c) { return c[0] * c[0] + c[1] * c[1]; }

// Shift a buffer of n samples left by l and append `tail` (or zeros).
void ShiftIn(float* buf, int n, int l, const float* tail) {
    // Source and destination overlap, hence memmove. With n = 1024 and l = 480 the newest 544
    // samples are kept in front and the last 480 are replaced.
    std::memmove(buf, buf + l, sizeof(float) * static_cast<size_t>(n - l));
    if (tail) {
        std::memcpy(buf + n - l, tail, sizeof(float) * static_cast<size_t>(l));
    } else {
        std::memset(buf + n - l, 0, sizeof(float) * static_cast<size_t>(l));
    }
}

// Whether x[0..n-1] are all +0 (bit patterns zero; -0 and NaN are not).
bool AllPlusZero(const float* x, int n) {
    // Bits are compared because -0 == 0 holds for floats: skipping a shift on the strength of this
    // test must leave the history bit for bit as the shift would.
    uint32_t any = 0;
    for (int k = 0; k < n; ++k) {
        uint32_t u;
        std::memcpy(&u, &x[k], sizeof u);
        any |= u;
    }
    return any == 0;
}

inline void CountUp(int32_t& c) {
    // Metric counters stop at the cap instead of overflowing.
    if (c <= kMetricCounterCap - 1) ++c;
}

}  // namespace

void get_cpuid(int* regs, int leaf) {
#if defined(__x86_64__) || defined(__i386__)
    // The registers are stored in the order eax, ebx, ecx, edx, which chk_cpuid indexes as 0 to 3.
    // Subleaf 0 is requested explicitly, as leaf 7 depends on it.
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(static_cast<unsigned>(leaf), 0, a, b, c, d);
    regs[0] = static_cast<int>(a);
    regs[1] = static_cast<int>(b);
    regs[2] = static_cast<int>(c);
    regs[3] = static_cast<int>(d);
#else
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    (void)leaf;
#endif
}

void chk_cpuid(AAEC_CPUID* o) {
    *o = AAEC_CPUID{};
#if defined(__x86_64__) || defined(__i386__)
    int r[4];
    get_cpuid(r, 0);
    const int maxLeaf = r[0];
    get_cpuid(r, 1);
    const unsigned c1 = static_cast<unsigned>(r[2]), d1 = static_cast<unsigned>(r[3]);
    o->mmx = d1 >> 23 & 1;
    o->sse = d1 >> 25 & 1;
    o->sse2 = d1 >> 26 & 1;
    o->sse3 = c1 & 1;
    o->ssse3 = c1 >> 9 & 1;
    o->fma = c1 >> 12 & 1;
    o->sse41 = c1 >> 19 & 1;
    o->sse42 = c1 >> 20 & 1;
    o->aes = c1 >> 25 & 1;
    o->avx = c1 >> 28 & 1;
    // Leaf 7 is read only when the processor reports it; a query beyond the highest leaf can
    // return another leaf's data, which would be misread as feature bits.
    if (maxLeaf >= 7) {
        get_cpuid(r, 7);
        const unsigned b7 = static_cast<unsigned>(r[1]), c7 = static_cast<unsigned>(r[2]);
        o->avx2 = b7 >> 5 & 1;
        o->avx512f = b7 >> 16 & 1;
        o->avx512dq = b7 >> 17 & 1;
        o->avx512ifma = b7 >> 21 & 1;
        o->avx512pf = b7 >> 26 & 1;
        o->avx512er = b7 >> 27 & 1;
        o->avx512cd = b7 >> 28 & 1;
        o->avx512bw = b7 >> 30 & 1;
        o->avx512vl = b7 >> 31 & 1;
        o->avx512vbmi = c7 >> 1 & 1;
    }
    get_cpuid(r, static_cast<int>(0x80000000u));
    // The extended range has its own highest leaf. The comparison is unsigned because these leaf
    // numbers are negative as int.
    if (static_cast<unsigned>(r[0]) >= 0x80000001u) {
        get_cpuid(r, static_cast<int>(0x80000001u));
        const unsigned c = static_cast<unsigned>(r[2]), d = static_cast<unsigned>(r[3]);
        o->lzcnt = c >> 5 & 1;
        o->sse4a = c >> 6 & 1;
        o->xop = c >> 11 & 1;
        o->fma4 = c >> 16 & 1;
        o->longMode = d >> 29 & 1;
    }
#endif
}

// A failed allocation here is not reported to the caller; m_frq ends up null and Aec_ProcessFrame
// then returns without writing its output.
AEC::AEC(_tagAaecConfigParam* config, int fs) { Aec_Create(config, fs); }

AEC::~AEC() { Aec_Free(); }

void AEC::Aec_Create(_tagAaecConfigParam* config, int fs) {
    if (!config) return;
    m_cfg = *config;
    m_fs = fs;
    const bool r48 = fs == 48000;
    // The configured lengths count only if both are positive; otherwise 48 kHz gets 1024/480 and
    // any other rate 384/160.
    if (m_cfg.fftLength > 0 && m_cfg.frameLength > 0) {
        m_N = m_cfg.fftLength;
        m_L = m_cfg.frameLength;
    } else {
        m_N = r48 ? 1024 : 384;
        m_L = r48 ? 480 : 160;
    }
    if ((m_N != 1024 && m_N != 384) || m_L <= 0 || m_L >= m_N) return;  // no layout for these lengths
    m_overlap = m_N - m_L;
    // Bins 0 to M - 1 are processed: 511 for 1024 points, 191 for 384. K1 ends the output band and
    // K2 the band with full echo gating; the loops that use them also limit them to M.
    m_M = m_N / 2 - 1;
    m_K1 = r48 ? 428 : 191;
    m_K2 = 180;
    // The 128-bit kernels run where the processor chooser allows wide
    // kernels (it implies MMX..SSSE3); the portable forms otherwise.
    AAEC_CPUID id;
    chk_cpuid(&id);
    m_simd = id.mmx && id.sse && id.sse2 && id.sse3 && id.ssse3 && QixAeChooseKernel() == QixAeKernel::kAvx2Fma;
    Twiddle1024();
    Twiddle128();

    m_frq = FrqAAEC_Create(fs, m_N, m_simd);
    if (!m_frq) return;
    m_dtd = AAEC_dtd_create(fs);
    m_joint = AAEC::jointNlpInstCreate(fs, m_N);
    m_nlpInst = AAEC_nlp_create(fs, 180);
    m_speaker = AAEC_active_speaker_create();
    m_pitch = AAEC_pitch_create(fs);
    m_cn = AAEC_comfortnoise_create(1, m_K1, m_N, m_L);
    m_track = new (std::nothrow) CPitchTrack(m_N, m_N / 2 + 1, fs);
    // A tracker that fails to initialise is turned into a null pointer, so the one check below
    // covers both kinds of failure.
    if (m_track && !m_track->Init()) {
        delete m_track;
        m_track = nullptr;
    }
    m_altNlp = 1;
    m_pf = new (std::nothrow) CPostFilter(fs, m_N, m_L, nullptr);
    // The active-speaker detector is not part of this test: Aec_ProcessFrame checks it before use,
    // so the canceller runs without it.
    if (!m_pf || !m_dtd || !m_joint || !m_nlpInst || !m_pitch || !m_track || !m_cn) {
        Aec_Free();
        return;
    }
    m_frq->laecex = m_laecex ? 1 : 0;
    m_frq->K = (m_laecex && r48 && m_N == 1024) ? 270 : 180;
    m_frq->enhanceFarVad = m_enhanceFarVad ? 1 : 0;
    m_frq->extDelay = m_delayEstEx ? 1 : 0;
    m_H = (m_delayEstEx && r48) ? 72 : 40;
    m_frq->H = m_H;

    // Must precede the wiring of m_ad, since it allocates the m_E buffer that workSpec points to.
    // Aec_ProcessFrame sets farSpec and workSpec again on each frame because both can move.
    if (Aec_Init() != 0) {
        Aec_Free();
        return;
    }
    m_ad.micSpec = m_frq->D;
    m_ad.fftLength = m_N;
    m_ad.echoSpec = m_frq->Y;
    m_ad.workSpec = m_E;
    m_ad.farSpec = FarFrame(m_frq, 0);
    m_ad.pfGain = m_pf->FinalGain();
    m_ad.smoothMicPow = m_pf->SmoothedMicPower();
    m_ad.smoothInPow = m_pf->SmoothedInputPower();
    m_ad.halfLength = m_N / 2;
    // The low-bin setting depends on the window length in milliseconds: 1024 points at 48 kHz give
    // 21 and so 2 bins, 384 points at 48 kHz give 8 and so 0.
    m_ad.lowBins = (m_N * 1000 / fs) >= 11 ? 2 : 0;
    m_ad.altNlp = &m_altNlp;
    m_ad.noiseLevels = m_pf->NoiseLevels();
    m_ad.nrFreeze = 0;
    m_ad.nrOn = 1;
    m_ad.farActivity = 0;
    m_ad.residualEchoWeight = 0.f;
    m_ad.noNear = 1.0f;
}

void AEC::ResetDetectorAndFilter() {
    AAEC_dtd_reset(m_dtd);
    FrqAAEC_Reset(m_frq);
}

// Can be run again on a live instance: the buffers are released and allocated anew, and the delay,
// states, power trackers and metrics restart. On -1 some buffers may be left null; Aec_Create
// answers that with Aec_Free.
int AEC::Aec_Init() {
    if (!m_frq || !m_dtd) return -1;
    const long N = m_N;
    Release(m_satFlags);
    Release(m_g);
    Release(m_errPow);
    Release(m_echoPow);
    Release(m_E);
    Release(m_linTime);
    Release(m_echoTime);
    Release(m_alignedFar);
    Release(m_cnLevel);
    Release(m_G);
    Release(m_floored);
    Release(m_farPowHist);
    // The error and echo power buffers start again as zeros, so the pitch tracker must not reuse
    // what it found in the old ones.
    m_pitchSpectraKept = false;
    m_satFlags = Alloc<uint16_t>(N);
    m_g = Alloc<float>(m_M);
    m_errPow = Alloc<float>(m_M);
    m_echoPow = Alloc<float>(m_M);
    m_E = Alloc<float>(N);
    m_linTime = Alloc<float>(N);
    m_echoTime = Alloc<float>(N);
    m_alignedFar = Alloc<float>(N);
    m_cnLevel = Alloc<float>(N / 2 + 1);
    m_G = Alloc<float>(N / 2 + 1);
    m_floored = Alloc<float>(m_M);
    // Sized for the longer of the two delay ranges, 72 frames, so switching the delay mode needs
    // no new allocation.
    m_farPowHist = Alloc<float>(72);
    if (!m_satFlags || !m_g || !m_errPow || !m_echoPow || !m_E || !m_linTime || !m_echoTime || !m_alignedFar ||
        !m_cnLevel || !m_G || !m_floored || !m_farPowHist) {
        return -1;
    }
    m_satFrac = 0;
    Set_AEC_active_speaker_is_enable(true);
    m_micSatControl = true;
    m_win7se = false;
    m_delay = 0;
    m_delayValid = 1;
    m_farVad = 0;
    m_lessEcho = false;
    m_echoFlag = m_echoState = m_nearState = m_headsetState = m_echoStateHigh = 0;
    m_pm = m_pe = m_ps = m_peak = 0;
    m_peakHold = 0;
    m_metric = _tagAecMetric{};
    AAEC_dtd_setSpectrumBins(m_dtd, m_N / 2);
    AAEC_dtd_setDtd(m_dtd, 1);
    AAEC_dtd_setWinPwrRatio(m_dtd, 1.0f / WinPower());
    AAEC_nlp_setNlpAES(m_nlpInst, 1);
    AAEC_nlp_setMildAES(m_nlpInst, 1);
    AAEC_nlp_setSpeed(m_nlpInst, 0.25f);
    if (AAEC::jointNlpInstInit(m_joint) != 0) return -1;
    // The modes adjust the defaults set above. Mode 0 turns the AES off, 1 selects the plain form,
    // 2 the dynamic one and other values the mild one; 2 and the default branch rely on
    // setNlpAES(1) having run already.
    if (m_cfg.hasParams) {
        switch (m_cfg.nlp_AES_mode) {
            case 0:
                AAEC_nlp_setNlpAES(m_nlpInst, 0);
                break;
            case 1:
                AAEC_nlp_setNlpAES(m_nlpInst, 1);
                AAEC_nlp_setDynamicAES(m_nlpInst, 0);
                AAEC_nlp_setMildAES(m_nlpInst, 0);
                break;
            case 2:
                AAEC_nlp_setDynamicAES(m_nlpInst, 1);
                AAEC_nlp_setMildAES(m_nlpInst, 0);
                break;
            default:
                AAEC_nlp_setDynamicAES(m_nlpInst, 0);
                AAEC_nlp_setMildAES(m_nlpInst, 1);
                break;
        }
        // A window under 20 ms, such as 384 points at 48 kHz (8 ms), switches these stages off.
        // 384 points at 16 kHz last 24 ms and keep them.
        if (m_N * 1000 / m_fs < 20) {
            m_nlp = m_ec = m_noiseGating = m_cng = m_laecex = m_enhanceFarVad = false;
        }
    }
    return 0;
}

// Each pointer is nulled once released, so the destructor can follow a failed Aec_Create, which
// has already come through here, without releasing anything twice.
int AEC::Aec_Free() {
    if (m_frq) {
        FrqAAEC_Free(m_frq);
        m_frq = nullptr;
    }
    Release(m_satFlags);
    Release(m_g);
    Release(m_errPow);
    Release(m_echoPow);
    Release(m_E);
    Release(m_linTime);
    Release(m_echoTime);
    Release(m_alignedFar);
    Release(m_cnLevel);
    Release(m_G);
    Release(m_floored);
    Release(m_farPowHist);
    delete m_pf;
    m_pf = nullptr;
    AAEC_dtd_destroy(m_dtd);
    m_dtd = nullptr;
    AAEC_nlp_destroy(m_nlpInst);
    m_nlpInst = nullptr;
    AAEC::jointNlpInstDestroy(m_joint);
    m_joint = nullptr;
    AAEC_active_speaker_destroy(m_speaker);
    m_speaker = nullptr;
    AAEC_pitch_destroy(m_pitch);
    m_pitch = nullptr;
    delete m_track;
    m_track = nullptr;
    AAEC_comfortnoise_destroy(m_cn);
    m_cn = nullptr;
    return 0;
}

void AEC::Set_AEC_LAECex_Flag(bool v) {
    if (m_fs != 48000 || m_N != 1024) return;
    m_laecex = v;
    if (m_frq) {
        m_frq->laecex = v ? 1 : 0;
        // Three limits have to move together: the filter's K, the gating limit m_K2 and the bin
        // count of the classic NLP.
        m_frq->K = v ? 270 : 180;
    }
    m_K2 = v ? 270 : 180;
    AAEC_nlp_setBins(m_nlpInst, m_K2);
}

void AEC::Set_AEC_LessEcho_Flag(bool v) {
    if (m_fs != 48000) return;
    m_lessEcho = v;
    // This flag also picks the suppressor: with it set, the classic NLP computes m_g; otherwise
    // the post-filter is given the residual-echo settings instead.
    m_altNlp = v ? 0 : 1;
}

void AEC::Set_AEC_FullBand_Flag(bool v) {
    if (m_fs != 48000) return;
    m_fullBand = v;
    // Full band and laecex exclude each other here. Full band also keeps the bins above m_K1 and
    // disables the high-band mute in Aec_DtdGating.
    m_laecex = !v;
    if (m_frq) m_frq->laecex = v ? 0 : 1;
}

void AEC::Set_AEC_DelayEstEx_Flag(bool v) {
    if (m_fs != 48000 || !m_frq) return;
    // An unchanged setting returns early, since going on would reset the filter and lose its
    // adaptation.
    if ((m_frq->extDelay != 0) == v) return;
    m_delayEstEx = v;
    m_frq->extDelay = v ? 1 : 0;
    FrqAAEC_Reset(m_frq);
    // Read back only after the reset, so that the core's history length matches the filter's.
    m_H = m_frq->H;
}

void AEC::Clear_AEC_Echo_Delay_Status() {
    m_metric.delayStatus = 1;
    // Restarts the wait of more than 300 far-active frames before the delay statistics are updated
    // again.
    m_metric.farActiveFrames = 0;
}

float AEC::Get_AEC_SNR() const {
    if (!m_pf) return 0.0f;
    // A plain power ratio, not decibels; the tiny constant prevents a division by zero when the
    // noise level is 0.
    return m_pf->SmoothedInputPower()[0] / (m_pf->NoiseLevels()[0] + 1e-26f);
}

float AEC::Get_AEC_Noise_Power() const { return m_pf ? m_pf->NoiseFloorEstimate() : 0.0f; }

void ErrorSpectrum(const float* X, const float* Y, float s, int M, float* E, float* errPow, float* echoPow,
                   double* sumX, double* sumE) {
    // The sums are kept in double across the bins. With s = 0 the error equals the microphone
    // spectrum, while echoPow still reports the unscaled echo estimate.
    double sx = 0, se = 0;
    for (int k = 0; k < M; ++k) {
        E[2 * k] = X[2 * k] - s * Y[2 * k];
        E[2 * k + 1] = X[2 * k + 1] - s * Y[2 * k + 1];
        errPow[k] = Pow2(E + 2 * k);
        echoPow[k] = Pow2(Y + 2 * k);
        sx += Pow2(X + 2 * k);
        se += errPow[k];
    }
    *sumX = sx;
    *sumE = se;
}

void AEC::Aec_ProcessFrame(const float* mic, const float* far, float* out, float* linearOut, float* echoOut) {
    if (!mic || !far || !out || !m_frq) return;
    FrqAAEC* f = m_frq;
    const int N = m_N, L = m_L, M = m_M;
    const bool se = m_win7se;
    f->farPlaybackVad = m_farPlaybackVad;
    // Neutral gains for the paths that compute none: NLP off, the alternative NLP, or delay
    // confidence below 2.
    for (int k = 0; k < M; ++k) m_g[k] = 1.0f;

    ShiftIn(f->micTime, N, L, mic);
    // The render road feeds a silent far end: its history stays all +0.
    const bool farZero = AllPlusZero(far, L);
    // Once the last N samples are all zero, another shift would change nothing. With N = 1024 and
    // L = 480 the tail counts 480, 960, 1024, so the shift is skipped from the fourth silent frame
    // on.
    if (!(farZero && m_farZeroTail >= N)) ShiftIn(f->farTime, N, L, far);
    m_farZeroTail = farZero ? std::min(N, m_farZeroTail + L) : 0;
    ShiftIn(f->outTime, N, L, nullptr);

    if (m_ec) {
        // The push must come first, as the transform then fills the new row 0. The power history
        // shifts in step, so entry i belongs to the far frame i frames back, and Aec_FarPower must
        // wait for the transform.
        FrqAAEC_PushFarFrame(f, m_H);
        if (N == 1024) {
            if (m_simd) AAEC_wfft_1024_real(f->farTime, FarFrame(f, 0));
            else AAEC_wfft_1024(f->ip, f->farTime, FarFrame(f, 0), false);
        } else {
            AAEC_wfft_384(f->ip, f->farTime, FarFrame(f, 0));
        }
        std::memmove(m_farPowHist + 1, m_farPowHist, sizeof(float) * static_cast<size_t>(m_H - 1));
        m_farPowHist[0] = Aec_FarPower();
    }
    m_ad.farSpec = FarFrame(f, 0);  // the history is a ring: row 0 moves
    if (N == 1024) {
        if (m_simd) AAEC_wfft_1024_real(f->micTime, f->D);
        else AAEC_wfft_1024(f->ip, f->micTime, f->D, false);
    } else {
        AAEC_wfft_384(f->ip, f->micTime, f->D);
    }
    float* X = f->D;
    const float* Y = f->Y;

    // Without cancellation the frame counts as near state 1 with no far activity and zero delay
    // confidence, and the post-filter works on the microphone spectrum itself.
    if (!m_ec) {
        m_nearState = 1;
        m_ad.workSpec = X;
        m_farActivity = 0;
        m_q = 0;
    } else {
        const auto t0 = std::chrono::steady_clock::now();
        m_ad.workSpec = m_E;
        // Runs before the linear filter, which receives the saturated fraction as a confidence
        // value, or 0 when saturation control is off.
        m_satFrac = Aec_CheckMicSpkSaturation(mic, far);
        FrqAAEC_SetMicSaturationConfidecne(f, m_micSatControl ? m_satFrac : 0.0f);
        // Uses the delay of the previous frame, because this frame's estimate is read only after
        // the filter has run.
        m_farActivity = Aec_FarActivity();
        f->laecex = m_laecex ? 1 : 0;
        f->enhanceFarVad = m_enhanceFarVad ? 1 : 0;
        f->lessEcho = m_lessEcho ? 1 : 0;
        m_dtd->laecex = m_laecex ? 1 : 0;
        FrqAAEC_ProcessLinearFilter(f, se, m_farActivity);
        // During warm-up counts 1 to 34 the echo estimate is left out of the error spectrum, so E
        // equals X.
        const float s = (f->warmup >= 1 && f->warmup <= 34) ? 0.0f : 1.0f;
        double sx = 0, se2 = 0;
        m_pitchSpectraKept = false;
        if (m_simd) {
            ErrorSpectrumAvx2(X, Y, s, M, m_E, m_errPow, m_echoPow, &sx, &se2);
        } else {
            ErrorSpectrum(X, Y, s, M, m_E, m_errPow, m_echoPow, &sx, &se2);
        }
        const float c = m_fs == 48000 ? 1.0f / 192 : 1.0f / 72;
        m_pm = c * static_cast<float>(sx);
        m_pe = c * static_cast<float>(se2);
        m_ps = m_ps + 0.8f * (m_pe - m_ps);
        // The peak follows rises at once and is halved after 1000 held frames: a peak of 0.8 drops
        // to 0.4 on the 1001st frame below it. The active-speaker detector compares the error
        // power with it.
        if (m_ps >= m_peak) {
            m_peak = m_ps;
            m_peakHold = 0;
        } else if (m_peakHold >= 1000) {
            m_peak *= 0.5f;
            m_peakHold = 0;
        } else {
            ++m_peakHold;
        }
        ShiftIn(m_linTime, N, L, nullptr);
        FrqAAEC_PostProcess(f, f->ip, m_E, m_linTime, nullptr, m_simd);
        // The decimation reads a fixed span; a shorter buffer (384 points at
        // 48 kHz) gets no pitch analysis.
        if (N >= AAEC_pitch_input_length(m_fs)) {
            AAEC_pitch_detection(m_pitch, m_linTime);
        } else {
            AAEC_pitch_clear_outputs(m_pitch);
        }
        if (echoOut) {
            ShiftIn(m_echoTime, N, L, nullptr);
            FrqAAEC_PostProcess(f, f->ip, Y, m_echoTime, nullptr, m_simd);
        }
        const int d = FrqAAEC_GetDelay(f, 1);
        // Changes of one frame are ignored to keep the delay steady: from 10, an estimate of 11 is
        // dropped and 12 is taken. The confidence is refreshed regardless.
        if (std::abs(d - m_delay) >= 2) m_delay = d;
        m_q = FrqAAEC_GetDelayConfidence(f, 1);
        // Needs the delay just chosen and must precede the detector, which reads m_alignedFar.
        Aec_average_far_buf();
        m_delayValid = m_q > 0 ? 1 : 0;
        AAEC_dtd_calcgain(m_dtd, se, X, Y, m_alignedFar, m_pitch->qualified, m_delayValid, m_farActivity);
        m_echoState = AAEC_dtd_getEchoState(m_dtd) != 0 ? 1 : 0;
        m_echoStateHigh = AAEC_dtd_getEchoStateHighBand(m_dtd) != 0 ? 1 : 0;
        const int ns = AAEC_dtd_getNearState(m_dtd);
        // Folds the detector's four states into three: 0 stays 0, 1 and 2 become 1, and 3 becomes
        // 2. Code that needs the raw state asks the detector again.
        m_nearState = ns == 0 ? 0 : (ns == 1 || ns == 2) ? 1 : 2;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                            .count();
        m_metric.execUs = static_cast<uint16_t>(std::max<long long>(0, us));
    }

    // The joint NLP replaces the classic chain at 48 kHz. It reads 512-bin
    // spectra, so the 384-point layout at 48 kHz (echo cancellation switched
    // back on by the facade) keeps the classic chain.
    m_jointRan = m_jointNlp && m_ec && m_fs == 48000 && N == kJointNlpFftLength;
    if (m_jointRan) {
        const float* F = getDirectFarSpecBuf(f, 2);
        AAEC::setMicSaturationState(m_joint, mic);
        AAEC::setLinearOutVadState(m_joint, m_linTime);
        // If the joint NLP reports failure, nothing is synthesised and outTime holds only what
        // earlier frames left in it. On this road the metrics, comfort noise and active-speaker
        // detector are not run.
        if (AAEC::jointNlpProcessFrame(m_joint, X, F, Y, m_E, m_farActivity, m_q >= 5 ? 1 : 0) == 0) {
            FrqAAEC_PostProcess(f, f->ip, jointNlpOutputSpectrum(m_joint), f->outTime, nullptr, m_simd);
        }
        EmitFrame(out, linearOut, echoOut);
        return;
    }

    // Classic chain.
    // With cancellation off the two spectra are those of the last call, so
    // the tracker keeps the pitches it found in them.
    const bool found = m_track->Process(m_echoPow, M, m_errPow, M, m_dtd->outEchoCoh, m_dtd->micEchoSim,
                                        m_farPlaybackVad != 0, m_pitchSpectraKept);
    m_pitchSpectraKept = true;
    m_ad.pitchFound = found ? 1 : 0;
    // Without a pitch the old voiced and pitchHz values stay in place, so pitchFound has to be
    // checked first.
    if (found) {
        m_ad.voiced = m_track->Voiced() ? 1 : 0;
        m_ad.pitchHz = m_track->OutputPitch();
        m_ad.binsPerHz = static_cast<float>(N) / static_cast<float>(m_fs);
    }
    m_ad.farActivity = 0;
    m_ad.residualEchoWeight = 0.f;
    m_ad.noNear = 0.f;
    // With the alternative NLP the post-filter handles residual echo: the weight is 1 only when
    // the far end is active and the near state is not 1, and 0.3 otherwise.
    if (m_altNlp && m_nlp) {
        m_ad.farActivity = m_farActivity;
        m_ad.residualEchoWeight = m_nearState == 1 ? 0.3f : (m_farActivity ? 1.0f : 0.3f);
        m_ad.noNear = m_nearState == 0 ? 1.0f : 0.0f;
    }
    m_ad.nrOn = m_nr ? 1 : 0;
    // Has to run before the gating and smoothing below, which both read its final gain.
    m_pf->Process(&m_ad);
    float* p = m_pf->FinalGain();
    if (m_nlp) {
        if (!m_altNlp) {
            AAEC_nlp_update_level(m_nlpInst, X, Y);
            if (m_q >= 2) AAEC_nlp_calcgain(m_nlpInst, X, Y, nullptr, m_g);
        }
        Aec_DtdGating(m_q, m_g);
    }

    int count = M;
    // At 48 kHz with 1024 points, bins 428 to 510 are cleared and left out of the gain loop. In
    // the 384-point layout K1 is not below M, so nothing is cleared.
    if (m_ec && !m_fullBand) {
        for (int k = m_K1; k < M; ++k) X[2 * k] = X[2 * k + 1] = 0.f;
        count = std::min(m_K1, M);
    }
    if (m_headset) {
        Aec_HeadsetActivity();
        if (m_farActivity == 1) {
            m_headsetState = AAEC_dtd_getHeadsetState(m_dtd);
            if (m_headsetState == 1) {
                const float* t = m_laecex ? kHeadsetBlend270 : kHeadsetBlend192;
                const int cnt = std::min(std::min(m_dtd->hsCount, m_laecex ? 271 : 193), M);
                for (int k = 0; k < cnt; ++k) {
                    const float c = m_dtd->coh[std::min(k, 269)];
                    // Gain is only raised, towards the coherence: with t = 0.25, g = 0.2 and c =
                    // 0.8 the result is 0.05 + 0.6 = 0.65. Coherence indices stop at 269, so a
                    // later bin reuses that value.
                    if (c > m_g[k]) m_g[k] = m_g[k] * t[k] + c * (1 - t[k]);
                    m_g[k] = std::min(1.0f, std::max(0.0f, m_g[k]));
                }
            }
        }
    }
    m_g[0] = 0.f;
    if (m_altNlp) {
        float sf = 1.f;
        // Saturated echo is cut further, to 0.1 in near state 1 and 0.01 in near state 0. The
        // classic NLP applies the same factor inside Aec_DtdGating, so here it is limited to the
        // alternative one.
        if (m_micSatControl && m_satFrac > 0 && m_nearState != 2 && m_echoState != 0) {
            sf = m_nearState > 0 ? 0.1f : 0.01f;
        }
        if (sf != 1.f) {
            for (int k = 0; k < M; ++k) p[k] *= sf;
        }
    }
    AAECUpdateSmoothedGain(m_g, p);
    X[0] = X[1] = 0.f;
    for (int k = 1; k < count; ++k) {
        X[2 * k] = (X[2 * k] - Y[2 * k]) * m_G[k];
        X[2 * k + 1] = (X[2 * k + 1] - Y[2 * k + 1]) * m_G[k];
    }
    // Runs on the suppressed spectrum before comfort noise is mixed in, so the reported output
    // powers exclude that noise.
    Aec_computeAudioMetric(m_g);
    if (m_cng) ComfortNoise(X);
    FrqAAEC_PostProcess(f, f->ip, X, f->outTime, nullptr, m_simd);
    // The saturation factor scales the post-filter gain for this frame only.
    if (m_ec && m_speaker) {
        AAEC_ActiveSpeakerFrame r;
        r.voiced = m_ad.voiced;
        // Takes the detector's raw state, since the receiver's value 2 would not match the folded
        // m_nearState. auxFlag and auxCount keep their zero defaults.
        r.nearState = AAEC_dtd_getNearState(m_dtd);
        r.echoState = AAEC_dtd_getEchoState(m_dtd);
        r.noiseLevel = m_pf->NoiseLevels()[0];
        r.snr = Get_AEC_SNR();
        r.errorPower = m_pe;
        r.smoothedErrorPower = m_ps;
        r.errorPeak = m_peak;
        AAEC_active_speaker_process(m_speaker, r);
    }
    EmitFrame(out, linearOut, echoOut);
}

// Sends out the first L samples of each synthesis buffer, which the next shift discards. The echo
// signal is refreshed only in frames where the caller asks for it.
void AEC::EmitFrame(float* out, float* linearOut, float* echoOut) {
    const int L = m_L;
    // The clipper leaves |v| <= 0.75 as it is: call it only otherwise (NaN
    // too). Blocks of eight with no such sample are copied whole.
    const float* src = m_frq->outTime;
    auto clip = [&](int i) {
        float v = src[i];
        // The negated comparison is deliberate in effect: NaN fails it and reaches the clipper,
        // which a plain > 0.75 test would miss.
        if (!(std::fabs(v) <= 0.75f)) Clipping(&v);
        out[i] = v;
    };
    int i = 0;
    for (; i + 8 <= L; i += 8) {
        int quiet = 1;
        for (int j = 0; j < 8; ++j) quiet &= std::fabs(src[i + j]) <= 0.75f ? 1 : 0;
        if (quiet) {
            std::memcpy(out + i, src + i, 8 * sizeof(float));
        } else {
            for (int j = 0; j < 8; ++j) clip(i + j);
        }
    }
    for (; i < L; ++i) clip(i);
    if (linearOut) std::memcpy(linearOut, m_linTime, sizeof(float) * static_cast<size_t>(L));
    if (echoOut) std::memcpy(echoOut, m_echoTime, sizeof(float) * static_cast<size_t>(L));
    ++m_frq->frameCounter;
}

// ---- far activity, saturation, metrics ---------------------------------

float AEC::Aec_FarPower() const {
    if (!m_frq) return 0.f;
    const float* F0 = FarFrame(m_frq, 0);
    const int top = m_N / 2 - 1;  // bins past the stored half spectrum are not read
    double s = 0;
    if (m_fs == 48000) {
        // Bins 5 to 196 are 192 bins and 8 to 79 are 72, matching the divisors, so the result is a
        // mean power per bin when none is cut off by top.
        for (int k = 5; k <= std::min(196, top); ++k) s += Pow2(F0 + 2 * k);
        return static_cast<float>(s) * (1.0f / 192);
    }
    for (int k = 8; k <= std::min(79, top); ++k) s += Pow2(F0 + 2 * k);
    return static_cast<float>(s) * (1.0f / 72);
}

int AEC::Aec_FarActivity() {
    const bool ext = m_frq && m_frq->extDelay;
    const int d = m_delay;
    int lo, hi;
    // Searches the power history around the delay, so echo still counts as far activity when the
    // estimate is a few frames off. A delay of 10 looks at entries 6 to 14; near either end of the
    // range a fixed window is used.
    if (d < 4) {
        lo = 0;
        hi = 4;
    } else if (ext && d >= 67) {
        lo = 67;
        hi = 70;
    } else if (!ext && d >= 35) {
        lo = 35;
        hi = 38;
    } else {
        lo = d - 4;
        hi = d + 4;
    }
    hi = std::min(hi, 71);
    float x = 0.f;
    for (int i = lo; i <= hi; ++i) x = std::max(x, m_farPowHist[i]);
    float th;
    if (m_fs == 48000) {
        // The enhanced setting raises the threshold 125 times at either rate, so quiet far-end
        // sound no longer counts as activity.
        th = m_enhanceFarVad ? 0.026041666f : 0.000208333324f;
    } else {
        th = m_enhanceFarVad ? 0.0694444478f : 0.000555555569f;
    }
    m_farVad = x >= th ? 1 : 0;
    // Also stores the far power at the delay itself, clamped into the history, for Aec_DtdGating.
    m_rout = m_farPowHist[std::max(0, std::min(d, 71))];
    return m_farVad;
}

float AEC::Aec_CheckMicSpkSaturation(const float* mic, const float*) {
    const int N = m_N, L = m_L;
    // The flags cover the whole N-sample window, not just the new frame. With 1024/480 one
    // saturated sample can keep the result above zero for up to two more frames.
    std::memmove(m_satFlags, m_satFlags + L, sizeof(uint16_t) * static_cast<size_t>(N - L));
    int clip = 0;
    for (int k = 0; k < L; ++k) {
        m_satFlags[N - L + k] = mic[k] * mic[k] >= 0.99987793f ? 1 : 0;
        // A separate, lower limit applied to the new frame only; it feeds the clip ratio of the
        // online metric.
        if (std::fabs(mic[k]) > 0.9f) ++clip;
    }
    m_clipRatio = static_cast<float>(clip) / static_cast<float>(L);
    int set = 0;
    for (int k = 0; k < N; ++k) set += m_satFlags[k];
    return static_cast<float>(set) * (m_fs == 48000 ? 1.0f / 1024 : 1.0f / 384);
}

void AEC::Aec_average_far_buf() {
    const int N = m_N, H = m_H, d = m_delay;
    // A delay at either end of the history lacks a neighbour, so the edge row is copied alone.
    // Between them three rows are averaged, which tolerates a delay error of one frame.
    if (d <= 0) {
        std::memcpy(m_alignedFar, FarFrame(m_frq, 0), sizeof(float) * static_cast<size_t>(N));
    } else if (d >= H - 1) {
        std::memcpy(m_alignedFar, FarFrame(m_frq, H - 1), sizeof(float) * static_cast<size_t>(N));
    } else {
        const float* a = FarFrame(m_frq, d - 1);
        const float* b = FarFrame(m_frq, d);
        const float* c = FarFrame(m_frq, d + 1);
        for (int i = 0; i < N; ++i) m_alignedFar[i] = (a[i] + b[i] + c[i]) * 0.33333334f;
    }
}

void AEC::Aec_computeAudioMetric(const float*) {
    _tagAecMetric& r = m_metric;
    r.echoState = m_echoState;
    r.nearState = m_nearState;
    r.farVad = m_farVad;
    r.laecex = m_laecex ? 1 : 0;
    r.delayEstEx = (m_frq && m_frq->extDelay) ? 1 : 0;
    const float* X = m_frq->D;
    float p72 = 0.f;
    for (int k = 0; k < 72; ++k) p72 += Pow2(X + 2 * k);
    const int d = m_delay;
    // The counter is tested before this frame is added to it, so updates begin once 301 far-active
    // frames were counted earlier.
    if (r.farActiveFrames > 300 && m_farVad == 1) {
        r.farActiveOutPwr = p72;
        if (m_nearState == 0 && p72 > r.maxFarActiveOutPwr) r.maxFarActiveOutPwr = p72;
        r.smoothDelay = 0.7f * r.smoothDelay + 0.3f * static_cast<float>(d);
        float T = 0.f;
        const FrqFilter& f1 = m_frq->filt[1];
        // Limits the bins to those the filter has storage for.
        const int top = std::min(95, m_frq->capacity - 1);
        for (int k = 3; k <= top; ++k) {
            const float* w = f1.W + static_cast<long>(k) * 12;
            for (int i = 2; i <= 6; ++i) T += w[i] * w[i];
        }
        r.tapEnergy = 0.7f * r.tapEnergy + 0.3f * 0.00358422939f * T;
    }
    r.lowBandOutPwr = 0.7f * r.lowBandOutPwr + 0.3f * p72 / 72.f;
    r.pwrSin = m_dtd->pwrSin;
    r.pwrSout = m_dtd->pwrSout;
    r.pwrEcho = m_dtd->pwrEcho;
    r.corr[0] = m_dtd->corrOutMic;
    r.corr[1] = m_dtd->corrOutEcho;
    r.corr[2] = m_dtd->corrMicEcho;
    r.corr[3] = m_dtd->headsetSim;
    r.micEchoSim = m_dtd->micEchoSim;
    r.echoPwrBin0 = m_pf->SmoothedEchoPower()[0];
    r.snr = Get_AEC_SNR();
    CountUp(r.frames);
    if (r.echoState > 0 || m_nearState > 0) CountUp(r.echoOrNearFrames);
    if (m_farVad == 1) CountUp(r.farActiveFrames);
    if (m_nearState != 0) CountUp(r.nearFrames);
    if (m_farVad == 1 && m_nearState != 0) CountUp(r.dtFrames);
    if (m_satFrac > 0) {
        if (m_echoState == 1) CountUp(r.satEchoFrames);
        if (m_nearState != 1) CountUp(r.satNonOnsetFrames);
    }
    if (r.farActiveFrames > 300) {
        // Sorts the delay into the two lowest and three highest positions, or bin 5 for all
        // between. With H = 40 the delays 37, 38 and 39 go to bins 2, 3 and 4; only bin 5 sets
        // delayStatus to 1.
        const int H = (m_frq && m_frq->extDelay) ? 72 : 40;
        int bin;
        if (d <= 0) {
            bin = 0;
        } else if (d == 1) {
            bin = 1;
        } else if (d == H - 3) {
            bin = 2;
        } else if (d == H - 2) {
            bin = 3;
        } else if (d >= H - 1) {
            bin = 4;
        } else {
            bin = 5;
        }
        CountUp(r.delayHist[bin]);
        r.delayStatus = bin == 5 ? 1 : 0;
        if (std::abs(r.lastDelay - d) >= 2) CountUp(r.delayChanges);
        if (m_echoState == 0) {
            if (m_nearState == 2) {
                r.dtSnr = r.dtSnr + 0.999f * (r.snr - r.dtSnr);
                r.maxDtSnr = std::max(r.maxDtSnr, r.dtSnr);
            } else if (m_nearState == 0) {
                r.quietEchoPwr = r.quietEchoPwr + 0.999f * (r.echoPwrBin0 - r.quietEchoPwr);
            }
        }
    }
    // Stored last, because the change count above compares against the previous frame's delay.
    r.lastDelay = d;
}

void AEC::Get_AEC_Audio_Metric(_tagAecMetric* out) const {
    if (!out) return;
    // The caller's own values of these fields are put back after the copy, so the structure must
    // be initialised before the call.
    const _tagAecMetric keep = *out;
    *out = m_metric;
    out->reserved5 = keep.reserved5;
    out->tapEnergy = keep.tapEnergy;
    out->execUs = keep.execUs;
    out->frames = keep.frames;
    out->echoOrNearFrames = keep.echoOrNearFrames;
    out->smoothDelay = keep.smoothDelay;
    out->maxFarActiveOutPwr = m_metric.maxFarActiveOutPwr * (1.0f / 191);
}

void AEC::Get_AEC_Audio_Metric_Online(_tagAecMetricPower* p, float* clip, float* other) const {
    if (p) {
        p->micPwr = m_dtd ? m_dtd->wbMic : 0.f;
        p->outPwr = m_dtd ? m_dtd->wbOut : 0.f;
        p->zero = m_metric.reserved5;
        p->alignedFarPwr = m_dtd ? m_dtd->wbFar : 0.f;
    }
    if (clip) *clip = m_clipRatio;
    if (other) *other = 0.f;
}

void AEC::Get_AEC_Audio_Metric_Summary(tagQixAlphaAecInfo* out) const {
    if (!out) return;
    const _tagAecMetric& r = m_metric;
    out->delayChanges = r.delayChanges;
    // A zero denominator yields 0. The activity ratios are relative to frames with echo or near
    // speech, not to all frames, so they can exceed 1: 900 far-active over 300 such frames give 3.
    out->echoOrNearRatio = r.frames ? static_cast<float>(r.echoOrNearFrames) / static_cast<float>(r.frames) : 0.f;
    const int32_t act[4] = {r.farActiveFrames, r.nearFrames, r.dtFrames, r.satEchoFrames};
    for (int i = 0; i < 4; ++i) {
        out->activity[i] =
            r.echoOrNearFrames ? static_cast<float>(act[i]) / static_cast<float>(r.echoOrNearFrames) : 0.f;
    }
    out->trackers[0] = r.quietEchoPwr;
    out->trackers[1] = r.dtSnr;
    out->maxFarActiveOutPwr = r.maxFarActiveOutPwr * 0.00523560215f;
    out->tapEnergy = r.tapEnergy;
    out->smoothDelay = r.smoothDelay;
    for (int i = 0; i < 6; ++i) out->delayHist[i] = r.delayHist[i];
    out->execUs = r.execUs;
    out->laecex = r.laecex;
    out->delayEstEx = r.delayEstEx;
}

// ---- gain shaping and comfort noise ------------------------------------

void AEC::Aec_DtdGating(int q, float* g) {
    const float* p = m_pf->FinalGain();
    if (!m_altNlp) {
        m_echoFlag = m_echoState;
        const bool strong = m_win7se && m_rout > 0.1f && m_pm > 0.1f && 0.6f * m_pm > m_pe;
        float a = 1, b = 1, c = 1;
        // Extra attenuation needs a confidence of at least 4 and a far power of at least 0.1;
        // below either, all three factors stay 1.
        if (q >= 4 && !(m_rout < 0.1f)) {
            if (strong) {
                a = b = c = 0.001f;
            } else {
                a = 0.25f;
                b = 1.0f;
                c = 0.707f;
            }
        }
        float s = 1;
        // During echo, a applies with no near speech, b in near state 2 and c in near state 1, so
        // double talk passes unattenuated unless the strong case holds.
        if (m_echoState == 1) s = m_nearState == 0 ? a : (m_nearState == 2 ? b : c);
        float m = 1;
        if (m_micSatControl && m_satFrac > 0 && m_nearState != 2 && m_echoState != 0) {
            m = m_nearState > 0 ? 0.1f : 0.01f;
        }
        const int K1 = std::min(m_K1, m_M), K2 = std::min(m_K2, m_M);
        if (q <= 1) {
            s = 1;
            for (int k = 0; k < K1; ++k) g[k] = 1.0f;
        } else if (m_rout < 0.02f) {
            // A weak far end fades mild suppression out: m_rout = 0.01 gives w = 0.5 and lifts a
            // gain of 0.6 to 0.8. Gains of 0.5 or less are kept.
            const float w = std::min(1.0f, std::max(0.0f, 50.f * m_rout));
            for (int k = 0; k < K1; ++k) {
                if (g[k] > 0.5f) g[k] = g[k] * w + (1 - w);
            }
        }
        // Below K2 the stricter of the two gains wins; from K2 to K1 the post-filter decides
        // alone.
        for (int k = 0; k < K2; ++k) g[k] = std::min(p[k], g[k] * m * s);
        for (int k = K2; k < K1; ++k) g[k] = p[k];
    }
    // Applies with either suppressor, unlike the block above.
    if (m_echoStateHigh == 1 && !m_fullBand) {
        for (int k = std::min(m_K2, m_M); k < std::min(m_K1, m_M); ++k) g[k] = 0.f;
    }
}

void AEC::AAECUpdateSmoothedGain(const float* g, const float* p) {
    auto fl = [](float x) { return x > 0.01f ? x : 0.01f; };
    const float h0 = 0.05f, h1 = 0.9f;
    const int M = m_M, K2 = std::min(m_K2, M - 1);
    const bool headsetMode = m_headset && m_headsetState == 1 && Aec_FarActivity() != 0;
    const float* src = p;
    if (headsetMode) src = m_pf->NoiseLevels()[0] > 1e-6f ? m_pf->NoiseReducerGain() : g;
    // The floored gains go to a buffer first, so both smoothing loops are
    // plain element-wise passes that vectorise (same values, same order).
    float* __restrict G = m_G;
    float* __restrict f = m_floored;
    // Bin 1 is smoothed over time only. The other bins also blend in 5 % of each neighbour; an old
    // gain of 1 with floored new gains of 0.01 falls to 0.208 in one frame.
    G[1] = 0.2f * G[1] + 0.8f * fl(src[1]);
    int start = 2;
    if ((headsetMode || m_altNlp) && K2 >= 3) {
        // Filled up to K2 inclusive because the next loop reads the neighbour at k + 1.
        for (int k = 1; k <= K2; ++k) f[k] = fl(src[k]);
        for (int k = 2; k < K2; ++k) G[k] = 0.2f * G[k] + 0.8f * (h0 * f[k - 1] + h1 * f[k] + h0 * f[k + 1]);
        start = K2;
    }
    // Starts one bin early to supply the left neighbour, and overwrites the entries near K2 with
    // the minimum of p and g. It must therefore follow the low-band loop.
    for (int k = start - 1; k <= M - 1; ++k) f[k] = fl(std::min(p[k], g[k]));
    for (int k = start; k <= M - 2; ++k) G[k] = 0.2f * G[k] + 0.8f * (h0 * f[k - 1] + h1 * f[k] + h0 * f[k + 1]);
    // The top bin has no right neighbour: it takes the gain of bin M - 3 directly, without
    // smoothing.
    G[M - 1] = fl(std::min(p[M - 3], g[M - 3]));
}

void AEC::AAECGainFeedback(float* g, float ref) const {
    const float* X = m_frq->D;
    double s = 0;
    for (int k = 1; k < m_M; ++k) s += Pow2(X + 2 * k);
    const float P = static_cast<float>(2.0 * s / (static_cast<double>(m_N) * m_N)) + 1e-12f;
    // Maps the power ratio 0.1 to 0.25 onto 0 to 1: a ratio of 0.175 gives r = 0.5 and a boost of
    // about 1.34. A reference that is not positive gives the full boost of 1.8.
    float r = ref > 0 ? (P / ref - 0.1f) / 0.15f : 666.f;
    r = std::min(1.f, std::max(0.f, r));
    const float e = std::pow(1.8f, r);
    for (int k = 1; k < m_M; ++k) {
        // Gains up to 0.4 become 0 and those from 0.7 keep their full value: 0.55 is halved before
        // the boost. Results are not limited to 1.
        const float v = std::min(1.f, std::max(0.f, (g[k] - 0.4f) / 0.29999998f));
        g[k] = g[k] * e * v;
    }
}

void AEC::ComfortNoise(float* X) {
    const float* n = m_pf->NoiseLevels();
    const float* p = m_pf->FinalGain();
    float a;
    // Comfort noise fades as the measured noise grows: full weight up to 3e-7, 0.1 at 3e-6 and
    // none above 0.001.
    if (n[0] > 0.001f) {
        a = 0.f;
    } else if (n[0] > 3e-7f) {
        a = 3e-7f / n[0];
    } else {
        a = 1.f;
    }
    const int K2 = std::min(m_K2, m_M);
    // Returning here leaves the smoothed level and the noise register untouched. The mix also
    // requires at least two bins, since it starts at bin 1.
    if (a <= 1e-10f || K2 < 2) return;
    const AAEC_ComfortMix mix{m_cn, m_cnLevel, n, p, m_g, X, K2, a, m_nr};
    if (m_simd) {
        AAEC_comfortnoise_mix_avx2(mix);
    } else {
        AAEC_comfortnoise_mix(mix);
    }
}

}  // namespace AAEC
