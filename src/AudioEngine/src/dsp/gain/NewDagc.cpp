/*
 * Steers the level of speech into a target band, frame by frame. UpdateConfig loads the limits for
 * the mode, then the frame is judged speech or not from five VAD values, and its power goes either
 * to the running speech level or to the noise histogram. Once enough speech has been heard,
 * CalculateGain picks a new gain in dB; ApplyGain ramps from the previous gain to it, and
 * ClipProcess may redo the output with a lower one. The final gain becomes the start of the next
 * frame's ramp. Compressor is a separate stage with its own two state values.
 */
#include "dsp/gain/NewDagc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/gain/Histogram.h"
#include "dsp/gain/NeuralVadSeam.h"
#include "dsp/gain/NewAgcForVad.h"
#include "foundation/AeTrace.h"

CNewDagc::CNewDagc(int sampleRate, bool externalVad)
    : m_bExternalVad(externalVad), m_nFrameLen(sampleRate / 100), m_nSampleRate(sampleRate) {
    if (m_nFrameLen < 0) m_nFrameLen = 0;
    // With an external VAD the handle, pre-gain and histogram stay null, so UpdateNoiseRms does
    // nothing and CalculateGain skips its noise check.
    if (!m_bExternalVad) {
        m_hVad = dsp_gain::NeuralVadInitialize(sampleRate, dsp_gain::kVadVariantLarge,
                                              dsp_gain::kVadFlag10ms);
        QIXAE_TRACE(2, "CNewDagc::CNewDagc() value when initialize " << m_hVad);
        m_pPreGain = new NewAgcForVad();
        // Allocated once here; a reset empties it instead of re-creating it
        // on the audio thread.
        IHistogram* h = CreateIHistogramInst(30, -90.0f, 0.0f, 0.5f);
        m_pNoiseHist = static_cast<CHistogram*>(h);
    }
    m_pVadWork = new float[m_nFrameLen > 0 ? m_nFrameLen : 1]();
    m_pInputCopy = new float[m_nFrameLen > 0 ? m_nFrameLen : 1]();
    ResetAgc();
}

CNewDagc::~CNewDagc() {
    DeleteIHistogramInst(m_pNoiseHist);
    if (!m_bExternalVad) {
        QIXAE_TRACE(2, "CNewDagc::CNewDagc() value when terminate " << m_hVad);
        dsp_gain::NeuralVadTerminate(m_hVad);
    }
    delete[] m_pVadWork;
    delete[] m_pInputCopy;
    delete m_pPreGain;
}

// Setting m_nMode to -1 makes the next UpdateConfig reload the limits of its mode. The pre-gain's
// tracked levels and the VAD handle are left as they are.
void CNewDagc::ResetAgc() {
    if (m_pNoiseHist) m_pNoiseHist->Clear();
    m_nMode = -1;
    m_fUpperTarget = m_fLowerTarget = 0;
    m_fMaxGain = m_fMinGain = 0;
    m_fNoiseThreshold = 0;
    m_fUpStep = m_fDownStep = 0;
    m_uAvgLen = m_uStartLen = 0;
    m_fVadThreshold = 0;
    m_bSpeech = false;
    m_uSpeechRun = 0;
    m_fSpeechLevel = 0;
    m_bFirstPending = true;
    m_bReady = false;
    m_fGain = m_fPrevGain = 0;
    std::memset(m_aSpeechRing, 0, sizeof m_aSpeechRing);
    m_nRingPos = -1;
    m_fCompGain = m_fCompTarget = 1.0f;
}

void CNewDagc::UpdateConfig(const tag_NewDagcControlParameters& p) {
    const bool ft = p.farTalkerFlag != 0;
    // Runs on each frame, not just on a mode change, because the far-talker flag and the options
    // may change while the mode stays the same.
    auto steps = [&]() {
        switch (p.mode) {
            case 0:
            case 1:
                // With option[0] off, the cap follows a gain already above 12 dB instead of
                // cutting it at once: at 20 dB the cap is 20, and after a down step of 0.015 it is
                // 19.985, until it rests at 12.
                if (m_bExternalVad)
                    m_fMaxGain = 5.0f;
                else
                    m_fMaxGain = p.option[0] ? 30.0f : std::max(12.0f, m_fGain);
                // Steps are in dB per frame. At 10 ms frames 0.015 makes 1.5 dB a second; with a
                // far talker the gain falls 40 times faster than it rises.
                if (!ft) {
                    m_fUpStep = m_fDownStep = m_bExternalVad ? 0.008f : 0.015f;
                } else {
                    m_fUpStep = 0.0005f;
                    m_fDownStep = 0.02f;
                }
                break;
            case 2:
                if (!ft) {
                    m_fUpStep = m_fDownStep = 0.1f;
                } else {
                    m_fUpStep = 0.0005f;
                    m_fDownStep = 0.02f;
                }
                break;
            case 3:
                m_fUpStep = m_fDownStep = 0.015f;
                break;
            default:
                break;
        }
    };
    steps();
    if (p.mode != m_nMode) {
        // The reset must come before m_nMode is stored, since it sets the mode to -1; the other
        // way round, each frame would look like a mode change and clear the speech level.
        ResetAgc();
        m_nMode = p.mode;
        switch (p.mode) {
            case 0:
            case 1:
                m_fUpperTarget = -22.5f;
                m_fLowerTarget = -27.5f;
                m_fMinGain = 0.0f;
                m_uAvgLen = 500;
                m_uStartLen = 15;
                m_fVadThreshold = 0.75f;
                m_fNoiseThreshold = -30.0f;
                break;
            case 2:
                m_fUpperTarget = -22.5f;
                m_fLowerTarget = -27.5f;
                m_fMaxGain = m_bExternalVad ? 15.0f : 25.0f;
                m_fMinGain = m_bExternalVad ? -5.0f : 0.0f;
                m_uAvgLen = 20;
                m_uStartLen = 10;
                m_fVadThreshold = 0.5f;
                m_fNoiseThreshold = -30.0f;
                break;
            case 3:
                m_fUpperTarget = -21.0f;
                m_fLowerTarget = -24.0f;
                m_fMaxGain = 5.0f;
                m_fMinGain = -5.0f;
                m_uAvgLen = 500;
                m_uStartLen = 15;
                m_fVadThreshold = 0.75f;
                m_fNoiseThreshold = -30.0f;
                break;
            default:
                break;
        }
        // The reset cleared the step-1 values; they hold for this frame too.
        steps();
    }
}

// Returns the mean square, with no root taken, so levels from it use 10 log10. The caller
// guarantees n above 0.
float CNewDagc::CalculateRms(const float* in, int n) {
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(in[i]) * in[i];
    return static_cast<float>(acc / n);
}

void CNewDagc::UpdateNoiseRms(float power) {
    if (m_pNoiseHist) m_pNoiseHist->Add(10.0f * std::log10(power + 1e-10f));
}

int CNewDagc::DoNewAgcProcess(const float* in, float* out, int n,
                              tag_NewDagcControlParameters params, float* vad, float& step,
                              float& gainDb) {
    if (!in || !out || !vad || n < 2) return -1;
    // The frame buffers hold one frame; longer input cannot be processed.
    if (n > m_nFrameLen) return -1;
    UpdateConfig(params);
    float p;
    if (!m_bExternalVad) {
        if (!m_pNoiseHist || !m_hVad) {
            if (out != in) std::memmove(out, in, sizeof(float) * n);
            return -1;
        }
        // The pre-gain's frame power is this frame's CalculateRms: the same
        // sum in the same order, so one pass serves both.
        p = m_pPreGain->PreProcessForVad(in, m_pVadWork, n);
        dsp_gain::NeuralVadProcess(m_hVad, m_pVadWork, vad);
    } else {
        p = CalculateRms(in, n);
    }
    // The mean of five VAD values decides, so the caller's vad array must hold at least five.
    m_bSpeech = 0.2f * (vad[0] + vad[1] + vad[2] + vad[3] + vad[4]) > m_fVadThreshold;
    // Mode 2 adds a vote: at least six of the last ten frames must be speech. The ring is zero
    // after a reset, so the first five frames cannot pass.
    if (params.mode == 2) {
        m_nRingPos = (m_nRingPos + 1) % 10;
        m_aSpeechRing[m_nRingPos] = m_bSpeech ? 1 : 0;
        int ones = 0;
        for (int v : m_aSpeechRing) ones += v;
        m_bSpeech = ones >= 6;
    }
    // The offset is in dB and the stored level is a power, hence the division by 10: +6 dB
    // multiplies it by about 3.98.
    if (params.gainOffset != 0.0f) m_fSpeechLevel *= std::pow(10.0f, params.gainOffset / 10.0f);
    if (m_bSpeech) {
        UpdateSpeechRms(p, params.echoIndicator, params.farTalkerFlag);
    } else {
        UpdateNoiseRms(p);
        m_uSpeechRun = 0;
    }
    if (m_bReady)
        CalculateGain(step);
    else
        step = 0.0f;
    // The unscaled input is kept because out may be the same buffer as in, and ClipProcess needs
    // the original samples to apply a different gain.
    std::memcpy(m_pInputCopy, in, sizeof(float) * n);
    ApplyGain(m_pInputCopy, out, n, m_fPrevGain, m_fGain);
    ClipProcess(m_pInputCopy, out, n);
    gainDb = m_fGain;
    // Taken after ClipProcess, which may have lowered m_fGain, so the next ramp starts at the gain
    // this frame really ended on.
    m_fPrevGain = m_fGain;
    return 0;
}

// The level changes only once a run of speech frames reaches m_uStartLen, so short bursts leave it
// alone; echo or far talk ends the run. The first such run seeds the level. A later one weighs its
// frame as the whole run so far, 15 of 500 in mode 0, and the frames after it count 1 of 500.
void CNewDagc::UpdateSpeechRms(float power, int echo, uint8_t farTalk) {
    if (echo == 1 || farTalk) {
        m_uSpeechRun = 0;
        return;
    }
    ++m_uSpeechRun;
    const float L = static_cast<float>(m_uAvgLen);
    if (m_uSpeechRun == m_uStartLen) {
        if (m_bFirstPending) {
            m_fSpeechLevel = power;
            m_bFirstPending = false;
        } else if (m_uAvgLen > 0) {
            m_fSpeechLevel = (m_uSpeechRun * power + (L - m_uSpeechRun) * m_fSpeechLevel) / L;
        }
    } else if (m_uSpeechRun > m_uStartLen && m_uAvgLen > 0) {
        m_fSpeechLevel = (power + (L - 1.0f) * m_fSpeechLevel) / L;
        // Needs 101 speech frames in one unbroken run, about a second at 10 ms; the flag then
        // holds until ResetAgc.
        if (m_uSpeechRun > 100) m_bReady = true;
    }
}

// First finds the gain that brings the level to the nearest band edge, or keeps the previous one
// inside the band. The step output is how far that gain lies outside the limits: speech at -60 dB
// with a -27.5 edge wants 32.5 dB, which against a maximum of 12 reports 20.5. Modes 0 to 2 then
// move by one fixed step instead of jumping there; mode 3 keeps the jump.
void CNewDagc::CalculateGain(float& step) {
    const float s = 10.0f * std::log10(m_fSpeechLevel + 1e-10f);
    float g = m_fPrevGain;
    if (g + s > m_fUpperTarget)
        g = m_fUpperTarget - s;
    else if (g + s < m_fLowerTarget)
        g = m_fLowerTarget - s;
    m_fGain = g;
    if (g > m_fMaxGain)
        step = g - m_fMaxGain;
    else if (g < m_fMinGain)
        step = g - m_fMinGain;
    else
        step = 0.0f;
    if (m_nMode == 0 || m_nMode == 1) {
        // Comparing with the middle of the band lets modes 0 and 1 drift towards -25 dB even
        // inside it, whereas mode 2 holds still there.
        const float mid = 0.5f * (m_fUpperTarget + m_fLowerTarget);
        const float lvl = s + m_fGain;
        if (lvl > mid)
            m_fGain = m_fPrevGain - m_fDownStep;
        else if (lvl < mid)
            m_fGain = m_fPrevGain + m_fUpStep;
        else
            m_fGain = m_fPrevGain;
    } else if (m_nMode == 2) {
        if (g > m_fPrevGain)
            m_fGain = m_fPrevGain + m_fUpStep;
        else if (g < m_fPrevGain)
            m_fGain = m_fPrevGain - m_fDownStep;
        else
            m_fGain = m_fPrevGain;
    }
    float noise = 0.0f;
    // Noise that the gain would lift above the threshold overrides the speech decision: noise at
    // -50 dB with 20.1 dB of gain lands at -29.9, over -30, so the gain steps down.
    if (m_pNoiseHist && m_pNoiseHist->GetThresholdLevel(noise, 5) == 0 &&
        noise + m_fGain > m_fNoiseThreshold)
        m_fGain = m_fPrevGain - m_fDownStep;
    m_fGain = std::min(std::max(m_fGain, m_fMinGain), m_fMaxGain);
}

void CNewDagc::ApplyGain(const float* in, float* out, int n, float fromDb, float toDb) {
    if (!in || !out || n <= 0) return;
    const float a0 = std::pow(10.0f, fromDb / 20.0f);
    const float a1 = std::pow(10.0f, toDb / 20.0f);
    if (n == 1) {
        out[0] = in[0] * a1;
        return;
    }
    // Dividing by n - 1 puts the last sample exactly on a1, the value at which the next frame's
    // ramp begins.
    const float d = (a1 - a0) / (n - 1);
    // Blocks through a local copy vectorise even when out is in.
    constexpr int kBlock = 8;
    int i = 0;
    for (; i + kBlock <= n; i += kBlock) {
        float x[kBlock];
        for (int k = 0; k < kBlock; ++k) x[k] = in[i + k];
        for (int k = 0; k < kBlock; ++k) out[i + k] = x[k] * (a0 + static_cast<float>(i + k) * d);
    }
    for (; i < n; ++i) out[i] = in[i] * (a0 + i * d);
}

void CNewDagc::ClipProcess(const float* in, float* out, int n) {
    if (n <= 1) return;
    // Counted in blocks, which vectorise.
    constexpr int kBlock = 8;
    int over = 0;
    int j = 0;
    for (; j + kBlock <= n; j += kBlock)
        for (int k = 0; k < kBlock; ++k) over += std::fabs(out[j + k]) > 0.8f ? 1 : 0;
    for (; j < n; ++j) over += std::fabs(out[j]) > 0.8f ? 1 : 0;
    // Acts when more than 1% of the samples exceed 0.8: of 480 samples, four are let through and
    // five are not.
    if (over * 100 <= n) return;
    // The peak matters only for a clipping frame.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) {
        const float a = std::fabs(out[i]);
        if (a > peak) peak = a;
    }
    peak = std::max(peak, 1.0f);
    // Scales the gain so that the peak lands at 0.9; a peak below 1 counts as 1. The output is
    // then rebuilt from the unscaled input, with a ramp over the first fortieth of the frame, 12
    // of 480 samples.
    const float a = std::pow(10.0f, m_fGain / 20.0f) * 0.9f / peak;
    m_fGain = 20.0f * std::log10(a + 1e-10f);
    const float start = std::pow(10.0f, m_fPrevGain / 20.0f);
    // At least a one-sample ramp, so short frames never divide by zero.
    const int ramp = std::max(1, n / 40);
    const float d = ramp > 1 ? (a - start) / (ramp - 1) : 0.0f;
    for (int i = 0; i < n; ++i) {
        float g = i < ramp ? (ramp > 1 ? start + i * d : a) : a;
        out[i] = in[i] * g;
    }
    // Raises the speech level by the square of the gain cut, so that level plus gain stays the
    // same and the next CalculateGain does not climb straight back.
    if (m_nMode == 2) m_fSpeechLevel = peak * peak * m_fSpeechLevel / 0.81f;
}

namespace {
// While the compressor gain stands still (its update returns the same clamped
// value) and no sample crosses the limit, every sample is scaled by the same
// `apply`. Returns the first index at or after i that crosses the limit, or n.
int SteadyRun(const float* in, float* out, int i, int n, float g, float apply) {
    constexpr int kBlock = 8;
    for (; i + kBlock <= n; i += kBlock) {
        // A local copy lets the block go through vector registers even when
        // out is in.
        float x[kBlock];
        for (int k = 0; k < kBlock; ++k) x[k] = in[i + k];
        int over = 0;
        for (int k = 0; k < kBlock; ++k) over |= std::fabs(x[k] * g) > 0.8f ? 1 : 0;
        if (over) break;
        for (int k = 0; k < kBlock; ++k) out[i + k] = apply * x[k];
    }
    // Also walks the block that stopped the loop above, so that i ends exactly on the crossing
    // sample and those before it are still scaled.
    for (; i < n && !(std::fabs(in[i] * g) > 0.8f); ++i) out[i] = apply * in[i];
    return i;
}
}  // namespace

void CNewDagc::Compressor(const float* in, float* out, int n) {
    if (!in || !out || n <= 0) return;
    bool limited = false;
    float g = m_fCompGain;
    float t = m_fCompTarget;
    for (int i = 0; i < n;) {
        const float x = in[i];
        if (std::fabs(x * g) > 0.8f) {
            t = 0.7f * g / std::fabs(x);
            limited = true;
        }
        const float prev = g;
        const float next = g + (t - g) / 5.0f;
        out[i] = next * x;
        g = std::min(std::max(next, 0.5f), 1.0f);
        ++i;
        // Same g and t give the same update, so until a sample crosses the
        // limit the serial divide chain can be skipped.
        if (g == prev) i = SteadyRun(in, out, i, n, g, next);
    }
    // A call with no limited sample raises the target by 0.05, so recovery from 0.7 to 1 takes
    // about six such calls.
    if (!limited) t = std::min(std::max(t + 0.05f, 0.5f), 1.0f);
    m_fCompGain = g;
    m_fCompTarget = t;
}
