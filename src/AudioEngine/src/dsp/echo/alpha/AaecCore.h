#pragma once
// Core of the alpha echo canceller: owns the linear filter with delay
// estimation and the stages after it, keeps the switches that select
// between them, and runs one analysis frame (160 or 480 samples) through
// them in Aec_ProcessFrame: windowed FFTs, saturation check, far-end
// activity, linear cancellation, then either the joint NLP (its switch and
// echo cancellation on, 48 kHz with the 1024-point layout) or the classic
// chain (gain shaping, band limit, metrics, comfort noise), and the inverse
// FFT with overlap-add and a soft clip. Output lags the microphone by N - L
// samples (544 at 48 kHz, 224 at 16 kHz).
//
// Threads:
//  1. Construction, Aec_Init and Aec_Free allocate; run them off the audio
//     thread.
//  2. Aec_ProcessFrame, the setters and the getters run on one thread at a
//     time (the record-processing thread); the caller serialises them. A
//     frame allocates nothing, takes no lock and writes no trace.
//
// Ownership: the core owns every component and array; pointers it hands out
// (Linear(), records) live until Aec_Free or destruction.
//
//   AAEC::AEC::_tagAaecConfigParam cfg{};   // zero lengths: chosen by rate
//   AAEC::AEC core(&cfg, 48000);
//   if (!core.Valid()) ...;
//   core.Aec_ProcessFrame(mic480, far480, out480, linear480, nullptr);
#include "dsp/echo/alpha/AaecActiveSpeaker.h"
#include "dsp/echo/alpha/AaecComfortNoise.h"
#include "dsp/echo/alpha/AaecDtd.h"
#include "dsp/echo/alpha/AaecJointNlp.h"
#include "dsp/echo/alpha/AaecNlp.h"
#include "dsp/echo/alpha/AaecPitch.h"
#include "dsp/echo/alpha/AaecRecord.h"
#include "dsp/echo/alpha/FrqAaec.h"
#include "dsp/echo/alpha/PostFilter.h"

#include <cstdint>

namespace AAEC {

// Processor features read once with CPUID (leaves 1, 7, 0x80000001).
struct AAEC_CPUID {
    bool mmx = false, longMode = false, lzcnt = false, sse = false, sse2 = false, sse3 = false, ssse3 = false,
         sse41 = false, sse42 = false, sse4a = false, aes = false, avx = false, xop = false, fma = false,
         fma4 = false, avx2 = false, avx512f = false, avx512cd = false, avx512pf = false, avx512er = false,
         avx512vl = false, avx512bw = false, avx512dq = false, avx512ifma = false, avx512vbmi = false;
};
void chk_cpuid(AAEC_CPUID* out);
void get_cpuid(int* regs, int leaf);

class AEC {
public:
    struct _tagAaecConfigParam {
        uint8_t hasParams = 0;
        int32_t nlp_AES_mode = 3;
        float nr_gain_scaling = 1.0f;
        float cng_gain = 1.0f;
        int32_t fftLength = 0;    // 0: chosen by rate
        int32_t frameLength = 0;  // 0: chosen by rate
    };

    // fs: 16000 or 48000 (any other rate runs the 16 kHz layout).
    AEC(_tagAaecConfigParam* config, int fs);
    ~AEC();
    AEC(const AEC&) = delete;
    AEC& operator=(const AEC&) = delete;

    // True when every component was built.
    bool Valid() const { return m_frq != nullptr; }

    int Aec_Free();
    int Aec_Init();
    // One frame of L samples; mic, far and out are required (a null one: no-op).
    void Aec_ProcessFrame(const float* mic, const float* far, float* out, float* linearOut, float* echoOut);

    void Set_AEC_NR_Flag(bool v) { m_nr = v; }
    void Set_AEC_LAECex_Flag(bool v);
    void Set_AEC_LessEcho_Flag(bool v);
    void Set_AEC_JointNLP_Flag(bool v) { m_jointNlp = v; }
    void Set_AEC_FullBand_Flag(bool v);
    void Set_AEC_PELKNLP_Flag(bool v) { m_altNlp = v ? 1 : 0; }
    void Set_AEC_PitchDetection_Flag(bool v) { m_pitchDetection = v; }
    void Set_AEC_EnhanceFarEndVAD_flag(bool v) { m_enhanceFarVad = v; }
    void Set_AEC_Headset_flag(bool v) { m_headset = v; }
    void Set_AEC_NLP_Flag(bool v) { m_nlp = v; }
    void Set_AEC_NoiseGating_Flag(bool v) { m_noiseGating = v; }
    void Set_AEC_CNG_Flag(bool v) { m_cng = v; }
    void Set_AEC_Win7_SE_Mode(bool v) { m_win7se = v; }
    void Set_AEC_DelayEstEx_Flag(bool v);
    void Set_AEC_NR_OFF(bool v) { m_nr = v; }
    void Set_AEC_MicSaturationControl(bool v) { m_micSatControl = v; }
    void Set_AEC_EC(bool v) { m_ec = v; }  // the facade's SetFlags 0 and 1
    void Set_AEC_NR_Frozen(bool v) { m_ad.nrFreeze = v ? 1 : 0; }
    void Set_AEC_Far_playback_Vad(int v) { m_farPlaybackVad = v; }
    void Clear_AEC_Echo_Delay_Status();

    int Aec_FarActivity();
    float Aec_FarPower() const;
    float Aec_CheckMicSpkSaturation(const float* mic, const float* far);
    void Aec_average_far_buf();
    void Aec_computeAudioMetric(const float* unused);
    void Aec_DtdGating(int q, float* g);
    void AAECUpdateSmoothedGain(const float* g, const float* p);
    void AAECGainFeedback(float* g, float ref) const;

    float Get_AEC_SNR() const;
    float Get_AEC_Noise_Power() const;
    int Get_AEC_DTD_Echo_State() const { return m_echoState; }
    int Get_AEC_DTD_Echo_State_High_Band() const { return m_echoStateHigh; }
    int Get_AEC_DTD_Near_State() const { return m_nearState; }
    int Get_AEC_Echo_Flag() const { return m_echoFlag; }
    int Get_AEC_Echo_Delay() const { return m_delay; }
    int Get_AEC_Aligned_Far_Index() const { return m_frq ? m_frq->filt[0].peakBlock : 0; }
    int Get_AEC_Echo_Delay_Valid_Flag() const { return m_delayValid; }
    uint8_t Get_AEC_Echo_Delay_Status() const { return m_metric.delayStatus; }
    int Get_AEC_Far_Vad() const { return m_farVad; }
    int Get_AEC_Far_playback_Vad() const { return m_farPlaybackVad; }
    bool Get_AEC_MicSaturationControl() const { return m_micSatControl; }
    bool Get_AEC_Win7_SE_Mode() const { return m_win7se; }
    int Get_AEC_headset_state() const { return AAEC_dtd_getHeadsetState(m_dtd); }
    int Get_AEC_active_speaker_state() const { return Get_active_speaker_state(m_speaker); }
    int Get_AEC_active_speaker_state_fast() const { return Get_active_speaker_state_fast(m_speaker); }
    int Get_AEC_active_speaker_state_simple() const { return Get_active_speaker_state_simple(m_speaker); }
    int Get_AEC_active_speaker_duration_thrsh() const { return Get_active_speaker_duration_thrsh(m_speaker); }
    int Get_AEC_active_speaker_duration_gap() const { return Get_active_speaker_duration_gap(m_speaker); }
    float Get_AEC_active_speaker_likelihood() const { return Get_active_speaker_likelihood(m_speaker); }
    float Get_AEC_active_speaker_likelihood_thrsh() const { return Get_active_speaker_likelihood_thrsh(m_speaker); }
    int Get_AEC_active_speaker_duration_thrsh_fast() const { return Get_active_speaker_duration_thrsh_fast(m_speaker); }
    int Get_AEC_active_speaker_duration_gap_fast() const { return Get_active_speaker_duration_gap_fast(m_speaker); }
    float Get_AEC_active_speaker_likelihood_fast() const { return Get_active_speaker_likelihood_fast(m_speaker); }
    float Get_AEC_active_speaker_likelihood_thrsh_fast() const {
        return Get_active_speaker_likelihood_thrsh_fast(m_speaker);
    }
    bool Get_AEC_active_speaker_is_enable() const { return Get_active_speaker_is_enable(m_speaker); }
    void Set_AEC_active_speaker_is_enable(bool v) { Set_active_speaker_is_enable(m_speaker, v); }
    void Set_AEC_active_speaker_duration_thrsh(int v) { Set_active_speaker_duration_thrsh(m_speaker, v); }
    void Set_AEC_active_speaker_duration_gap(int v) { Set_active_speaker_duration_gap(m_speaker, v); }
    void Set_AEC_active_speaker_likelihood_thrsh(float v) { Set_active_speaker_likelihood_thrsh(m_speaker, v); }
    void Set_AEC_active_speaker_duration_thrsh_fast(int v) { Set_active_speaker_duration_thrsh_fast(m_speaker, v); }
    void Set_AEC_active_speaker_duration_gap_fast(int v) { Set_active_speaker_duration_gap_fast(m_speaker, v); }
    void Set_AEC_active_speaker_likelihood_thrsh_fast(float v) {
        Set_active_speaker_likelihood_thrsh_fast(m_speaker, v);
    }
    void Clear_AEC_active_speaker_state() { AAEC_active_speaker_clear(m_speaker); }
    void Clear_AEC_active_speaker_state_fast() { AAEC_active_speaker_clear_fast(m_speaker); }
    float Get_AEC_Rout() const { return m_rout; }
    bool Get_AEC_EC() const { return m_ec; }
    bool Get_AEC_NR() const { return m_nr; }
    bool Get_AEC_NLP() const { return m_nlp; }
    bool Get_AEC_CNG() const { return m_cng; }
    bool Get_AEC_LAECex() const { return m_laecex; }
    bool Get_AEC_FullBand() const { return m_fullBand; }
    bool Get_AEC_LessEcho() const { return m_lessEcho; }
    bool Get_AEC_AltNlp() const { return m_altNlp != 0; }
    bool Get_AEC_Headset() const { return m_headset; }
    bool Get_AEC_EnhanceFarEndVAD() const { return m_enhanceFarVad; }
    bool Get_AEC_JointNLP() const { return m_jointNlp; }
    uint8_t Get_AEC_NR_Frozen() const { return m_ad.nrFreeze; }

    void Get_AEC_Audio_Metric(_tagAecMetric* out) const;
    void Get_AEC_Audio_Metric_Online(_tagAecMetricPower* p, float* clip, float* other) const;
    void Get_AEC_Audio_Metric_Summary(tagQixAlphaAecInfo* out) const;

    // Lengths and layout.
    int FrameLength() const { return m_L; }
    int FftLength() const { return m_N; }
    int Bins() const { return m_M; }
    int BandBins() const { return m_K1; }
    int NlpBins() const { return m_K2; }
    int HistoryLength() const { return m_H; }
    int SampleRate() const { return m_fs; }
    const _tagAaecConfigParam& Config() const { return m_cfg; }
    FrqAAEC* Linear() { return m_frq; }
    const aecdata& Record() const { return m_ad; }
    CPostFilter* PostFilter() { return m_pf; }
    AAEC_DTD* Detector() { return m_dtd; }
    AAEC_NLP* ClassicNlp() { return m_nlpInst; }
    JointNlpStruct* JointNlp() { return m_joint; }
    // True when this frame ran the joint NLP in place of the classic chain.
    bool JointNlpRan() const { return m_jointRan; }
    const AAEC_ACTIVE_SPEAKER* ActiveSpeaker() const { return m_speaker; }
    AAEC_PITCH* PitchDetector() { return m_pitch; }
    AAEC_COMFORTNOISE* ComfortNoiseRecord() { return m_cn; }
    CPitchTrack* PitchTracker() { return m_track; }
    const float* NlpGain() const { return m_g; }
    void Aec_HeadsetActivity() { AAEC_dtd_setHeadsetState(m_dtd); }
    // The facade's Reset: double-talk detector and linear filter.
    void ResetDetectorAndFilter();
    const float* SmoothedGain() const { return m_G; }
    float SaturationFraction() const { return m_satFrac; }
    float MicClipRatio() const { return m_clipRatio; }
    float MicPower() const { return m_pm; }
    float ErrorPower() const { return m_pe; }
    float SmoothedErrorPower() const { return m_ps; }
    float ErrorPowerPeak() const { return m_peak; }
    // Test seam: the states the double-talk detector reported last.
    void SetDetectorStatesForTest(int echoState, int nearState, int highBand) {
        m_echoState = echoState;
        m_nearState = nearState;
        m_echoStateHigh = highBand;
    }
    void SetDelayForTest(int d) { m_delay = d; }

private:
    void Aec_Create(_tagAaecConfigParam* config, int fs);
    void ComfortNoise(float* X);
    // Output steps shared by both chains: clipped output, linear and echo
    // outputs, frame count.
    void EmitFrame(float* out, float* linearOut, float* echoOut);

    _tagAaecConfigParam m_cfg{};
    int m_fs = 16000;
    int m_L = 160, m_N = 384, m_overlap = 224, m_M = 191, m_K1 = 191, m_K2 = 180, m_H = 40;
    bool m_simd = false;

    // switches
    bool m_nr = true, m_jointNlp = false, m_nlp = true, m_noiseGating = false, m_cng = true, m_ec = true;
    bool m_laecex = false, m_fullBand = false, m_enhanceFarVad = true, m_headset = true, m_pitchDetection = true;
    bool m_delayEstEx = false, m_lessEcho = false, m_micSatControl = true, m_win7se = false;
    uint8_t m_altNlp = 1;

    // per-frame state
    int m_delay = 0, m_delayValid = 1, m_echoFlag = 0, m_echoState = 0, m_nearState = 0, m_headsetState = 0;
    int m_echoStateHigh = 0, m_farVad = 0, m_farPlaybackVad = 0, m_farActivity = 0, m_q = 0;
    float m_rout = 0, m_pm = 0, m_pe = 0, m_ps = 0, m_peak = 0, m_satFrac = 0, m_clipRatio = 0;
    int m_peakHold = 0;

    FrqAAEC* m_frq = nullptr;
    uint16_t* m_satFlags = nullptr;  // N
    float* m_g = nullptr;            // NLP gain, M
    float* m_errPow = nullptr;       // M
    float* m_echoPow = nullptr;      // M
    // m_echoPow and m_errPow are as the pitch tracker last read them (the
    // cancellation branch writes them; with it off they stay as they were).
    bool m_pitchSpectraKept = false;
    // Trailing samples of the far history known to be +0 (at most N): once
    // it is all +0, shifting in a +0 frame leaves it as it is.
    int m_farZeroTail = 0;
    float* m_E = nullptr;            // N
    float* m_linTime = nullptr;      // N
    float* m_echoTime = nullptr;     // N
    float* m_alignedFar = nullptr;   // N
    float* m_cnLevel = nullptr;      // N/2 + 1
    float* m_G = nullptr;            // N/2 + 1
    float* m_floored = nullptr;      // N/2 - 1: gains at their floor for the smoothing
    float* m_farPowHist = nullptr;   // 72
    CPostFilter* m_pf = nullptr;
    AAEC_DTD* m_dtd = nullptr;
    AAEC_NLP* m_nlpInst = nullptr;
    JointNlpStruct* m_joint = nullptr;
    bool m_jointRan = false;
    AAEC_PITCH* m_pitch = nullptr;
    CPitchTrack* m_track = nullptr;
    AAEC_ACTIVE_SPEAKER* m_speaker = nullptr;  // may stay null: then no speaker state
    AAEC_COMFORTNOISE* m_cn = nullptr;

    _tagAecMetric m_metric{};
    aecdata m_ad{};
};

}  // namespace AAEC
