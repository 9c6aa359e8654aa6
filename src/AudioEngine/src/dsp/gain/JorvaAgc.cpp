/*
 * Scales 16-bit-range audio frame by frame. DoAgcProcess joins the saved input tail to the new
 * samples, UpdateGain turns their peak into one gain, and the scaled block is crossfaded with the
 * previous output tail, so output lags input by the overlap. In adaptive mode RunGateTracker first
 * derives the level curve from the signal; UpdateSegments must follow every change of those
 * levels. SetAGCParameters has to succeed first, because it allocates the buffers without which
 * frames are refused.
 */
#include "dsp/gain/JorvaAgc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include "moru/MrSampleConvert.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
inline float Clamp16(float v) { return std::min(std::max(v, -32768.0f), 32767.0f); }
}  // namespace

// Nulling the pointers lets this run twice, as it does when Release is followed by the destructor.
// The zero capacity makes DoAgcProcess refuse frames until buffers exist again.
void CJorvaAgc::FreeBuffers() {
    delete[] m_pInTail;
    delete[] m_pOutTail;
    delete[] m_pWindow;
    delete[] m_pWorkIn;
    delete[] m_pWorkOut;
    m_pInTail = m_pOutTail = m_pWindow = m_pWorkIn = m_pWorkOut = nullptr;
    m_nWorkCap = m_nTailCap = 0;
}

void CJorvaAgc::Release() {
    FreeBuffers();
    delete this;
}

int CJorvaAgc::SetAGCParameters(tagAGCParameters params) {
    FreeBuffers();
    m_nSampleRate = params.sampleRate;
    // 64-bit: a rate near the int32 limit must not overflow the lengths, and
    // the 60-frame work buffers must stay addressable.
    const int64_t frame = static_cast<int64_t>(params.sampleRate) * 10 / 1000;
    // Rates below 100 Hz give a zero frame and are refused. The upper bound keeps 60 * frame, at
    // most 1006632960, within int32.
    if (frame <= 0 || frame > (int64_t{1} << 24)) {
        m_nOverlap = m_nFrameLen = 0;
        return 1;
    }
    m_nOverlap = static_cast<int32_t>(static_cast<int64_t>(params.sampleRate) * 2 / 1000);
    m_nFrameLen = static_cast<int32_t>(frame);
    if (m_nOverlap < 0 || m_nFrameLen <= 0) {
        m_nOverlap = m_nFrameLen = 0;
        return 1;
    }
    m_nTailCap = m_nFrameLen;
    m_pInTail = new float[m_nTailCap]();
    m_pOutTail = new float[m_nTailCap]();
    m_pWindow = new float[2 * m_nFrameLen]();
    // The rising and falling halves of one Hann window, each an overlap long: at 48000 Hz the
    // overlap is 96 and w is 192. w is even, so w - 1 is never zero.
    const int w = 2 * m_nOverlap;
    for (int i = 0; i < w; ++i)
        m_pWindow[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * i / (w - 1))));
    m_nWorkCap = 60 * m_nFrameLen;
    m_pWorkIn = new float[m_nWorkCap]();
    m_pWorkOut = new float[m_nWorkCap]();
    return 0;
}

// Each segment maps input level to output level: the first joins (L, L) to (M, G * M), the second
// (M, G * M) to (H, H). Levels 400, 5000, 15000 with gain 5 give 5.3478x - 1739.13 and -x + 30000.
// Levels that coincide or are out of order fall back to y = x, a gain of 1.
void CJorvaAgc::UpdateSegments() {
    const float L = m_fLow, M = m_fMiddle, H = m_fMax, G = m_fMaxGain;
    if (M - L <= 1e-7f) {
        m_fSlope1 = 1.0f;
        m_fIntercept1 = 0.0f;
    } else {
        m_fSlope1 = (G * M - L) / (M - L);
        m_fIntercept1 = L * M * (1.0f - G) / (M - L);
    }
    if (M - H >= -1e-7f) {
        m_fSlope2 = 1.0f;
        m_fIntercept2 = 0.0f;
    } else {
        m_fSlope2 = (G * M - H) / (M - H);
        m_fIntercept2 = H * M * (1.0f - G) / (M - H);
    }
}

int CJorvaAgc::SetAGCGainControlParamters(tagAGCGainControlParameters p) {
    m_bAdaptive = p.adaptive;
    if (!m_bAdaptive) {
        m_fLow = p.lowLevel;
        m_fMiddle = p.middleLevel;
        m_fMax = p.maxLevel;
        m_fMaxGain = p.maxGain;
        m_fLimitLevel = m_fMax / 2.0f;
        UpdateSegments();
    } else {
        // The caller's levels are ignored here, since DoAgcProcess derives the curve anew for each
        // adaptive frame.
        m_gate = GateTracker();
        m_gate.averageLevel = 100.0f;
    }
    return 0;
}

int CJorvaAgc::GetAGCGainControlParamters(tagAGCGainControlParameters& p) {
    p.lowLevel = m_fLow;
    p.middleLevel = m_fMiddle;
    p.maxLevel = m_fMax;
    p.maxGain = m_fMaxGain;
    p.adaptive = m_bAdaptive;
    return 0;
}

void CJorvaAgc::ResetAgc() {
    m_fGain = 1.0f;
    m_fEnvelope = 0.0f;
    m_nFrameLen = 0;
    m_nOverlap = 0;
    m_nLimiterHold = 0;
}

int16_t CJorvaAgc::Agc(float x) const { return mr_sample::FloatToS16(x, m_fGain, mr_sample::Rounding::kTowardZero); }

int CJorvaAgc::DoFixedgainDagcProcess(const float* in, float* out, int n, float gain) {
    if (!in || !out || n <= 0) return 1;
    for (int i = 0; i < n; ++i) out[i] = Clamp16(in[i] * gain);
    return 0;
}

bool CJorvaAgc::RunGateTracker(const float* x, int k, float& L, float& G) {
    GateTracker& t = m_gate;
    // The tracker's window is 160 points: longer inputs are analysed on
    // their newest 160 samples.
    const int len = std::min(k, 160);
    const float* s = x + (k - len);
    float sumAbs = 0.0f, P = 0.0f;
    for (int i = 0; i < len; ++i) {
        const float w = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * (i + 1) / 161.0)));
        const float y = std::fabs(s[i] * w);
        sumAbs += y;
        P = std::max(P, y);
    }
    const float A = len > 0 ? sumAbs / len : 0.0f;
    const float F = 0.7f * t.fastPrev + 0.3f * A;
    t.peakTrack = 0.996f * P + 0.004f * t.peakTrack;
    const float T = t.peakTrack;
    if (t.historyCount < 50) {
        t.history[t.historyCount++] = T;
    } else {
        std::memmove(t.history, t.history + 1, sizeof(float) * 49);
        t.history[49] = T;
    }
    float hmax = 0.0f;
    for (float h : t.history) hmax = std::max(hmax, h);
    if (T > t.averageLevel) {
        ++t.aboveCount;
        t.aboveSum += T;
        if (t.aboveCount >= 50) {
            t.averageLevel = t.aboveSum / 50.0f;
            t.aboveCount = 0;
            t.aboveSum = 0.0f;
        }
    }
    // The floor climbs slowly but drops to F at once. fastPrev must still hold the previous
    // frame's value here, so it is overwritten only afterwards.
    if (t.noiseFloor < F)
        t.noiseFloor = 0.998f * t.noiseFloor + 0.002f * (F - 0.6f * t.fastPrev) / 0.4f;
    else
        t.noiseFloor = F;
    t.fastPrev = F;
    const float r = F / (t.noiseFloor + 0.001f);
    float sv;
    if (r > 5.0f) {
        sv = 1.0f;
    } else if (r > 2.0f) {
        sv = 0.8f;
    } else if (r > 1.5f) {
        sv = 0.6f;
    } else {
        sv = 0.0f;
    }
    if (sv > 0.0f) {
        if (r > 5.0f) {
            ++t.speechCount;
            t.noiseCount = 0;
        }
    } else {
        ++t.noiseCount;
        t.speechCount = 0;
    }
    t.smoothed = 0.2f * t.smoothed + 0.8f * sv;
    t.level = (0.8f * t.noiseFloor + 0.2f * A) * (1.0f - t.smoothed) + t.level * t.smoothed;
    // Without signal above the noise, the tenfold L raises the lower knee, and background below it
    // is steered towards a gain of 0.1 in UpdateGain.
    L = sv > 0.0f ? t.level : 10.0f * t.level;
    G = (sv > 0.6f && P > 0.0f) ? 15000.0f / P : 5.0f;
    if (hmax > 0.0f && t.averageLevel / hmax > 6.0f) {
        L = hmax;
        G = 5.0f;
    }
    return P < 100.0f;
}

void CJorvaAgc::UpdateGain(const float* x, int len, int holdFlag) {
    // A non-zero flag blocks gain increases for this frame and the next nine; decreases still
    // pass.
    if (holdFlag)
        m_nHoldCount = 10;
    else if (m_nHoldCount > 0)
        --m_nHoldCount;
    float peak = 0.0f;
    for (int i = 0; i < len; ++i) peak = std::max(peak, std::fabs(x[i]));
    if (peak >= m_fLow)
        m_nQuietCount = 0;
    else
        ++m_nQuietCount;
    // Attack is immediate. Decay keeps 90% per frame while the peak reaches the low level but only
    // 20% below it, so the envelope soon drops under the knee when the signal stops.
    if (peak > m_fEnvelope)
        m_fEnvelope = peak;
    else if (peak >= m_fLow)
        m_fEnvelope = 0.9f * m_fEnvelope + 0.1f * peak;
    else
        m_fEnvelope = 0.2f * m_fEnvelope + 0.8f * peak;
    const float e = m_fEnvelope;
    float t;
    // The target is the curve's output divided by its input: by default e = 10000 gives (-10000 +
    // 30000) / 10000 = 2, and e = 30000 gives 0.5.
    if (e <= m_fLow)
        t = 0.1f;
    else if (e <= m_fMiddle)
        t = (m_fSlope1 * e + m_fIntercept1) / e;
    else if (e <= m_fMax)
        t = (m_fSlope2 * e + m_fIntercept2) / e;
    else
        t = m_fMax / e;
    if (m_bAdaptive && holdFlag == 1) t = 0.1f;
    if (!(m_nHoldCount > 0 && t > m_fGain)) {
        // For 200 frames after a limit the gain rises by 5% of the difference, not 20%, so it does
        // not rush back into the limit.
        if (m_nLimiterHold > 0 && t > m_fGain)
            m_fGain = 0.95f * m_fGain + 0.05f * t;
        else
            m_fGain = 0.8f * m_fGain + 0.2f * t;
    }
    // This cut is not smoothed: a gain of 4 on a peak of 3000 passes the default limit of 7500 and
    // becomes 2.5 in the same frame.
    if (m_fGain * peak > m_fLimitLevel) {
        m_fGain = m_fLimitLevel / peak;
        m_nLimiterHold = 200;
    } else if (m_nLimiterHold > 0) {
        --m_nLimiterHold;
    }
}

int CJorvaAgc::DoAgcProcess(const float* in, float* out, int n, int holdFlag) {
    if (!in || !out || n <= 0) return 1;
    const int m = m_nOverlap;
    // Frames shorter than the overlap cannot feed the tails; the work buffers
    // are sized at configuration and never grow on the audio thread.
    if (n < m || m + n > m_nWorkCap || !m_pWorkIn || !m_pWorkOut) return 1;
    if (m > 0) std::memcpy(m_pWorkIn, m_pInTail, sizeof(float) * m);
    std::memcpy(m_pWorkIn + m, in, sizeof(float) * n);
    bool low = false;
    if (m_bAdaptive) {
        float L = m_fLow, G = m_fMaxGain;
        low = RunGateTracker(m_pWorkIn, m + n, L, G);
        m_fLow = L;
        m_fMiddle = 10.0f * L;
        m_fMax = 15000.0f;
        m_fMaxGain = std::min(G, 200.0f);
        m_fLimitLevel = m_fMax / 2.0f;
        UpdateSegments();
        m_nLowSignalFrames = low ? m_nLowSignalFrames + 1 : 0;
    }
    UpdateGain(m_pWorkIn, m + n, holdFlag);
    if (m_bAdaptive) {
        // From the 21st low frame in a row the gain is forced to 1, so near-silence is not
        // amplified and the next frame smooths from there.
        if (low && m_nLowSignalFrames > 20) m_fGain = 1.0f;
        m_fGain = std::min(m_fGain, 100.0f);
    }
    for (int i = 0; i < m + n; ++i)
        m_pWorkOut[i] = std::trunc(Clamp16(m_pWorkIn[i] * m_fGain));
    // The repeated tail fades in under the new gain while its copy in m_pOutTail fades out under
    // the old one, which hides the gain step. n >= m keeps the two windowed ranges apart.
    for (int i = 0; i < m; ++i) {
        m_pWorkOut[i] *= m_pWindow[i];
        m_pWorkOut[n + i] *= m_pWindow[m + i];
    }
    for (int i = 0; i < n; ++i) out[i] = i < m ? m_pWorkOut[i] + m_pOutTail[i] : m_pWorkOut[i];
    if (m > 0) {
        // Taken from the work copy: out may be the caller's input buffer.
        std::memcpy(m_pInTail, m_pWorkIn + n, sizeof(float) * m);
        std::memcpy(m_pOutTail, m_pWorkOut + n, sizeof(float) * m);
    }
    return 0;
}
