/*
 * Adapts a gain in dB so that speech comes out near a target level, and limits the result sample
 * by sample. For each frame DoNewAgcProcessV2 gets a VAD value, derives the speech, silence, echo
 * and far-talker flags from it, updates the speech level, turns the distance from the target into
 * a step and applies it. The order matters, as later stages read flags set by earlier ones.
 * CalculateFtFlag and CalculateOrbianSnr compare a reference with a signal and write SNR values
 * into the parameters. m_fPrevGain and the power histories link the frames.
 */
#include "dsp/gain/NewDagcV2.h"

#include <algorithm>
#include <iterator>
#include <cmath>
#include <cstring>

#include "dsp/gain/NeuralVadSeam.h"
#include "dsp/gain/NewAgcForVad.h"

namespace {
inline float Clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline float Sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
}  // namespace

// Takes a power. Negative input counts as 0, and the added 1e-10 makes silence -100 dB instead of
// minus infinity.
float CNewDagcV2::Db(float x) { return 10.0f * std::log10(std::max(x, 0.0f) + 1e-10f); }

CNewDagcV2::CNewDagcV2(int sampleRate, bool externalVad)
    : m_bExternalVad(externalVad), m_nFrameLen(sampleRate / 100), m_nSampleRate(sampleRate) {
    if (m_nFrameLen < 0) m_nFrameLen = 0;
    if (!m_bExternalVad) {
        m_pVadWork = new float[kMaxFrame]();
        m_hVad = dsp_gain::NeuralVadInitialize(sampleRate, dsp_gain::kVadVariantSmall,
                                              dsp_gain::kVadFlag10ms);
        m_pPreGain = new NewAgcForVad();
        m_pPreGain->RvnPreAgcParaInit(std::min(m_nFrameLen, kMaxFrame));
    }
    // These lengths are tied to code further down: 500, 50 and 15 are also the divisors applied to
    // the sums, and _SmoothFarTalkerFlag reads lag 999 of the two histories of 1000. Change them
    // together.
    m_adapting.Init(500, false, true);
    m_peaks.Init(500, false, false);
    m_peaks.ConfigureWindow(0, 50, 300, 51);
    m_peaks.ConfigureWindow(1, 10, 300, 51);
    m_recentSpeech.Init(15, false, true);
    m_snrHistory.Init(1000, false, false);
    m_powerHistory.Init(1000, false, false);
    m_candidates.Init(50, false, true);
    m_ftVoice.Init(500, false, true);
    ResetAgc();
}

CNewDagcV2::~CNewDagcV2() {
    dsp_gain::NeuralVadTerminate(m_hVad);
    delete[] m_pVadWork;
    delete m_pPreGain;
}

void CNewDagcV2::InitShortTermStats() {
    m_fFtAttenuation = 1.0f;
    m_nFtVoiceCount = 0;
    m_fFtTimer = 0.0f;
    m_fSmoothedVad = 0.5f;
    m_fSmoothedSpeechPower = 0.0025f;
    m_ftVoice.Reset();
    m_candidates.Reset();
    m_snrHistory.Reset();
    m_powerHistory.Reset();
}

// Runs when the mode changes away from 1, the mode in which the far-talker flag is updated.
// Without it a flag set there would stay on and keep the gain from adapting.
void CNewDagcV2::ResetSTParams() {
    m_bFarTalker = false;
    InitShortTermStats();
}

void CNewDagcV2::ResetAgc() {
    m_nAdaptCount = m_nAdaptRun = 0;
    m_fGain = m_fPrevGain = 0.0f;
    m_bShortTermAdapted = m_bSettled = false;
    // This power is -26 dB, in step with the m_fSpeechLevel set further down.
    m_fSpeechPower = 0.0025118859f;
    m_bFarTalker = m_bLongFarTalker = false;
    m_adapting.Reset();
    std::fill(std::begin(m_aSlowPower), std::end(m_aSlowPower), 0.0f);
    m_fFastPower = m_fHeldPower = m_fRunWeight = m_fEnvelope = 0.0f;
    // The peak history keeps its sorted windows, emptied.
    m_peaks.Clear();
    m_fNoisePower = m_fGatedPower = 0.0f;
    std::fill(std::begin(m_aFactors), std::end(m_aFactors), 1.0f);
    std::fill(std::begin(m_aQuiet), std::end(m_aQuiet), 0);
    m_bSilence = m_bSpeech = m_bStrongSpeech = false;
    m_nFtRun = 0;
    m_bSnrOk = false;
    std::fill(std::begin(m_aSpeechFlags), std::end(m_aSpeechFlags), 0);
    m_fOptimalPower = 0.0025f;
    m_recentSpeech.Reset();
    m_bAllSpeech = m_bLongRun = m_bRecentRun = m_bSparse = m_bQuietRecently = false;
    m_nSpeechRunTotal = 0;
    m_bOptimalMode = m_bLimiterEngaged = m_bSpeechPresent = false;
    m_nAbsence = 0;
    m_bSlowMode = false;
    m_nSlowCount = 0;
    m_bNearTalk = false;
    m_fGainHint = 0.0f;
    m_nEchoHold = 0;
    m_bEchoHoldActive = false;
    std::fill(std::begin(m_aFramePower), std::end(m_aFramePower), 0.0f);
    m_nL2sCount = 0;
    m_fL2sStep = 0.01f;
    m_bNotL2s = false;
    m_fSpeechLevel = -26.0f;
    m_fAdaptiveFactor = 1.0f;
    std::fill(std::begin(m_aRefHistory), std::end(m_aRefHistory), 0.0f);
    m_nRefWrite = -1;
    std::fill(std::begin(m_aDelayedRef), std::end(m_aDelayedRef), 0.0f);
    InitShortTermStats();
    m_nMinAdaptRun = 2;
    m_fMaxGain = 40.0f;
    m_fMinGain = -10.0f;
    m_fLimiterThreshold = 0.019952619f;
    m_bMode2 = m_bMode03 = false;
    m_fSpeechVadThreshold = 0.7f;
    m_nSilenceCountThreshold = 10;
    m_fQuietVadThreshold = 0.35f;
    m_fQuietFraction = 0.5f;
    m_aSlowAvg[0] = m_aSlowAvg[1] = m_aFastAvg[0] = m_aFastAvg[1] = 0.0f;
    m_nSnrWarmup = 0;
    m_nProcessingDelay = 0;
    std::fill(std::begin(m_aVadValues), std::end(m_aVadValues), 0.0f);
    m_fFramePower = 0.0f;
    m_bFtInput = false;
    m_fSlowSnr = m_fFastSnr = -10.0f;
    m_fResidual = 0.0f;
    m_fFtSnrThreshold = 0.0f;
    m_bEcho = m_bMode3 = m_bLowTarget = false;
    // Makes the next frame with a mode from 0 to 3 run _UpdateConfig, which fills the step curve
    // values that this reset does not touch.
    m_nLastMode = -1;
}

// The next frame steps on from this gain, at full step size because short-term adaptation counts
// as done. m_fEnvelope is not moved, so the gain heard slides towards the new value; the limits
// are applied in _ApplyGain.
void CNewDagcV2::SetOptimalGain(float dB) {
    m_fPrevGain = dB;
    m_bShortTermAdapted = true;
}

// Called when the mode changes, so p.lowTarget is taken on entry to mode 1. The limiter thresholds
// are powers: 0.0316 is -15 dB and 0.01995 is -17 dB.
void CNewDagcV2::_UpdateConfig(const tag_NewDagcControlParameters& p) {
    if (p.mode == 3) {
        m_fMaxGain = 20.0f;
        m_fMinGain = -15.0f;
        m_fDepth = 1.0f;
        m_fWidth = 0.2f;
        m_fExponent = 1.5f;
        m_fScale = 15.0f;
        m_fLimiterThreshold = 0.031622779f;
        m_bMode3 = true;
        m_bMode2 = false;
        m_bMode03 = true;
        return;
    }
    if (!m_bExternalVad) {
        m_fMaxGain = 40.0f;
        m_fMinGain = -10.0f;
        m_fDepth = 1.0f;
        m_fWidth = 0.2f;
        m_fExponent = 1.5f;
        m_fScale = 15.0f;
        m_fLimiterThreshold = 0.031622779f;
    } else {
        m_fMaxGain = 4.0f;
        m_fMinGain = -1.0f;
        m_fDepth = 1.0f;
        m_fWidth = 0.25f;
        m_fExponent = 1.0f;
        m_fScale = 5.0f;
        m_fLimiterThreshold = 0.019952619f;
    }
    m_bMode3 = false;
    if (p.mode == 0) {
        m_bMode03 = true;
        m_bMode2 = false;
    } else if (p.mode == 1) {
        m_bMode03 = m_bMode2 = false;
        m_bLowTarget = p.lowTarget != 0;
    } else if (p.mode == 2) {
        m_bMode2 = true;
        m_bMode03 = false;
    }
}

int CNewDagcV2::DoNewAgcProcessV2(const float* in, float* out, int n,
                                  tag_NewDagcControlParameters params, float* vad,
                                  float& gainHint, float& gainDb, bool& nearTalk, bool& farTalk,
                                  float& adaptiveFactor, float* adaptiveFactors) {
    // The upper bound matters because m_aVadValues is filled with one entry per sample.
    if (!in || !out || !vad || n < 2 || n > kMaxFrame) return -1;
    if (!m_bExternalVad && (!m_hVad || !m_pPreGain)) {
        if (out != in) std::memmove(out, in, sizeof(float) * n);
        return -1;
    }
    if (params.mode != m_nLastMode) {
        _UpdateConfig(params);
        if (m_nLastMode == 1) ResetSTParams();
        m_nLastMode = params.mode;
    }
    // With its own VAD the instance takes the SNR values from the parameters; with an external one
    // it keeps those that SnrUpdate and CalculateFtFlag stored in it.
    if (!m_bExternalVad) {
        m_bFtInput = params.farTalkerFlag != 0;
        m_fFastSnr = params.fastSnr;
        m_fSlowSnr = params.slowSnr;
        m_fResidual = params.residualLevel;
        m_nProcessingDelay = params.processingDelay;
        // The fast SNR is judged against a limit 15 dB under the slow one: a slow SNR of 12 gives
        // -3, and 30 is held at 5.
        m_fFtSnrThreshold = Clamp(m_fSlowSnr - 15.0f, -10.0f, 5.0f);
        FillVadInput(in, n);
        dsp_gain::NeuralVadProcess(m_hVad, m_pVadWork, vad);
    }
    const float v0 = vad[0];
    // All samples get the same value, so the fractions computed below are either 0 or 1.
    for (int i = 0; i < n; ++i) m_aVadValues[i] = v0;

    m_bEcho = params.echoIndicator != 0;
    _HoldEcho();

    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(in[i]) * in[i];
    m_fFramePower = static_cast<float>(acc / n);

    int above = 0, notQuiet = 0;
    for (int i = 0; i < n; ++i) {
        if (m_aVadValues[i] > m_fSpeechVadThreshold) ++above;
        if (!(m_aVadValues[i] > m_fQuietVadThreshold)) ++notQuiet;
    }
    _SmoothVad(static_cast<float>(above) / n);

    std::memmove(m_aQuiet, m_aQuiet + 1, sizeof(int32_t) * 19);
    // Despite its name, notQuiet counts samples at or below the quiet threshold, so 1 marks a
    // quiet frame. Silence then needs more than m_nSilenceCountThreshold of the last 20 frames,
    // which is 11 with the value set by ResetAgc.
    m_aQuiet[19] = (static_cast<float>(notQuiet) / n) >= m_fQuietFraction ? 1 : 0;
    int quiet = 0;
    for (int q : m_aQuiet) quiet += q;
    m_bSilence = quiet > m_nSilenceCountThreshold;

    // Must run before _UpdateAdaptionTime and the stages after it, which hold their state while
    // m_bFarTalker is set.
    if (params.mode == 1) _SmoothFarTalkerFlag(v0);
    _UpdateAdaptionTime();

    if (!m_bSpeech || m_bFarTalker) {
        // m_bSpeechPresent drops on the 2500th frame in a row without near speech, 25 seconds at
        // 10 ms; the counter is then pinned so it cannot overflow.
        if (m_nAbsence >= 2499) {
            m_bSpeechPresent = false;
            m_nAbsence = 2500;
        } else {
            ++m_nAbsence;
        }
    } else {
        m_nAbsence = 0;
        m_bSpeechPresent = true;
    }

    _UpdateSpeechRms(in, n, v0, params);
    float step = 0.0f, error = 0.0f;
    _CalculateGain(step, error);
    _ApplyGain(in, n, out, n, step, error, v0, params);
    // The gain covers one frame length; samples it does not reach pass
    // through unchanged rather than leaving out unwritten.
    const int gained = (m_nFrameLen > 0 && n >= m_nFrameLen) ? m_nFrameLen : 0;
    if (out != in && gained < n) std::memmove(out + gained, in + gained, sizeof(float) * (n - gained));

    if (!m_bExternalVad && !m_bMode3) {
        _AdjustAdaptiveGain();
        m_fAdaptiveFactor = std::max(m_fAdaptiveFactor, 0.56f);
    }

    gainHint = m_fGainHint;
    gainDb = m_fGain;
    m_fPrevGain = m_fGain;
    nearTalk = m_bNearTalk;
    farTalk = m_bFarTalker;
    adaptiveFactor = m_fAdaptiveFactor;
    // The caller's array must have room for the whole of m_aFactors.
    if (adaptiveFactors) std::memcpy(adaptiveFactors, m_aFactors, sizeof m_aFactors);
    return 0;
}

// Runs the same pre-gain as DoNewAgcProcessV2 and so moves its block gain; a call between frames
// changes what the VAD sees in the next one.
int CNewDagcV2::GetVadForMetrics(const float* in, int n, float* vad) {
    if (!in || !vad || n < 2 || !m_hVad || !m_pPreGain) return -1;
    FillVadInput(in, n);
    dsp_gain::NeuralVadProcess(m_hVad, m_pVadWork, vad);
    return 0;
}

void CNewDagcV2::FillVadInput(const float* in, int n) {
    // The pre-gain works on whole frames: a short frame is zero-padded. The
    // work buffer past the frame length stays zero from construction, as
    // nothing writes there; a whole frame is gained straight from the input,
    // the samples past the pre-gain's blocks copied as they are.
    const int len = std::min(m_nFrameLen, kMaxFrame);
    if (n >= len) {
        // A frame of 441 samples makes ten blocks of 44, so 440 samples are gained and the last
        // one is copied without gain.
        const int blocks = m_pPreGain->m_nBlockLen > 0 ? m_pPreGain->m_nBlockLen * m_pPreGain->m_nBlockCount : 0;
        m_pPreGain->RvnPreAgcProcess(in, m_pVadWork);
        std::memcpy(m_pVadWork + blocks, in + blocks, sizeof(float) * (len - blocks));
    } else {
        std::memcpy(m_pVadWork, in, sizeof(float) * n);
        std::memset(m_pVadWork + n, 0, sizeof(float) * (len - n));
        m_pPreGain->RvnPreAgcProcess(m_pVadWork, m_pVadWork);
    }
}

// Keeps the echo flag up for 50 more frames after echo ends, 100 in mode 2, so that the tail of an
// echo is not learned as speech. A new echo restarts the count.
void CNewDagcV2::_HoldEcho() {
    const int limit = m_bMode2 ? 100 : 50;
    if (m_nEchoHold < limit && m_bEchoHoldActive && !m_bEcho) {
        m_bEcho = true;
        ++m_nEchoHold;
    } else {
        m_nEchoHold = 0;
        m_bEchoHoldActive = m_bEcho;
    }
}

// Mode 3 asks for a VAD hit and a level above -70 dB. Mode 1 leaves m_bSpeech on the VAD alone.
// Modes 0 and 2 add the level test and, once settled, a fast SNR above -18 dB. m_bSnrOk is true
// until the gain has settled, as the SNR is not used before then.
void CNewDagcV2::_SmoothVad(float p) {
    const float level = Db(m_fFramePower);
    if (m_bMode3) {
        m_bSpeech = p > 0.7f && level > -70.0f;
        return;
    }
    m_bSnrOk = !m_bSettled || std::min(m_fFtSnrThreshold, 0.0f) < m_fFastSnr;
    m_bSpeech = p > 0.7f;
    m_bStrongSpeech = p > 0.8f && m_bSnrOk && level > -70.0f;
    if (!m_bMode03 && !m_bMode2) return;
    if (p <= 0.7f || (m_bSettled && m_fFastSnr <= -18.0f))
        m_bSpeech = false;
    else
        m_bSpeech = level > -70.0f;
}

// Passes two milestones. More than 200 near-speech frames, counted across pauses, set
// m_bShortTermAdapted; more than 500 set m_bSettled, provided the gained slow level is also above
// the threshold. A level of -45 dB with 17.5 dB of gain gives -27.5, which passes -28. Both are
// checked from the third frame of a run on, so a stray frame cannot trigger them.
void CNewDagcV2::_UpdateAdaptionTime() {
    if (m_bShortTermAdapted && m_bSettled) return;
    if (!m_bSpeech || m_bEcho || m_bFarTalker) {
        m_nAdaptRun = 0;
        return;
    }
    const int before = m_nAdaptRun;
    ++m_nAdaptRun;
    if (!m_bSettled) ++m_nAdaptCount;
    if (before >= m_nMinAdaptRun) {
        if (m_nAdaptCount > 200) m_bShortTermAdapted = true;
        const float thr = (m_bLowTarget && !m_bExternalVad) ? -32.5f : -28.0f;
        if (!m_bSettled && m_nAdaptCount > 500 && Db(m_aSlowPower[199]) + m_fGain > thr) {
            m_bSettled = true;
            m_nAdaptCount = 0;
        }
    }
}

void CNewDagcV2::_UpdateSpeechRms(const float* in, int n, float v,
                                  const tag_NewDagcControlParameters& p) {
    if (!in || n <= 1) return;
    // Frames without usable speech leave the speech level alone. They feed the noise estimate only
    // if the VAD is below 0.2, there is no echo and the frame is weaker than the speech, which
    // keeps missed speech out of it.
    if ((!m_bSpeech || m_bEcho || m_bFarTalker) && !m_bOptimalMode) {
        m_bNearTalk = false;
        if (v < 0.2f && !m_bEcho && m_fFramePower < m_fSpeechPower)
            m_fNoisePower = 0.992f * m_fNoisePower + 0.008f * m_fFramePower;
    } else {
        m_bNearTalk = true;
        _CalculateSpeechRms(in, n, p);
        if (m_bExternalVad && m_fResidual < 10.0f)
            m_fGatedPower = 0.976f * m_fGatedPower + 0.024f * m_fFramePower;
    }
    m_fSpeechLevel = Db(m_bExternalVad ? m_fGatedPower : m_fSpeechPower);
}

// Blends a slow and a fast average of frame power into m_fSpeechPower. The weight w leans to the
// fast one when the level has risen or the peaks stand out, so that louder speech is followed
// quickly while steady speech gets the calm average.
void CNewDagcV2::_CalculateSpeechRms(const float* in, int n, const tag_NewDagcControlParameters& p) {
    std::memmove(m_aSlowPower, m_aSlowPower + 1, sizeof(float) * 199);
    m_aSlowPower[199] = 0.992f * m_aSlowPower[198] + 0.008f * m_fFramePower;

    // The smaller of the positive and negative excursions, as tuned.
    float mx = in[0], mn = in[0];
    for (int i = 1; i < n; ++i) {
        mx = std::max(mx, in[i]);
        mn = std::min(mn, in[i]);
    }
    const float peak = std::min(mx, std::fabs(mn));
    m_peaks.Push(peak);

    int iMax = 0, iMin = 0;
    for (int i = 1; i < 200; ++i) {
        if (m_aSlowPower[i] > m_aSlowPower[iMax]) iMax = i;
        if (m_aSlowPower[i] < m_aSlowPower[iMin]) iMin = i;
    }
    const float range = Db(m_aSlowPower[iMax]) - Db(m_aSlowPower[iMin]);
    // Uses the spread of the slow average over its 200 entries: 4 dB gives weight 0, 5 dB gives
    // 0.5 and 6 dB or more gives 1. If the minimum is newer than the maximum the level is falling,
    // and the weight is 0.
    float w = range < 4.0f ? 0.0f : (range <= 6.0f ? (range - 4.0f) * 0.5f : 1.0f);
    if (iMin > iMax) w = 0.0f;

    // Counts how many steps in a row, up to 49, the slow average has moved in its latest
    // direction. Outside mode 2 a fall does not count.
    const bool falling = m_aSlowPower[199] < m_aSlowPower[198];
    int r = 0;
    for (int i = 198; i >= 1 && r < 49; --i) {
        const bool f = m_aSlowPower[i] < m_aSlowPower[i - 1];
        if (f != falling) break;
        ++r;
    }
    if (falling && !m_bMode2) r = 0;

    const float ref = std::max(static_cast<float>(m_peaks.TopMean(0)), 1e-10f);
    float recent = m_peaks.AtLag(0);
    for (int lag = 1; lag <= 50; ++lag) recent = std::max(recent, m_peaks.AtLag(lag));
    const float ratio = 20.0f * std::log10(std::max(recent, 1e-10f) / ref);
    // A recent peak 7 dB over the reference adds 0.5 to the weight; above 8 dB the fast average
    // takes over fully.
    if (ratio > 6.0f && ratio < 8.0f) w += (ratio - 6.0f) * 0.5f;
    if (ratio > 8.0f) w = 1.0f;
    w = std::min(w, 1.0f);

    float jump = 20.0f * std::log10(std::max(peak, 1e-10f) / ref) > 6.0f ? 1.0f : 0.0f;
    if (r < 6) {
        m_fRunWeight = 0.0f;
    } else {
        m_fRunWeight = std::min(0.2f, (r - 5) * 0.0033333f);
        jump = std::min(1.0f, m_fRunWeight + jump);
        // A run longer than 15 gets a second smoothing step with the same frame, which nearly
        // doubles the speed of the slow average.
        if (r > 15) m_aSlowPower[199] = 0.992f * m_aSlowPower[199] + 0.008f * m_fFramePower;
    }
    // The factor is 0.976 with no jump and 0.8 with a full one, so a frame counts 2.4% or 20% in
    // the fast average.
    const float a = (1.0f - jump) * 0.176f + 0.8f;
    m_fFastPower = a * m_fFastPower + (1.0f - a) * m_fFramePower;
    m_fSpeechPower = w * m_fFastPower + (1.0f - w) * m_aSlowPower[199];

    if (m_bMode2) _DetectLoudToSoft();

    // The whole slow history is scaled, not just its newest entry; otherwise the change of gain
    // would look like a rise or fall of speech in the spread test above.
    if (std::fabs(p.gainOffset) > 1e-7f) {
        const float f = std::pow(10.0f, p.gainOffset / 10.0f);
        m_fFastPower *= f;
        for (float& s : m_aSlowPower) s *= f;
    }
}

// Detects that speech has become lasting softer. A drop of more than 10 dB under the reference
// counts up, less than 6 dB clears the count, and anything between keeps it, so the decision does
// not flicker.
void CNewDagcV2::_DetectLoudToSoft() {
    std::memmove(m_aFramePower, m_aFramePower + 1, sizeof(float) * 199);
    m_aFramePower[199] = m_fFramePower;
    const float ref = std::max(static_cast<float>(m_peaks.TopMean(1)), 1e-10f);
    float recent = m_peaks.AtLag(0);
    for (int lag = 1; lag <= 10; ++lag) recent = std::max(recent, m_peaks.AtLag(lag));
    const float drop = 20.0f * std::log10(std::max(recent, 1e-10f) / ref);
    if (drop < -10.0f)
        ++m_nL2sCount;
    else if (drop > -6.0f)
        m_nL2sCount = 0;
    // The cap keeps k at 200 or less, the length of m_aFramePower, so first cannot point before
    // the array.
    if (m_nL2sCount >= 200) m_nL2sCount = 199;
    float weight = 0.0f;
    if (m_nL2sCount < 21) {
        m_bNotL2s = true;
    } else {
        // Count 21 gives a weight of 0.05, 30 gives 0.5 and 40 or more gives 1.
        weight = std::min(1.0f, (m_nL2sCount - 20) * 0.05f);
        m_bNotL2s = false;
    }
    if (weight == 0.0f) {
        m_fL2sStep = 0.02f;
        return;
    }
    const int k = m_nL2sCount + 1;
    float* first = m_aFramePower + 200 - k;
    std::sort(first, m_aFramePower + 200);
    const float median = (k % 2) ? first[k / 2] : 0.5f * (first[k / 2 - 1] + first[k / 2]);
    // At full weight the speech power becomes the median of the latest frames less 1.5 dB, and the
    // step factor rises from 0.02 to 0.1, so the gain climbs faster.
    m_fSpeechPower = (1.0f - weight) * m_fSpeechPower + weight * median * 0.7079457f;
    m_fL2sStep = 0.02f + 0.08f * weight;
}

void CNewDagcV2::_CalculateGain(float& step, float& error) {
    const float target = (!m_bExternalVad && m_bLowTarget) ? -30.0f : -25.5f;
    error = target - (m_fSpeechLevel + m_fPrevGain);
    float f;
    if (m_bMode2 && !m_bEcho)
        f = m_fL2sStep;
    else
        f = m_bLimiterEngaged ? 0.03f : 0.01f;
    const float ew = error * m_fWidth;
    // An upside-down bell curve: no step on target, a growing one further off, flattening at
    // m_fScale * f. With its own VAD, an error of 5 dB gives (1 - 1/e)^1.5 * 15 * 0.01, about
    // 0.075 dB, against a ceiling of 0.15. The sign is added in _ApplyGain. m_bLimiterEngaged
    // still describes the previous frame here.
    step = std::pow(1.0f - m_fDepth * std::exp(-(ew * ew)), m_fExponent) * m_fScale * f;

    if (!m_bExternalVad) {
        // After 5000 far-talker frames in a row the gain restarts gently: for the first 299
        // near-talker frames a step of 0.15 dB shrinks to about 0.00017. A far-talker frame in
        // between sets the count back to zero.
        if (m_nFtRun >= 5000) m_bSlowMode = true;
        bool skipped = false;
        if (m_bSlowMode) {
            if (m_bFarTalker) {
                m_nSlowCount = 0;
                skipped = true;
            } else {
                ++m_nSlowCount;
                if (m_nSlowCount >= 1 && m_nSlowCount <= 299)
                    step = std::pow(step, m_fExponent) * m_fScale * 0.0002f;
            }
        }
        if (!skipped && m_nSlowCount >= 300) {
            m_bSlowMode = false;
            m_nFtRun = 0;
        }
    }
    if (m_bMode2 && !m_bNotL2s) return;
    // A frame whose output is already under -18 dB does not pull the gain down, even if the
    // tracked speech level asks for it.
    if (!m_bExternalVad && Db(m_fFramePower) + m_fPrevGain < -18.0f && error < 0.0f &&
        !m_bOptimalMode)
        step = 0.0f;
    if (m_bEcho) step = 0.0f;
}

// After four seconds of far-talker input at 10 ms a call, the value falls by 0.01 per call to 0.7.
// Pinning the timer at 4.1 keeps it past the limit without growing. The value divides the cap in
// _AdjustAdaptiveGain, which rises from 1.78 to 2.54.
void CNewDagcV2::_AttenuateFarTalker() {
    if (!m_bFtInput) {
        m_fFtAttenuation = 1.0f;
        m_fFtTimer = 0.0f;
        return;
    }
    m_fFtTimer += 0.01f;
    if (m_fFtTimer <= 4.0f) {
        m_fFtAttenuation = 1.0f;
    } else {
        m_fFtTimer = 4.1f;
        m_fFtAttenuation = std::max(0.7f, m_fFtAttenuation - 0.01f);
    }
}

// Turns the step into a signed change of gain, then runs the limiter over exactly one frame
// length. Shorter input returns before the gain or the limiter state is touched.
void CNewDagcV2::_ApplyGain(const float* in, int n, float* out, int nOut, float step, float error,
                            float v, const tag_NewDagcControlParameters& p) {
    if (!in || !out || n < m_nFrameLen || nOut < m_nFrameLen || m_nFrameLen <= 0) return;
    float delta = 0.0f;
    if (m_bExternalVad) {
        if (!m_bSpeech || m_bFarTalker || m_bEcho) {
            m_adapting.Push(0);
        } else {
            delta = Sign(error) * step;
            // Until enough speech has been heard, the gain moves at a tenth of the step.
            if (!m_bShortTermAdapted)
                delta *= 0.1f;
            else
                m_adapting.Push(1);
        }
    } else {
        // m_fGain still holds the previous frame's result here, so the hint lags by one frame.
        if (m_fGain > 12.0f && !p.option[1])
            m_fGainHint = 1.0f;
        else if (m_fGain < 0.0f && !p.option[2])
            m_fGainHint = -1.0f;
        else
            m_fGainHint = 0.0f;
        if (!m_bOptimalMode) {
            // A VAD value between 0.7 and 0.75 still counts as speech elsewhere but does not move
            // the gain.
            if (v < 0.75f || m_bFarTalker || m_bEcho) step = 0.0f;
            if (!m_bStrongSpeech || m_bFarTalker || m_bEcho) {
                m_adapting.Push(0);
                _AttenuateFarTalker();
            } else {
                m_adapting.Push(1);
                m_fFtAttenuation = 1.0f;
                m_fFtTimer = 0.0f;
            }
        }
        delta = Sign(error) * step;
        if (!m_bShortTermAdapted && (!m_bSpeech || m_bEcho)) {
            delta = 0.0f;
            // Before adaptation, noise that the gain lifts above -50 dB lowers the gain by 0.1 dB
            // a frame, though no speech has asked for it.
            if (v < 0.2f && Db(m_fNoisePower) + m_fPrevGain > -50.0f && !m_bMode3) delta = -0.1f;
        }
    }
    m_fGain = Clamp(m_fPrevGain + delta, m_fMinGain, m_fMaxGain);

    const int len = m_nFrameLen;
    // A constant ratio per sample makes the ramp linear in dB, and c arrives at the new gain after
    // len samples.
    const float r = std::pow(10.0f, (m_fGain - m_fPrevGain) / len / 20.0f);
    float c = std::pow(10.0f, m_fPrevGain / 20.0f);
    float e = std::pow(10.0f, m_fEnvelope / 20.0f);
    float pw = m_fHeldPower;
    const float thr = m_fLimiterThreshold;
    bool engaged = false;
    for (int i = 0; i < len; ++i) {
        const float x = in[i];
        c *= r;
        // The gain really applied, e, trails c by one ten-thousandth of the gap per sample, so
        // steps between frames are smoothed over many frames.
        e += 0.0001f * (c - e);
        pw = 0.995f * pw + 0.004999995f * x * x;
        float g;
        if (pw * e * e > thr) {
            // Picks the gain that brings the smoothed output power back to the threshold: power
            // 0.1 against 0.0316 gives about 0.56. The envelope e is not changed by this.
            g = std::sqrt(thr / (pw + 1e-10f));
            engaged = true;
        } else {
            g = e;
        }
        float y = g * x;
        if (std::fabs(y) > 1.0f) {
            // A sample beyond full scale also cuts e by 10%, which lasts into the next samples,
            // while the final clamp affects this sample alone.
            e *= 0.9f;
            y = e * x;
        }
        out[i] = Clamp(y, -0.9f, 0.9f);
    }
    m_fHeldPower = pw;
    m_bLimiterEngaged = engaged;
    m_fEnvelope = 20.0f * std::log10(std::max(e, 0.0f) + 1e-10f);
    if (!m_bExternalVad) {
        m_fGain = 20.0f * std::log10(std::max(c, 0.0f) + 1e-10f);
        if (p.option[3]) m_fGain -= p.gainOffset;
    }
    m_fPrevGain = m_fGain;
}

// Collects far-talker evidence per frame and sets the flag when at least 48 of the last 50 frames
// agree. Evidence is the input flag or, once settled, a loss of 3 dB or more in both SNR and
// speech power across the histories, or a VAD value well below its usual one, such as 0.6 against
// 0.9.
void CNewDagcV2::_SmoothFarTalkerFlag(float v) {
    const bool allowed = m_bFtInput && m_bSettled;
    if (v > 0.7f && !allowed) {
        m_fSmoothedVad = 0.998f * m_fSmoothedVad + 0.002f * v;
        m_fSmoothedSpeechPower = 0.994f * m_fSmoothedSpeechPower + 0.006f * m_fFramePower;
    }
    m_snrHistory.Push(m_fSlowSnr);
    m_powerHistory.Push(m_fSmoothedSpeechPower);
    bool candidate = allowed;
    if (m_bSettled) {
        const float snrOld = m_snrHistory.AtLag(999), snrNew = m_snrHistory.AtLag(0);
        const float powOld = m_powerHistory.AtLag(999), powNew = m_powerHistory.AtLag(0);
        if (snrOld - snrNew >= 3.0f && Db(powOld) - Db(powNew) >= 3.0f) candidate = true;
        if (v > 0.4f && v < m_fSmoothedVad - 0.2f) candidate = true;
    }
    m_candidates.Push(candidate ? 1 : 0);
    m_bFarTalker = m_candidates.sum / 50.0f >= 0.95f;
    if (m_bSettled) {
        m_ftVoice.Push((m_bFarTalker && v > 0.5f) ? 1 : 0);
        m_nFtVoiceCount = m_ftVoice.sum;
        // Hysteresis: 60 far-talker voice frames of 500 switch the long state on, and 200 adapting
        // frames of 500 switch it off. The reset makes adaptation count afresh after each change.
        if (!m_bLongFarTalker) {
            m_bLongFarTalker = m_nFtVoiceCount / 500.0f >= 0.12f;
            if (m_bLongFarTalker) m_adapting.Reset();
        } else if (m_adapting.sum / 500.0f >= 0.4f) {
            m_bLongFarTalker = false;
            m_adapting.Reset();
        }
    }
    m_nFtRun = m_bFarTalker ? m_nFtRun + 1 : 0;
}

void CNewDagcV2::_AdjustAdaptiveGain() {
    std::memmove(m_aFactors, m_aFactors + 1, sizeof(float) * 4);
    float v;
    if (m_bFarTalker && m_bLongFarTalker) {
        // The cap starts at 1.78, which is 5 dB.
        const float cap = 1.7782794f / m_fFtAttenuation;
        if (m_bSilence) {
            v = 1.0f;
        } else if (m_nFtVoiceCount > 249) {
            v = cap;
        } else {
            // Steps back in the history by the processing delay: 960 samples at a frame length of
            // 480 give k = 2. The clamp keeps k inside the five entries, and v climbs by 0.02 from
            // the value found.
            int k = m_nFrameLen > 0 ? 4 - m_nProcessingDelay / m_nFrameLen : 4;
            k = std::min(std::max(k, 0), 4);
            v = m_aFactors[k] + 0.02f;
        }
        v = std::min(v, cap);
    } else if (m_fSpeechLevel <= -15.0f) {
        // Attenuates by as much as the level lies under -15 dB, up to 5 dB: a level of -17 gives
        // 0.79, and -20 or lower gives 0.56.
        const float x = -15.0f - m_fSpeechLevel;
        v = x >= 5.0f ? 0.5623413f : std::pow(10.0f, -x / 20.0f);
    } else {
        v = 1.0f;
    }
    if (m_bLowTarget && v < 1.0f) v = 1.0f;
    m_fAdaptiveFactor = v;
    m_aFactors[4] = v;
}

// Makes the fast SNR more pessimistic when the VAD is unsure: at 0.5, 10 dB becomes 5 and -6
// becomes -12. Values up to 0.3 leave it alone, which also keeps the divisor away from zero.
void CNewDagcV2::AdjustSnrFastFromVadValue(float& fastSnr, float vad) {
    if (!(vad > 0.3f)) return;
    if (fastSnr > 0.0f)
        fastSnr *= vad;
    else
        fastSnr = std::max(-20.0f, fastSnr / vad);
}

void CNewDagcV2::SnrUpdate(float signal, float residual, float frameSnr, float vad) {
    m_fResidual = Db(residual);
    // The averages stay untouched for the first 100 calls and while both powers are at or below
    // -80 dB. Later frames with an SNR of -10 dB or less are left out too, though m_fResidual is
    // updated regardless.
    if (m_nSnrWarmup <= 99 || (Db(signal) <= -80.0f && m_fResidual <= -80.0f)) {
        ++m_nSnrWarmup;
    } else if (Db(frameSnr) > -10.0f) {
        m_aSlowAvg[0] = 0.99f * m_aSlowAvg[0] + 0.00999999f * signal;
        m_aSlowAvg[1] = 0.99f * m_aSlowAvg[1] + 0.00999999f * residual;
        m_fSlowSnr = std::max(0.0f, Db(m_aSlowAvg[0] / std::max(m_aSlowAvg[1], 1e-10f)));
        // The fast average takes 60% from the newest frame against 1% in the slow one; their SNRs
        // are floored at -20 and 0 dB.
        m_aFastAvg[0] = 0.4f * m_aFastAvg[0] + 0.6f * signal;
        m_aFastAvg[1] = 0.4f * m_aFastAvg[1] + 0.6f * residual;
        m_fFastSnr = std::max(-20.0f, Db(m_aFastAvg[0] / std::max(m_aFastAvg[1], 1e-10f)));
    }
    m_fFtSnrThreshold = Clamp(m_fSlowSnr - 15.0f, -10.0f, 5.0f);
    (void)vad;
}

void CNewDagcV2::CalculateFtFlag(bool update, const float* reference, int nRef,
                                 const float* processed, int nProc,
                                 tag_NewDagcControlParameters& params, float scale, float vad) {
    // The delayed-reference block holds at most 480 samples.
    if (!reference || !processed || nRef < m_nFrameLen || nProc < m_nFrameLen || nRef > 480 ||
        m_nFrameLen <= 0)
        return;
    if (m_nRefWrite < 0) m_nRefWrite = 0;
    for (int i = 0; i < nRef; ++i) {
        m_aRefHistory[m_nRefWrite] = reference[i] * scale;
        if (++m_nRefWrite >= 2400) m_nRefWrite = 0;
    }
    // The ring holds 2400 samples, so with nRef = 480 adding four blocks is the same as going back
    // one: delay 0 reads the block just written and 480 the one before.
    const int64_t base = static_cast<int64_t>(m_nRefWrite) + 4 * static_cast<int64_t>(nRef) -
                         params.processingDelay;
    for (int i = 0; i < nRef; ++i) {
        int64_t idx = (base + i) % 2400;
        // The remainder of a negative number is negative in C++, so a long delay needs this to
        // land inside the ring.
        if (idx < 0) idx += 2400;
        m_aDelayedRef[i] = m_aRefHistory[idx];
    }
    const int N = m_nFrameLen;
    double ps = 0.0, es = 0.0;
    for (int i = 0; i < N; ++i) {
        const double pr = processed[i];
        // The difference between delayed reference and processed signal serves as the residual,
        // and its power is the divisor of the SNR.
        const double d = (i < nRef ? m_aDelayedRef[i] : 0.0f) - pr;
        ps += pr * pr;
        es += d * d;
    }
    const float P = static_cast<float>(ps / N), E = static_cast<float>(es / N);
    const float s = P / (E + 2.2204e-16f) + 1e-9f;
    SnrUpdate(P, E, s, vad);
    float fast = m_fFastSnr;
    AdjustSnrFastFromVadValue(fast, vad);
    // Without update the last decision stands. The VAD-adjusted SNR goes to params, while
    // m_fFastSnr keeps the plain value for the next average.
    if (update) m_bFtInput = fast < m_fFtSnrThreshold;
    params.farTalkerFlag = m_bFtInput ? 1 : 0;
    params.fastSnr = fast;
    params.slowSnr = m_fSlowSnr;
    params.residualLevel = m_fResidual;
}

void CNewDagcV2::CalculateOrbianSnr(const float* x, int n, tag_NewDagcControlParameters& params,
                                    float vad, float referencePower) {
    if (!x || n < m_nFrameLen || m_nFrameLen <= 0) return;
    const int N = m_nFrameLen;
    double acc = 0.0;
    for (int i = 0; i < N; ++i) acc += static_cast<double>(x[i]) * x[i];
    const float px = static_cast<float>(acc / N);
    const float R = std::max(referencePower, 0.0f);
    // With powers alone at hand, the residual is the square of the difference of the two RMS
    // values: 0.04 against 0.01 gives (0.2 - 0.1)^2 = 0.01, an SNR of 6 dB.
    const float E = R - 2.0f * std::sqrt(R) * std::sqrt(px) + px;
    const float s = R / (E + 2.2204e-16f) + 1e-9f;
    SnrUpdate(R, E, s, vad);
    float fast = m_fFastSnr;
    AdjustSnrFastFromVadValue(fast, vad);
    params.fastSnr = fast;
    params.slowSnr = m_fSlowSnr;
    params.residualLevel = m_fResidual;
}

// Keeps 500 speech flags and replaces the frame power by a typical speech power when speech is
// scarce. Echo frames do not enter the flags. More than 170 flags set, or a run of eight, turns
// the mode off; so does speech among the newest 100.
void CNewDagcV2::_CalculateOptimalRms(bool speech) {
    if (!m_bEcho) {
        std::memmove(m_aSpeechFlags, m_aSpeechFlags + 1, 499);
        m_aSpeechFlags[499] = speech ? 1 : 0;
    }
    m_bAllSpeech = true;
    for (int i = 485; i < 500; ++i)
        if (!m_aSpeechFlags[i]) m_bAllSpeech = false;
    if (m_bAllSpeech) m_recentSpeech.Push(m_fFramePower);

    int run = 0, count = 0;
    m_bLongRun = m_bRecentRun = false;
    for (int i = 499; i >= 0; --i) {
        if (m_aSpeechFlags[i]) {
            ++run;
            if (run >= 8) m_bLongRun = true;
            if (run == 15) {
                m_nSpeechRunTotal += 15;
                run = 0;
            }
            if (i >= 400) m_bRecentRun = true;
            ++count;
        } else {
            run = 0;
        }
    }
    m_bSparse = count <= 170;
    // Takes back 15 per call, so the total grows only while the scan finds more than one full run
    // of 15.
    if (m_nSpeechRunTotal > 14) m_nSpeechRunTotal -= 15;
    if (count > 170 || m_bLongRun) {
        m_bOptimalMode = false;
        m_bQuietRecently = false;
    } else {
        m_bQuietRecently = !m_bRecentRun;
        if (m_bRecentRun) {
            m_bOptimalMode = false;
        } else {
            const float L = Db(m_fOptimalPower) + m_fPrevGain;
            // With no current speech, the mode also needs the gained typical level above -26 dB,
            // and either a far talker or a gain that has not settled.
            m_bOptimalMode = ((m_bFarTalker && L > -26.0f) || !m_bSettled) && !speech && L > -26.0f;
        }
    }
    if (m_nSpeechRunTotal > 325 && speech && !m_bEcho)
        m_fOptimalPower = 0.88649255f * m_fOptimalPower + 0.11350745f * (m_recentSpeech.sum / 15.0f);
    if (m_bOptimalMode) m_fFramePower = m_fOptimalPower;
}
