/*
 * Chooses a microphone gain from the speech and noise levels of recent frames. Analyse checks a
 * frame for clipping, feeds unclipped frames into an RMS and a peak histogram, and turns their
 * percentiles into a minimum gain, m_fMinOut. A Post call then combines that minimum and the clip
 * flag with the caller's request and moves m_fHeld in limited steps. Both Post calls read what the
 * last analysis left behind, so the analysis has to run first for each frame.
 */
#include "dsp/gain/AudioNewAnalogAGC.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "dsp/gain/Histogram.h"

// A rate of zero or below becomes 16000. A failed allocation leaves a null pointer, which Analyse
// answers with -1.
AudioNewAnalogAGCBase::AudioNewAnalogAGCBase(int rate, bool v2) : m_bV2(v2) {
    m_nSampleRate = rate > 0 ? rate : 16000;
    m_nFrameLen = m_nSampleRate / 100;
    // Allocated here so that no frame allocates.
    m_pRms = new (std::nothrow) CHistogram(30, kHistogramBins);
    m_pPeak = new (std::nothrow) CHistogram(30, kHistogramBins);
}

AudioNewAnalogAGCBase::~AudioNewAnalogAGCBase() {
    delete m_pRms;
    delete m_pPeak;
}

void AudioNewAnalogAGCBase::Reset() {
    // The histograms take a fresh range from the next frame.
    m_bHistReady = false;
    if (m_pRms) m_pRms->Unconfigure();
    if (m_pPeak) m_pPeak->Unconfigure();
    m_bClip = false;
    m_fMinOut = m_fDesired = m_fHeld = m_fStep = 0.0f;
    m_nStepsLeft = 0;
    m_bUpperLimit = false;
}

bool AudioNewAnalogAGCBase::ClipDetect(const float* frame, uint32_t n) {
    uint32_t over = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(frame[i]) > 0.8f) ++over;
    // The share of loud samples must exceed the limit. With n = 480, version 2 needs 10 samples
    // (limit 9.6) and version 1 needs 49 (limit 48).
    const double limit = (m_bV2 ? 0.02 : 0.10) * n;
    return over > limit;
}

void AudioNewAnalogAGCBase::UpdateRmsHistogram(const float* frame, uint32_t n, float gain) {
    double acc = 0.0;
    for (uint32_t i = 0; i < n; ++i) acc += static_cast<double>(frame[i]) * frame[i];
    const float ms = static_cast<float>(acc / n);
    // Subtracting the gain refers the level to 0 dB microphone gain, so entries stay comparable
    // while the gain moves: a mean square of 0.01 at 10 dB gain is stored as -30. The small offset
    // keeps log10 finite on silence. m_bHistReady also implies that both pointers are non-null.
    if (m_bHistReady) m_pRms->Add(10.0f * std::log10(ms + 1e-15f) - gain);
}

void AudioNewAnalogAGCBase::UpdatePeakHistogram(const float* frame, uint32_t n, float gain) {
    float peak = 0.0f;
    for (uint32_t i = 0; i < n; ++i) peak = std::max(peak, std::fabs(frame[i]));
    if (m_bHistReady) m_pPeak->Add(20.0f * std::log10(peak + 1e-15f) - gain);
}

void AudioNewAnalogAGCBase::UpdateMinOutLevel(float minGain, float cap, float maxGain) {
    const float base = minGain + 0.1f * (maxGain - minGain);
    float p5 = 0, p95 = 0, k99 = 0;
    // Percentiles fail until a histogram holds a tenth of its length, here 300 unclipped frames.
    // Until then the minimum is a tenth of the way up the gain range.
    if (!m_bHistReady || m_pRms->GetThresholdLevel(p5, 5) != 0 ||
        m_pRms->GetThresholdLevel(p95, 95) != 0 || m_pPeak->GetThresholdLevel(k99, 99) != 0) {
        m_fMinOut = base;
        return;
    }
    const float range = p95 - p5;
    // The target for the 99% peak is -45 dB, sliding to -50 as the RMS spread shrinks to 0; both
    // branches meet at a spread of 5.
    const float t = range < 5.0f ? range - 50.0f : -45.0f;
    const float g1 = t - k99;
    // With gains 0 to 30, p5 = -80, p95 = -60 and k99 = -55, base is 3, t is -45 and g1 is 10. The
    // second bound, 40, keeps the quiet 5% level at or below -40 dB, so level becomes 10.
    float level = std::max(base, std::min(g1, -40.0f - p5));
    // The upper bound is applied last, so a cap below base wins. Version 2 with its limit enabled
    // ignores cap and stops at the middle of the gain range.
    if (!m_bV2 || !m_bUpperLimit)
        level = std::min(level, cap < maxGain ? cap : maxGain);
    else
        level = std::min(level, minGain + 0.5f * (maxGain - minGain));
    m_fMinOut = level;
}

int AudioNewAnalogAGCBase::Analyse(float gain, float minGain, float cap, float maxGain,
                                   float* frame, uint32_t n) {
    if (minGain > maxGain || n == 0 || !frame) return -1;
    if (!m_bHistReady) {
        if (!m_pRms || !m_pPeak) return -1;
        // Levels of -90 to 0 dB minus the gain span -90 - maxGain to -minGain. The range is set
        // once and kept until Reset, even if later frames pass other gain limits.
        const float top = -minGain;
        float bottom = -90.0f - maxGain;
        if (maxGain - minGain > kMaxGainSpanDb) bottom = top - (90.0f + kMaxGainSpanDb);
        if (!m_pRms->Configure(bottom, top, 0.5f) || !m_pPeak->Configure(bottom, top, 0.5f))
            return -1;
        m_bHistReady = true;
    }
    m_bClip = ClipDetect(frame, n);
    // Clipped frames stay out of the statistics, since their levels no longer reflect the input.
    if (!m_bClip) {
        UpdateRmsHistogram(frame, n, gain);
        UpdatePeakHistogram(frame, n, gain);
    }
    UpdateMinOutLevel(minGain, cap, maxGain);
    return 0;
}

int AudioNewAnalogAGC::NewAnalogAGC(float gain, float minGain, float cap, float maxGain, float,
                                    float* frame, uint32_t n) {
    return Analyse(gain, minGain, cap, maxGain, frame, n);
}

void AudioNewAnalogAGC::PostAnalogAGC(float* newGain, float gain, float minGain, float maxGain,
                                      float stepSize, float request, int type, bool slow) {
    const float desired = std::max(gain + request, m_fMinOut);
    m_fDesired = desired;
    if (gain < m_fMinOut) m_fHeld = gain = m_fMinOut;
    if (m_nStepsLeft <= 0) {
        // A move is at least 1 dB and is followed by a countdown. Gain 10, request 6 and stepSize
        // 0.5 give S = 1, a held gain of 11 and the next decision 50 calls later, or 800 when
        // slow.
        const float S = std::max(std::fabs(stepSize), 1.0f);
        m_nStepsLeft = 0;
        m_fStep = 0.0f;
        if (desired != gain) {
            m_fStep = desired > gain ? std::min(desired - gain, S) : std::max(desired - gain, -S);
            m_nStepsLeft = static_cast<int32_t>((slow ? 800.0f : 50.0f) * S);
        }
        // Clipping replaces the planned move with a cut and a shorter wait: S = 1 waits 2 calls
        // for type 1 and 15 otherwise.
        if (m_bClip) {
            m_fStep = -S;
            m_nStepsLeft = type == 1 ? static_cast<int32_t>(S * 2.0f) : static_cast<int32_t>(S * 15.0f);
        }
        if (m_nStepsLeft == 0)
            m_fHeld = gain;
        else
            m_fHeld = Clamp(gain + m_fStep, minGain, maxGain);
    }
    --m_nStepsLeft;
    // A held gain closer than one device step is not reported; the current gain, already raised to
    // the minimum, is returned instead.
    if (newGain) *newGain = std::fabs(m_fHeld - gain) < std::fabs(stepSize) ? gain : m_fHeld;
}

void AudioNewAnalogAGCV2::Reset() {
    AudioNewAnalogAGCBase::Reset();
    m_nEchoHold = 0;
    m_bEchoFlag = false;
    m_nHoldCounter = 0;
    m_nClipHold = 0;
    m_fOptimalMinOut = 0.0f;
    m_nOptimalCount = 0;
    // Must follow the base Reset, which clears this flag.
    m_bUpperLimit = true;
}

int AudioNewAnalogAGCV2::NewAnalogAGCV2(float gain, float minGain, float cap, float maxGain, float,
                                        float* frame, uint32_t n, float& minOut) {
    const int r = Analyse(gain, minGain, cap, maxGain, frame, n);
    if (r != 0) return r;
    // Runs after Analyse because that overwrites m_fMinOut. The preset value lasts for 600
    // successful frames; a failed one does not use up the count.
    if (m_nOptimalCount > 0) {
        m_fMinOut = m_fOptimalMinOut;
        --m_nOptimalCount;
    }
    minOut = m_fMinOut;
    return 0;
}

// Keeps the echo state for 50 calls after the last echo and drops it on the 51st.
bool AudioNewAnalogAGCV2::HoldEcho(bool echo) {
    if (echo) {
        m_bEchoFlag = true;
        m_nEchoHold = 0;
    } else if (m_bEchoFlag && ++m_nEchoHold > 50) {
        m_bEchoFlag = false;
        m_nEchoHold = 0;
    }
    return m_bEchoFlag;
}

void AudioNewAnalogAGCV2::PostAnalogAGCV2(float* newGain, float gain, float minGain, float maxGain,
                                          float stepSize, float request, bool echo, bool freeze,
                                          bool count) {
    HoldEcho(echo);
    // A non-positive device step would never move the gain: use 0.1 dB.
    float s = stepSize > 0.0f ? stepSize : 0.1f;
    // Rounds up to a whole number of device steps of at least 0.1 dB: 0.03 becomes 4 steps, about
    // 0.12.
    if (s < 0.1f) s = std::ceil(0.1f / s) * s;
    const int hold = std::min(100, static_cast<int>(200.0f * s));
    // The request counts steps here, not dB: 2 at s = 0.5 asks for 1 dB.
    const float d = request * s;
    const float desired = std::max(gain + d, m_fMinOut);
    m_fDesired = desired;
    if (gain < m_fMinOut) m_fHeld = gain = m_fMinOut;
    // The counter is due at hold and wraps on the next counted call. When count is false it stays
    // put, so a due counter remains due.
    if (count) m_nHoldCounter = m_nHoldCounter >= hold ? 0 : m_nHoldCounter + 1;
    float step = 0.0f;
    if (desired != gain && !m_bEchoFlag && !freeze) {
        if (!m_bClip)
            step = m_nHoldCounter >= hold ? d : 0.0f;
        else
            step = m_bUpperLimit ? 2.0f * d : 5.0f * d;
    } else if (desired == gain) {
        m_fHeld = gain;
    }
    // The cut ignores echo and freeze. Setting 15 lets the line below apply it at once, and
    // another cut has to wait until the 16th call.
    if (m_bClip && m_nClipHold == 0) {
        step = -std::max(s, 1.0f);
        m_nClipHold = 15;
    }
    m_fStep = step;
    if (m_nHoldCounter >= hold || m_nClipHold > 14) m_fHeld = Clamp(gain + step, minGain, maxGain);
    if (m_nClipHold > 0) --m_nClipHold;
    if (newGain) *newGain = m_fHeld;
}
