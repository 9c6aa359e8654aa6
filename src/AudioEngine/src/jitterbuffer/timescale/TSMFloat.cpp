#include "jitterbuffer/timescale/TSMFloat.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {
constexpr float kInv4096 = 0.00024414063f;
}

CTSMFloat::CTSMFloat(float windowMs, float overlapMs, int sampleRate) : m_nSampleRate(sampleRate) {
    m_nWindow = static_cast<int>(windowMs * static_cast<float>(sampleRate) / 1000.0f);
    m_nOverlap = static_cast<int>(overlapMs * static_cast<float>(sampleRate) / 1000.0f);
    if (m_nOverlap < 1) m_nOverlap = 1;
    if (m_nWindow <= m_nOverlap) m_nWindow = m_nOverlap + 1;
    m_nSynHop = m_nWindow - m_nOverlap;
    m_nShift = static_cast<int>(std::log10(static_cast<double>(m_nOverlap)) / 0.3010299956639812 + 0.5);
    m_nCorrLen = m_nOverlap;
    m_nLinkLength = sampleRate * 3 / 1000;
    if (m_nLinkLength < 1) m_nLinkLength = 1;
    WinCreat();
}

CTSMFloat::~CTSMFloat() {
    delete[] m_pOverlapRamp;
    m_pOverlapRamp = nullptr;
    m_pLinkRamp = nullptr;
}

void CTSMFloat::WinCreat() {
    delete[] m_pOverlapRamp;
    m_pOverlapRamp = new float[m_nOverlap + m_nLinkLength];
    m_pLinkRamp = m_pOverlapRamp + m_nOverlap;
    const float step = 4096.0f / static_cast<float>(m_nOverlap);
    for (int i = 0; i < m_nOverlap; ++i) {
        m_pOverlapRamp[i] = 4096.0f - static_cast<float>(m_nOverlap - 1 - i) * step;
    }
    const int L = m_nLinkLength;
    for (int i = 0; i < L; ++i) {
        m_pLinkRamp[i] = 4096.0f - static_cast<float>(L - 1 - i) * step *
                                       static_cast<float>(m_nOverlap) / static_cast<float>(L);
    }
}

void CTSMFloat::ClearState() {
    m_pIn = nullptr;
    m_pOut = nullptr;
    m_nInLength = 0;
    m_nOutLimit = 0;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_fCorr = 0.0f;
    m_fEnergy = 0.0f;
    m_nBestLag = 0;
    m_nDecim = 0;
    m_nLagStep = 0;
    m_nLagRange = 0;
    m_fSpeed = 1.0f;
    m_nAnaHop = 0;
    m_nCorrLen = m_nOverlap;
    m_nLinkLength = m_nSampleRate * 3 / 1000;
    if (m_nLinkLength < 1) m_nLinkLength = 1;
}

int CTSMFloat::ResetTSM() {
    ClearState();
    return m_nLinkLength;
}

int CTSMFloat::SetBuffer(float* in, float* out, int inLength) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = inLength;
    return 1;
}

int CTSMFloat::SetSpeed(float speed) {
    m_fSpeed = speed;
    m_nAnaHop = static_cast<int>(static_cast<float>(m_nSynHop) * speed);
    return m_nAnaHop;
}

bool CTSMFloat::SizeRuleFails() const {
    if (m_fSpeed <= 0.0f) return true;
    const int v = static_cast<int>(static_cast<float>(m_nInLength - m_nInPos - m_nOverlap) / m_fSpeed);
    return static_cast<int64_t>(m_nInPos) + m_nOverlap - (v % m_nSynHop) + v > m_nOutLimit;
}

bool CTSMFloat::SafeOutLen(int limit) const {
    if (m_fSpeed <= 0.0f) return false;
    const int v = static_cast<int>(static_cast<float>(m_nInLength - m_nInPos - m_nOverlap) / m_fSpeed);
    return static_cast<int64_t>(m_nInPos) + m_nOverlap - (v % m_nSynHop) + v <= limit;
}

float CTSMFloat::CorrIO(int lag) const {
    const float* a = m_pIn + m_nInPos + lag;
    const float* b = m_pOut + m_nOutPos - m_nCorrLen;
    float sum = 0.0f;
    for (int i = 0; i < m_nCorrLen; i += 2) sum += a[i] * b[i];
    return sum;
}

int CTSMFloat::AutorII_first() {
    const float* a = m_pIn + m_nInPos;
    float sum = 0.0f;
    int i = 0;
    for (; i < m_nCorrLen; i += m_nDecim) sum += a[i] * a[i];
    m_fEnergy = sum;
    return i;
}

void CTSMFloat::AutorII_follow(int lag, int end) {
    const float* a = m_pIn + m_nInPos;
    if (lag >= 0) {
        const int out = lag - m_nLagStep;
        m_fEnergy -= a[out] * a[out];
        m_fEnergy += a[out + end] * a[out + end];
    } else {
        m_fEnergy += a[lag] * a[lag];
        m_fEnergy -= a[lag + end] * a[lag + end];
    }
}

int CTSMFloat::Get_km() {
    if (m_nDecim <= 0) m_nDecim = 2;
    if (m_nLagStep == 0) m_nLagStep = 2;
    m_nBestLag = 0;
    m_fCorr = CorrIO(0);
    const int end = AutorII_first();
    auto score = [this]() {
        if (m_fCorr >= 1e-16f && m_fEnergy >= 1e-16f) return m_fCorr * m_fCorr / m_fEnergy;
        return 0.0f;
    };
    float best = score();
    for (int lag = m_nLagStep; (lag < 0 ? -lag : lag) < m_nLagRange; lag += m_nLagStep) {
        m_fCorr = CorrIO(lag);
        AutorII_follow(lag, end);
        const float s = score();
        if (s > best) {
            best = s;
            m_nBestLag = lag;
        }
    }
    return m_nBestLag;
}

void CTSMFloat::Overlap() {
    const int start = m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap;
    float* o = m_pOut + m_nOutPos - m_nOverlap;
    const float* in = m_pIn + start;
    for (int i = 0; i < m_nOverlap; ++i) {
        const float w = m_pOverlapRamp[i];
        o[i] = (w * in[i] + (4096.0f - w) * o[i]) * kInv4096;
    }
    for (int i = m_nOverlap; i < m_nWindow; ++i) o[i] = in[i];
    m_nOutPos += m_nSynHop;
    m_nInPos += m_nAnaHop;
}

void CTSMFloat::Overlap_PLC(int count) {
    const int base = m_nBestLag + m_nInPos + m_nCorrLen;
    const int L = m_nLinkLength;
    float* o = m_pOut + m_nOutPos;
    const float* in = m_pIn + base;
    for (int i = 0; i < L; ++i) {
        const float w = m_pLinkRamp[i];
        o[i - L] = (w * in[i - L] + (4096.0f - w) * o[i - L]) * kInv4096;
    }
    for (int i = 0; i < count; ++i) o[i] = in[i];
}

int CTSMFloat::TSMinit(float* in, float* out, int inLength, int outLimit, float speed) {
    m_nOutLimit = outLimit;
    m_fCorr = 0.0f;
    const bool given = in && out;
    if (given) {
        m_pIn = in;
        m_pOut = out;
        m_nInLength = inLength;
    }
    SetSpeed(speed);
    m_nDecim = 2;
    m_nLagStep = 2;
    m_nLagRange = 2 * m_nWindow;
    if (SizeRuleFails()) return 0;
    if (!given || !m_pIn || !m_pOut) return 0;
    std::memcpy(m_pOut, m_pIn, sizeof(float) * m_nOverlap);
    m_nOutPos = m_nOverlap;
    m_nInPos = 0;
    return 1;
}

int CTSMFloat::SpeedModify(float* in, int inLength, float* out, int outPosition, float speed,
                           int* consumed) {
    m_nInPos = 0;
    m_nOutPos = outPosition;
    if (!in || !out || m_nWindow + m_nLagRange > inLength) return -1;
    // A speed at or below zero would walk the input backwards, before its start.
    if (!(speed > 0.0f)) return -1;
    SetSpeed(speed);
    m_pIn = in;
    m_pOut = out;
    m_nInLength = inLength;
    while (m_nLagRange + m_nInPos + m_nWindow < inLength) {
        if (m_nOutPos + 2 * m_nSynHop >= m_nOutLimit) break;
        Get_km();
        Overlap();
    }
    const int kept = m_nBestLag;
    const int savedRange = m_nLagRange;
    const int room = inLength - m_nInPos - m_nCorrLen - 1;
    if (room >= 0) {
        if (room < m_nLagRange) m_nLagRange = room;
        Get_km();
        m_nLagRange = savedRange;
    }
    if (m_nBestLag + m_nInPos + m_nWindow < inLength && m_nOutPos + 2 * m_nSynHop < m_nOutLimit) {
        Overlap();
    } else {
        m_nBestLag = kept;
    }
    if (consumed) *consumed = m_nInPos;
    if (m_nInPos < 1) return 0;
    return m_nInPos - m_nAnaHop + m_nBestLag + m_nWindow;
}

int CTSMFloat::PLC_TSM_init(float* in, float* out, int inLength, int outLimit) {
    m_nInPos = 0;
    m_nOutPos = 0;
    m_fCorr = 0.0f;
    m_fEnergy = 0.0f;
    if (in && out) {
        m_pIn = in;
        m_pOut = out;
        m_nInLength = inLength;
    }
    m_nOutLimit = outLimit;
    m_nDecim = 2;
    m_nLagStep = -2;
    m_nLagRange = m_nWindow;
    if (SizeRuleFails() || !m_pIn || !m_pOut) {
        m_nBestLag = 0;
        return 0;
    }
    return Get_km();
}

int CTSMFloat::PLC_TSM(float* in, float* out, int count) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = 0;
    Overlap_PLC(count);
    return 1;
}

int CTSMFloat::PLC_Link(float* in, int length, float* out, float* /*plcBuffer*/, int mode) {
    if (mode == 1) {
        if (!in || !out) return -1;
        m_nInPos = 0;
        m_nOutPos = 0;
        if (length > 0) std::memcpy(out, in, sizeof(float) * length);
        m_nInPos += length;
        m_nOutPos += length;
        return length;
    }
    if (mode != 0) return -2;
    if (!in || !out || length < m_nOverlap + m_nWindow) return -1;
    m_fCorr = 0.0f;
    m_fEnergy = 0.0f;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = length;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_nDecim = 2;
    m_nLagStep = 2;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    m_nLagRange = m_nWindow;
    if (length - m_nWindow + 1 < m_nLagRange) m_nLagRange = length - m_nWindow + 1;
    Get_km();
    Overlap_PLC(m_nWindow - m_nOverlap);
    const int oldIn = m_nInPos;
    m_nInPos += m_nAnaHop;
    m_nOutPos += m_nSynHop;
    if (m_nInPos < 1) return 0;
    return oldIn + m_nBestLag + m_nWindow;
}

int CTSMFloat::audio_link(float* in, float* out, int length, int* inEnd, int* outEnd) {
    ClearState();
    if (!in || !out || length < m_nOverlap) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = m_nSampleRate * 30 / 1000;
    std::memcpy(out, in, sizeof(float) * length);
    m_nInPos = length;
    m_nOutPos = length;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    m_nDecim = 2;
    m_nLagStep = 2;
    m_nLagRange = m_nWindow;
    int steps = 0;
    const int maxSteps = m_nInLength / m_nSynHop;
    do {
        Get_km();
        Overlap();
        m_nInPos = length;
        ++steps;
    } while ((m_nWindow + m_nInPos + m_nBestLag - m_nOutPos) / m_nSynHop > steps && steps < maxSteps);
    const int ie = m_nWindow + length + m_nBestLag;
    const int oe = m_nOutPos;
    if (inEnd) *inEnd = ie;
    if (outEnd) *outEnd = oe;
    return ie - oe;
}

int CTSMFloat::audio_link_with_loss(float* in, float* out, int length, int* inEnd, int* outEnd) {
    ClearState();
    if (!in || !out || length < m_nOverlap) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = m_nSampleRate * 30 / 1000;
    std::memcpy(out, in, sizeof(float) * length);
    int oe = length;
    m_nInPos = length;
    m_nOutPos = length;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    m_nDecim = 2;
    m_nLagStep = 2;
    m_nLagRange = m_nWindow;
    Get_km();
    Overlap();
    m_nInPos = length;
    oe += m_nSynHop;
    const int ie = m_nWindow + length + m_nBestLag;
    if (inEnd) *inEnd = ie;
    if (outEnd) *outEnd = oe;
    return ie - oe;
}
