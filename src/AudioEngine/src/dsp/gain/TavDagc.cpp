/*
 * Levels speech frame by frame with a gain that follows a slowly tracked energy. DoAgcProcess
 * fixes the order: echo hold and noise gate first, then TrackLevel turns the frame into a level
 * and a desired gain, SmoothGain moves m_fGain towards it, SafeGain applies gain and gate to the
 * samples, and Limiter works on the result in place. Levels are positive decibels below 32767, so
 * a larger number means a quieter signal. The state carries over between frames, so frames must
 * arrive in stream order.
 */
#include "dsp/gain/TavDagc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "dsp/gain/JorvaClientVad.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}

CTavDagc::CTavDagc(int sampleRate) : m_nFrameLen(sampleRate / 100), m_nSampleRate(sampleRate) {
    m_pPrevFrame = new float[kMaxFrame]();
    m_pVad = new CJorvaClientVad();
    m_pVad->Reset();
    m_pVad->SetVadLevel(0);
    m_pVad->SetFsAndPacklen(sampleRate, std::min(std::max(m_nFrameLen, 0), kMaxFrame));
}

CTavDagc::~CTavDagc() {
    delete m_pVad;
    delete[] m_pPrevFrame;
}

int CTavDagc::SetNewDagcParameters(tag_TAVDagcControlParameters p) {
    m_fInitialLevel = static_cast<float>(p.initialLevel);
    m_fTargetLevel = static_cast<float>(p.targetLevel);
    m_fLevelThreshold = static_cast<float>(p.levelThreshold);
    m_nTrackingMode = p.trackingMode;
    // The threshold is in decibels below full scale: 6 gives about 16422, while 0 gives 32767, at
    // which Limiter returns at once.
    m_fLimThreshold = std::pow(10.0f, -p.limiterThreshold / 20.0f) * 32767.0f;
    if (m_fGateFeedback < 1.0f)
        m_fGateFeedback = p.noiseGateFeedback * 0.01f;
    else
        m_fGateFeedback = 0.24f;
    m_fGateThreshold = static_cast<float>(p.noiseGateThreshold);
    // This must follow the feedback assignment. With zero feedback the threshold stays 0, and
    // DoAgcProcess then holds the gate fully open.
    if (p.noiseGateThreshold == 0) m_fGateFeedback = 0.0f;
    m_nStartHoldFrames = std::min(p.startHoldFrames, 2000);
    m_nEchoThreshold = p.echoThreshold;
    m_fMaxGain = std::max(p.maxGain, 1.0f);
    // The lower bound mirrors the upper one: a maximum gain of 4 allows a reduction to about 0.25.
    m_fMinGain = 1.0f / (m_fMaxGain + 1e-6f);
    m_bStartHold = p.startHold;
    // The result is a per-frame weight, not a duration: 5 becomes 0.005, and a larger value makes
    // the tracked energy fall faster.
    m_fReleaseRate = p.releaseTime < 1000.0f ? std::fabs(p.releaseTime) / 1000.0f : 0.003f;
    return 0;
}

int CTavDagc::DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) {
    if (!in || !out || n <= 0) return 0;
    for (int i = 0; i < n; ++i) out[i] = in[i] * gain;
    return 0;
}

float CTavDagc::Periodicity(const float* in, int n) const {
    // Blocks of D samples are averaged to cut the work: D is 3 at 48000 Hz and 1 at 16000 Hz.
    const int D = std::max(1, m_nSampleRate / 16000);
    const int h = m_nSampleRate / 200;
    auto mean = [D](const float* x, int k) {
        float s = 0.0f;
        for (int i = 0; i < D; ++i) s += x[k + i];
        return s / D;
    };
    float R = 0.0f;
    // Each t compares the frame with the signal about n - 1 - t samples earlier, first inside the
    // previous frame and then, once that is used up, inside the current one. At 48000 Hz with n =
    // 480, t runs from 0 to 237. Since R starts at 0, the result is never negative.
    for (int t = 0; t < n - h; t += D) {
        float S = 0.0f;
        int k = 0;
        for (; k < n - D - t - 1; k += D) S += mean(in, k) * mean(m_pPrevFrame, k + 1 + t);
        for (; k < n - D; k += D) {
            const int j = k + D + 1 + t - n;
            if (j >= 0 && j + D <= n) S += mean(in, k) * mean(in, j);
        }
        R = std::max(R, S * D / n);
    }
    return R;
}

void CTavDagc::TrackLevel(const float* in, int n) {
    // The count rises only on accepted speech frames, so this start state is set again on every
    // frame until the first one. An initial level of 30 and a target of 20 give a gain of about
    // 3.16.
    if (m_llTrackedFrames == 0) {
        m_fTrackedEnergy = std::pow(10.0f, -std::fabs(m_fInitialLevel) / 10.0f) * 32767.0f * 32767.0f;
        m_fGain = m_fAppliedGain = std::pow(10.0f, (m_fInitialLevel - m_fTargetLevel) / 20.0f);
    }
    double acc = 0.0;
    for (int i = 0; i < n; ++i) acc += static_cast<double>(in[i]) * in[i];
    m_fFramePower = static_cast<float>(acc / n);

    const float R = Periodicity(in, n);
    m_fPeriodicity = m_fTrackedEnergy <= 200.0f ? 0.0f : 30000.0f / m_fTrackedEnergy * R;
    // The limit of 50 is passed when the correlation exceeds 1/600 of the tracked energy. The
    // third such frame in a row sets the hold to 50, which then drains by one per other frame, so
    // short gaps still count as speech.
    if (m_fPeriodicity > 50.0f) {
        if (m_nPeriodicRun >= 2) m_nPeriodicHold = 50;
        ++m_nPeriodicRun;
    } else {
        if (m_nPeriodicHold > 0) --m_nPeriodicHold;
        m_nPeriodicRun = 0;
    }
    // Copied only after Periodicity has compared the new frame with the old history.
    std::memcpy(m_pPrevFrame, in, sizeof(float) * n);
    m_nVadResult = m_pVad->Vad_Process(in, n);

    if (m_nVadResult == 1 && m_nPeriodicHold > 0) {
        if (m_nTrackingMode == 1 || m_nTrackingMode == 2) {
            const float P = m_fFramePower;
            float& E = m_fTrackedEnergy;
            // Tracking slows as evidence builds up: new frames weigh 5%, then 2%, then 0.5% when
            // rising or the release rate when falling.
            if (m_llTrackedFrames < 50)
                E = 0.95f * E + 0.05f * P;
            else if (m_llTrackedFrames < m_nStartHoldFrames)
                E = 0.98f * E + 0.02f * P;
            else if (E <= P)
                E = 0.995f * E + 0.005f * P;
            else
                E = (1.0f - m_fReleaseRate) * E + m_fReleaseRate * P;
            ++m_llTrackedFrames;
        } else {
            m_nTrackingMode = 3;
        }
    }
    m_fTrackedRms = std::sqrt(std::max(m_fTrackedEnergy, 0.0f));
    const float D = -20.0f * std::log10(std::max(m_fTrackedRms, 1e-10f) / 32767.0f);
    m_fTrackedLevel = D;
    // Between 45 and 50 the boost fades out so that near-silence is not amplified. With a target
    // of 26, a level of 40 asks for 14 dB and 47.5 for half of 19 dB; at 50 the gain reaches 1.
    if (D < 45.0f)
        m_fDesiredGain = std::pow(10.0f, (D - m_fTargetLevel) / 20.0f);
    else if (D < 50.0f)
        m_fDesiredGain = std::pow(10.0f, (10.0f - D / 5.0f) * (45.0f - m_fTargetLevel) / 20.0f);
    else
        m_fDesiredGain = 1.0f;
}

void CTavDagc::SmoothGain() {
    if (m_bStartHold && m_llTrackedFrames < m_nStartHoldFrames) return;
    float& g = m_fGain;
    if (m_fTrackedLevel <= m_fLevelThreshold) {
        // Raising is slow, 0.7% per frame, and needs five frames in a row without a peak
        // correction in SafeGain; lowering takes 10% per frame.
        if (g < m_fDesiredGain && m_nCleanFrames > 4) g = 1.007f * g;
        if (g > m_fDesiredGain) g = std::max(0.9f * g, m_fMinGain);
    } else if (g > 1.0f) {
        g = std::max(0.9f * g, m_fMinGain);
    }
}

void CTavDagc::SafeGain(const float* in, int n, float* out) {
    if (m_nTrackingMode == 3) {
        for (int i = 0; i < n; ++i) out[i] = in[i] * m_fGateGain;
        const float F = std::pow(10.0f, (m_fInitialLevel - m_fTargetLevel) / 20.0f);
        for (int i = 0; i < n; ++i) {
            float y = out[i] * F;
            const float a = std::fabs(y);
            if (a > 29490.299f && a <= 36043.703f) {
                // The curve meets the hard limit without a step: at 36043.7, d is 6553.4, the
                // divisor is about 2, and the output is 29490.3 + 3276.7 = 32767.
                const float d = a - 29490.299f;
                y = std::copysign(d / (d * d / 42947108.0f + 1.0f) + 29490.299f, y);
            } else if (a > 36043.703f) {
                y = std::copysign(32767.0f, y);
            }
            out[i] = y;
        }
        return;
    }
    float peak = 0.0f;
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
    float& g = m_fGain;
    if (peak * g <= 32000.0f) {
        m_nCleanFrames = std::min(m_nCleanFrames + 1, 5);
        float cap = m_fMaxGain;
        // While echo is held, a boost is limited to 2. Only the applied gain is capped, so m_fGain
        // keeps its value for afterwards.
        if (m_nEchoHold > 0 && g > 1.0f) cap = cap > 0.0f ? std::min(cap, 2.0f) : 2.0f;
        m_fAppliedGain = 0.5f * m_fAppliedGain + 0.5f * (cap > 0.0f ? std::min(g, cap) : g);
        for (int i = 0; i < n; ++i) out[i] = in[i] * m_fGateGain * m_fAppliedGain;
    } else {
        m_nCleanFrames = 0;
        // g refers to m_fGain, so the old gain is saved for the crossfade before being replaced. A
        // peak of 20000 with gain 2 would reach 40000, so the gain drops to 1.6.
        const float old = g;
        g = 32000.0f / peak;
        // One read of each input sample, so in and out may be the same buffer.
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            const float y = x * m_fGateGain * g;
            if (i < 64) {
                const float up = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * i / 127.0)));
                const float down = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * (63 - i) / 127.0)));
                out[i] = up * y + down * x * old;
            } else {
                out[i] = y;
            }
        }
    }
}

void CTavDagc::Limiter(float* out, int n) {
    if (!(m_fLimThreshold < 32767.0f)) return;
    const int w = std::max(1, m_nLimWindow);
    for (int i = 0; i < n; ++i) {
        const int len = std::min(w, n - i);
        float acc = 0.0f;
        // The window looks ahead at samples not yet limited and shrinks at the frame end. With a
        // threshold of 16000, an envelope of 0 and a window of 1, a sample of 20000 lifts the
        // envelope to 17000 and comes out near 18824.
        for (int k = 0; k < len; ++k) acc += out[i + k] * out[i + k];
        const float r = std::sqrt(acc / len);
        const float c = r > m_fLimThreshold ? m_fLimAttack : m_fLimRelease;
        m_fLimEnvelope = (1.0f - c) * r + c * m_fLimEnvelope;
        if (m_fLimEnvelope > m_fLimThreshold) out[i] *= m_fLimThreshold / m_fLimEnvelope;
    }
}

int CTavDagc::DoAgcProcess(const float* in, float* out, int n, int echo) {
    // The history and the 64-sample crossfade bound the frame length.
    if (!in || !out || n < kMinFrame || n > kMaxFrame) return -1;
    if (echo == 0)
        m_nEchoHold = 0;
    else if (echo >= m_nEchoThreshold)
        m_nEchoHold = 3;
    else if (m_nEchoHold > 0)
        --m_nEchoHold;

    if (m_fGateThreshold != 0.0f) {
        float peak = 0.0f;
        for (int i = 0; i < n; ++i) peak = std::max(peak, std::fabs(in[i]));
        if (peak >= m_fGateThreshold || peak >= m_fGateEnvelope)
            m_fGateEnvelope = 0.9f * m_fGateEnvelope + 0.1f * peak;
        else
            m_fGateEnvelope = 0.2f * m_fGateEnvelope + 0.8f * peak;
        const float target = m_fGateEnvelope > m_fGateThreshold ? 1.0f : 0.1f;
        // The gate opens by 20% of the remaining distance per frame but closes by 5%, and never
        // goes below 0.1, to spare word endings.
        m_fGateGain += (target > m_fGateGain ? 0.2f : 0.05f) * (target - m_fGateGain);
    } else {
        m_fGateGain = 1.0f;
    }
    TrackLevel(in, n);
    // The threshold follows a fraction of the speech level, for example 0.24 * 3000 = 720, and
    // takes effect in the next frame's gate.
    if (m_fGateFeedback > 0.0f) {
        if (m_llTrackedFrames < 100)
            m_fGateThreshold = 0.75f * m_fGateThreshold + 0.25f * m_fGateFeedback * m_fTrackedRms;
        else
            m_fGateThreshold = 0.5f * m_fGateThreshold + 0.5f * m_fGateFeedback * m_fTrackedRms;
    }
    SmoothGain();
    SafeGain(in, n, out);
    Limiter(out, n);
    return 0;
}
