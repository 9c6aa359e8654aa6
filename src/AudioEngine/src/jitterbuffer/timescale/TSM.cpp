#include "jitterbuffer/timescale/TSM.h"

#include <cmath>
#include <cstring>

CTSM::CTSM(float windowMs, float overlapMs, int sampleRate) : m_nSampleRate(sampleRate) {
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

CTSM::~CTSM() {
    delete[] m_pOverlapRamp;
    m_pOverlapRamp = nullptr;
    m_pLinkRamp = nullptr;
}

void CTSM::WinCreat() {
    delete[] m_pOverlapRamp;
    // One allocation: the overlap ramp, then the link ramp.
    m_pOverlapRamp = new int[m_nOverlap + m_nLinkLength];
    m_pLinkRamp = m_pOverlapRamp + m_nOverlap;
    const int step = 4096 / m_nOverlap;
    for (int i = 0; i < m_nOverlap; ++i) m_pOverlapRamp[i] = 4096 - (m_nOverlap - 1 - i) * step;
    const int L = m_nLinkLength;
    for (int i = 0; i < L; ++i) {
        m_pLinkRamp[i] = 4096 - static_cast<int>(
                                    (static_cast<int64_t>(L - 1 - i) * m_nOverlap * step) / L);
    }
}

int CTSM::ResetTSM() {
    m_pIn = nullptr;
    m_pOut = nullptr;
    m_nInLength = 0;
    m_nOutLimit = 0;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_nCorr = 0;
    m_nEnergy = 0;
    m_nBestLag = 0;
    m_nDecim = 0;
    m_nLagStep = 0;
    m_nLagRange = 0;
    m_fSpeed = 1.0f;
    m_nAnaHop = 0;
    m_nCorrLen = m_nOverlap;
    m_nLinkLength = m_nSampleRate * 3 / 1000;
    if (m_nLinkLength < 1) m_nLinkLength = 1;
    return m_nLinkLength;
}

int CTSM::SetBuffer(short* in, short* out, int inLength) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = inLength;
    return 1;
}

int CTSM::SetSpeed(float speed) {
    m_fSpeed = speed;
    m_nAnaHop = static_cast<int>(static_cast<float>(m_nSynHop) * speed);
    return m_nAnaHop;
}

bool CTSM::SizeRuleFails() const {
    if (m_fSpeed <= 0.0f) return true;
    const int v = static_cast<int>(static_cast<float>(m_nInLength - m_nInPos - m_nOverlap) / m_fSpeed);
    const int64_t need = static_cast<int64_t>(m_nInPos) + m_nOverlap - (v % m_nSynHop) + v;
    return need > m_nOutLimit;
}

bool CTSM::SafeOutLen(int limit) const {
    if (m_fSpeed <= 0.0f) return false;
    const int v = static_cast<int>(static_cast<float>(m_nInLength - m_nInPos - m_nOverlap) / m_fSpeed);
    return static_cast<int64_t>(m_nInPos) + m_nOverlap - (v % m_nSynHop) + v <= limit;
}

int CTSM::CorrIO(int lag) const {
    const short* a = m_pIn + m_nInPos + lag;
    const short* b = m_pOut + m_nOutPos - m_nCorrLen;
    int sum = 0;
    for (int i = 0; i < m_nCorrLen; i += 2) {
        sum += (static_cast<int32_t>(a[i]) * b[i]) >> m_nShift;
    }
    return sum;
}

int CTSM::AutorII_first() {
    const short* a = m_pIn + m_nInPos;
    int sum = 0;
    int i = 0;
    for (; i < m_nCorrLen; i += m_nDecim) sum += (static_cast<int32_t>(a[i]) * a[i]) >> m_nShift;
    m_nEnergy = sum;
    return i;
}

void CTSM::AutorII_follow(int lag, int end) {
    const short* a = m_pIn + m_nInPos;
    if (lag >= 0) {
        const int out = lag - m_nLagStep;
        m_nEnergy -= (static_cast<int32_t>(a[out]) * a[out]) >> m_nShift;
        m_nEnergy += (static_cast<int32_t>(a[out + end]) * a[out + end]) >> m_nShift;
    } else {
        m_nEnergy += (static_cast<int32_t>(a[lag]) * a[lag]) >> m_nShift;
        m_nEnergy -= (static_cast<int32_t>(a[lag + end]) * a[lag + end]) >> m_nShift;
    }
}

int CTSM::Get_km() {
    if (m_nDecim <= 0) m_nDecim = 2;
    if (m_nLagStep == 0) m_nLagStep = 2;
    m_nBestLag = 0;
    m_nCorr = CorrIO(0);
    const int end = AutorII_first();
    auto score = [this]() {
        if (m_nCorr >= 0 && m_nEnergy > 0) {
            return static_cast<float>(m_nCorr) * static_cast<float>(m_nCorr) /
                   static_cast<float>(m_nEnergy);
        }
        return 0.0f;
    };
    float best = score();
    for (int lag = m_nLagStep; (lag < 0 ? -lag : lag) < m_nLagRange; lag += m_nLagStep) {
        m_nCorr = CorrIO(lag);
        AutorII_follow(lag, end);
        const float s = score();
        if (s > best) {
            best = s;
            m_nBestLag = lag;
        }
    }
    return m_nBestLag;
}

void CTSM::Overlap() {
    const int start = m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap;
    short* o = m_pOut + m_nOutPos - m_nOverlap;
    const short* in = m_pIn + start;
    for (int i = 0; i < m_nOverlap; ++i) {
        const int w = m_pOverlapRamp[i];
        o[i] = static_cast<short>((o[i] * (4096 - w) + in[i] * w) >> 12);
    }
    for (int i = m_nOverlap; i < m_nWindow; ++i) o[i] = in[i];
    m_nOutPos += m_nSynHop;
    m_nInPos += m_nAnaHop;
}

void CTSM::Overlap_end() {
    const int start = m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap;
    short* o = m_pOut + m_nOutPos - m_nOverlap;
    const short* in = m_pIn + start;
    const int avail = m_nInLength - start;
    const int fade = avail < m_nOverlap ? avail : m_nOverlap;
    for (int i = 0; i < fade; ++i) {
        const int w = m_pOverlapRamp[i];
        o[i] = static_cast<short>((o[i] * (4096 - w) + in[i] * w) >> 12);
    }
    for (int i = fade; i < avail; ++i) o[i] = in[i];
    m_nOutPos += avail - m_nOverlap;
    m_nInPos = m_nInLength;
}

void CTSM::Overlap_PLC(int count) {
    const int base = m_nBestLag + m_nInPos + m_nCorrLen;
    const int L = m_nLinkLength;
    short* o = m_pOut + m_nOutPos;
    const short* in = m_pIn + base;
    for (int i = 0; i < L; ++i) {
        const int w = m_pLinkRamp[i];
        o[i - L] = static_cast<short>((o[i - L] * (4096 - w) + in[i - L] * w) >> 12);
    }
    for (int i = 0; i < count; ++i) o[i] = in[i];
}

void CTSM::Overlap_PLC_NO_TAIL(int length) {
    const int L = m_nLinkLength;
    for (int i = 0; i < L; ++i) {
        const int w = m_pLinkRamp[i];
        m_pOut[i] = static_cast<short>((m_pOut[i] * (4096 - w) + m_pIn[i] * w) >> 12);
    }
    if (length > L) std::memcpy(m_pOut + L, m_pIn + L, sizeof(short) * (length - L));
}

int CTSM::TSMinit(short* in, short* out, int inLength, int outLimit, float speed) {
    m_nOutLimit = outLimit;
    m_nCorr = 0;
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
    std::memcpy(m_pOut, m_pIn, sizeof(short) * m_nOverlap);
    m_nOutPos = m_nOverlap;
    m_nInPos = 0;
    return 1;
}

int CTSM::SpeedModify(short* in, int inLength, short* out, int outPosition, float speed,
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
    // The last search never reads past the input: limit its lags.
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

int CTSM::PLC_TSM_init(short* in, short* out, int inLength, int outLimit) {
    m_nInPos = 0;
    m_nOutPos = 0;
    m_nCorr = 0;
    m_nEnergy = 0;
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

int CTSM::PLC_TSM(short* in, short* out, int count) {
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = 0;
    Overlap_PLC(count);
    return 1;
}

int CTSM::PLC_Link(short* in, int length, short* out, short* /*plcBuffer*/, int mode) {
    if (mode == 1) {
        if (!in || !out) return -1;
        m_nInPos = 0;
        m_nOutPos = 0;
        if (length > 0) std::memcpy(out, in, sizeof(short) * length);
        m_nInPos += length;
        m_nOutPos += length;
        return length;
    }
    if (mode != 0) return -2;
    if (!in || !out || length < m_nOverlap + m_nWindow) return -1;
    m_nCorr = 0;
    m_nEnergy = 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = length;
    m_nInPos = 0;
    m_nOutPos = 0;
    m_nDecim = 2;
    m_nLagStep = 2;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    // The join copies best lag + window samples: keep that within the frame.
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

int CTSM::PLC_Link_New(short* in, int length, short* out, short* plcBuffer, int mode) {
    if (mode != 1) return PLC_Link(in, length, out, plcBuffer, mode);
    if (!in || !out) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInPos = 0;
    m_nOutPos = 0;
    if (length > m_nLinkLength) {
        Overlap_PLC_NO_TAIL(length);
    } else if (length > 0) {
        std::memcpy(out, in, sizeof(short) * length);
    }
    if (length > 0) {
        m_nInPos += length;
        m_nOutPos += length;
    }
    return length;
}

int CTSM::process() {
    if (!m_pIn || !m_pOut || m_nInLength <= 0) return 0;
    if (m_nInLength <= m_nOverlap) return 0;
    m_nDecim = 2;
    m_nLagStep = 2;
    m_nLagRange = 2 * m_nWindow;
    if (m_nAnaHop <= 0) SetSpeed(m_fSpeed);
    if (m_nOutPos == 0) {
        std::memcpy(m_pOut, m_pIn, sizeof(short) * m_nOverlap);
        m_nOutPos = m_nOverlap;
        m_nInPos = 0;
    }
    while (m_nLagRange + m_nInPos + m_nWindow < m_nInLength) {
        Get_km();
        Overlap();
    }
    const int room = m_nInLength - m_nInPos - m_nCorrLen - 1;
    if (room >= 0) {
        if (room < m_nLagRange) m_nLagRange = room;
        Get_km();
    } else {
        m_nBestLag = 0;  // too little input left to compare
    }
    if (m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap < m_nInLength) {
        Overlap_end();
    }
    const int result = m_nInPos != 0 ? 1 : 0;
    ResetTSM();
    return result;
}

int CTSM::audio_link(short* in, short* out, int length, int* inEnd, int* outEnd) {
    ResetTSM();
    if (!in || !out || length < m_nOverlap) return 0;
    m_pIn = in;
    m_pOut = out;
    m_nInLength = m_nSampleRate * 30 / 1000;
    std::memcpy(out, in, sizeof(short) * length);
    m_nInPos = length;
    m_nOutPos = length;
    SetSpeed(1.0f);
    m_nAnaHop = m_nSynHop;
    m_nDecim = 2;
    m_nLagStep = 2;
    m_nLagRange = m_nWindow;
    int steps = 0;
    // Each step appends one hop; stop once the output has caught up with the
    // matched input end (bounded by the 30 ms the caller provides).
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
