#include "qixaecodec/QixAEFrameNumbering.h"

void CQixAEFrameNumbering::Reset() {
    m_bHaveBase = false;
    m_nRecent = 0;
    m_nRecentNext = 0;
}

void CQixAEFrameNumbering::Observe(uint32_t ssrc) {
    if (ssrc == m_dwSSRC) return;
    m_dwSSRC = ssrc;
    Reset();
}

uint16_t CQixAEFrameNumbering::FirstSequence(uint16_t rtpSeq, int frames) {
    // Numbers stay continuous while k is constant; a new k re-bases at the
    // packet where it changes so the run goes on without a jump.
    if (!m_bHaveBase) {
        m_bHaveBase = true;
        m_nFramesPerPacket = frames;
        m_wBaseRtpSeq = rtpSeq;
        m_wBaseFrameSeq = static_cast<uint16_t>(rtpSeq * frames);
    } else if (frames != m_nFramesPerPacket) {
        uint16_t start = static_cast<uint16_t>(
            m_wBaseFrameSeq + static_cast<int16_t>(rtpSeq - m_wBaseRtpSeq) * m_nFramesPerPacket);
        m_nFramesPerPacket = frames;
        m_wBaseRtpSeq = rtpSeq;
        m_wBaseFrameSeq = start;
    }
    return static_cast<uint16_t>(m_wBaseFrameSeq +
                                 static_cast<int16_t>(rtpSeq - m_wBaseRtpSeq) * m_nFramesPerPacket);
}

void CQixAEFrameNumbering::MarkHandedOn(uint16_t seq) {
    m_recent[m_nRecentNext] = seq;
    m_nRecentNext = (m_nRecentNext + 1) % kRecentFrames;
    if (m_nRecent < kRecentFrames) ++m_nRecent;
}

bool CQixAEFrameNumbering::HandedOnRecently(uint16_t seq) const {
    // At most 512 compares once a packet: cheaper than the packet's parse.
    for (int i = 0; i < m_nRecent; ++i)
        if (m_recent[i] == seq) return true;
    return false;
}
