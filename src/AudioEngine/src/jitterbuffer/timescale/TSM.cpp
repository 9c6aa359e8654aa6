#include "jitterbuffer/timescale/TSM.h"

#include <cstring>

void CTSM::Overlap_end() {
    const int start = m_nInPos + m_nBestLag + m_nCorrLen - m_nOverlap;
    short* o = m_pOut + m_nOutPos - m_nOverlap;
    const short* in = m_pIn + start;
    const int avail = m_nInLength - start;
    const int fade = avail < m_nOverlap ? avail : m_nOverlap;
    for (int i = 0; i < fade; ++i) o[i] = SolaArith<short>::Mix(o[i], in[i], m_pOverlapRamp[i]);
    for (int i = fade; i < avail; ++i) o[i] = in[i];
    m_nOutPos += avail - m_nOverlap;
    m_nInPos = m_nInLength;
}

void CTSM::Overlap_PLC_NO_TAIL(int length) {
    const int L = m_nLinkLength;
    for (int i = 0; i < L; ++i) m_pOut[i] = SolaArith<short>::Mix(m_pOut[i], m_pIn[i], m_pLinkRamp[i]);
    if (length > L) std::memcpy(m_pOut + L, m_pIn + L, sizeof(short) * (length - L));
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
    m_nDecim = kDecimation;
    m_nLagStep = kLagStep;
    m_nLagRange = kSpeedLagWindows * m_nWindow;
    if (m_nAnaHop <= 0) SetSpeed(m_fSpeed);
    if (m_nAnaHop < 1) return 0;  // the input would never advance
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
